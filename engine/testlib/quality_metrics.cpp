/*
 * Turns the server's key=value text into a QualityMetrics record and prints the record back as
 * report parameters. Pieces of text enter through ProcessQualityKeyVals, which gives the key
 * walker AcmTcpTab and the record; the setter listed for a key casts its context back to the
 * record and stores the parsed value. FinishQualityKeyVals belongs after the last piece, or a
 * final pair without terminator is lost. The filled record is then read by the two counter
 * formatters and by the index-driven writers of the event lists.
 */
#include "testlib/quality_metrics.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "testlib/report_stream.h"

namespace Trevanta {

namespace {

// A smaller value leaves tcpMtu at 0, and with it both counter formatters return empty text.
constexpr uint32_t kSmallestMtu = 41;

// An unsigned decimal; text that does not start with a digit gives 0, more than 32 bits the
// largest value.
uint32_t ParseValue(const char* text) {
    // 64 bits leave room for the step before the range check: value is at most 4294967295 when it
    // is multiplied by 10, so "4294967296" is seen as too large instead of wrapping to 0.
    uint64_t value = 0;
    // A null pointer ends the loop at once and gives 0, and "12ab" gives 12. The cast is needed
    // because isdigit is undefined for a negative char.
    for (const char* p = text; p && isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// The context is untyped, so whoever passes AcmTcpTab to the walker must pass a QualityMetrics as
// context.
QualityMetrics* Record(void* context) { return static_cast<QualityMetrics*>(context); }

// Each use defines one setter with the signature the key table needs. The value is assigned, not
// added, so when a key comes twice the later one counts.
#define QUALITY_COUNTER(setter, field) \
    void setter(const char* value, void* context) { Record(context)->field = ParseValue(value); }

QUALITY_COUNTER(QualitySetTxRetxTmo, txRetxTmo)
QUALITY_COUNTER(QualitySetTxFastRetx, txFastRetx)
QUALITY_COUNTER(QualitySetTxPktsRetx, txPktsRetx)
QUALITY_COUNTER(QualitySetTxBytesRetx, txBytesRetx)
QUALITY_COUNTER(QualitySetTxSendWinCls, txSendWinCls)
QUALITY_COUNTER(QualitySetTxWinOnlyUpd, txWinOnlyUpd)
QUALITY_COUNTER(QualitySetTxAckTooMuch, txAckTooMuch)
QUALITY_COUNTER(QualitySetTxDupAcks, txDupAcks)
QUALITY_COUNTER(QualitySetTxProbesSent, txProbesSent)
QUALITY_COUNTER(QualitySetTxPersistTmo, txPersistTmo)
QUALITY_COUNTER(QualitySetRxPooo, rxPooo)
QUALITY_COUNTER(QualitySetRxBooo, rxBooo)
QUALITY_COUNTER(QualitySetRxPow, rxPow)
QUALITY_COUNTER(QualitySetRxBow, rxBow)
QUALITY_COUNTER(QualitySetRxDop, rxDop)
QUALITY_COUNTER(QualitySetRxDob, rxDob)
QUALITY_COUNTER(QualitySetRxPdp, rxPdp)
QUALITY_COUNTER(QualitySetRxPdb, rxPdb)
QUALITY_COUNTER(QualitySetRxCrcErr, rxCrcErr)
QUALITY_COUNTER(QualitySetRxBoff, rxBoff)
QUALITY_COUNTER(QualitySetRxShort, rxShort)
QUALITY_COUNTER(QualitySetRxProbe, rxProbe)
QUALITY_COUNTER(QualitySetRxWinZ, rxWinZ)
QUALITY_COUNTER(QualitySetRxBytesLost, rxBytesLost)
QUALITY_COUNTER(QualitySetEthTooLong, ethTooLong)
QUALITY_COUNTER(QualitySetEthAlgnErr, ethAlgnErr)
QUALITY_COUNTER(QualitySetEthTooShort, ethTooShort)
QUALITY_COUNTER(QualitySetEthCrcErr, ethCrcErr)
QUALITY_COUNTER(QualitySetEthOverrun, ethOverrun)
QUALITY_COUNTER(QualitySetEthTruncate, ethTruncate)

#undef QUALITY_COUNTER

void QualitySetTcpMtu(const char* value, void* context) {
    QualityMetrics* record = Record(context);
    const uint32_t mtu = ParseValue(value);
    // The first acceptable value stays: after 1460 a later 1400 is ignored, while a 40 that comes
    // first is skipped and still lets 1460 in.
    if (record->tcpMtu == 0 && mtu >= kSmallestMtu) record->tcpMtu = mtu;
}

// The comparison is made unsigned, before the cast to int. A count such as 4294967295 is therefore
// cut to the largest capacity and cannot turn negative.
int Capacity(const char* value) {
    const uint32_t asked = ParseValue(value);
    return asked > static_cast<uint32_t>(kMaxEventListCapacity) ? kMaxEventListCapacity : static_cast<int>(asked);
}

// Makes the list that "detail.xms" and "detail.xby" append to, so the order of the keys in the
// server's text matters. The receiving side works the same way with its own three keys.
void QualitySetTxNumEvents(const char* value, void* context) {
    InitEventList(&Record(context)->txEvents, Capacity(value));
}
void QualitySetTxRetxTime(const char* value, void* context) {
    EventListAddTime(&Record(context)->txEvents, ParseValue(value));
}
void QualitySetTxRetxBytes(const char* value, void* context) {
    EventListAddBytes(&Record(context)->txEvents, ParseValue(value));
}
void QualitySetRxNumEvents(const char* value, void* context) {
    InitEventList(&Record(context)->rxEvents, Capacity(value));
}
void QualitySetRxLossTime(const char* value, void* context) {
    EventListAddTime(&Record(context)->rxEvents, ParseValue(value));
}
void QualitySetRxLossBytes(const char* value, void* context) {
    EventListAddBytes(&Record(context)->rxEvents, ParseValue(value));
}

// keys and values run in parallel, n entries each. With prefix "d", key "tcprxpow" and the value 3
// it adds "&dtcprxpow=3"; a null prefix counts as empty.
std::string FormatCounters(const char* prefix, const char* const* keys, const uint32_t* const* values, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += FormatC("&%s%s=%u", prefix ? prefix : "", keys[i], *values[i]);
    return text;
}

// An empty vector may have a null data pointer; FormatQualityDetail takes that as a list without
// values.
int DetailOf(int index, char* out, int room, const std::vector<uint32_t>& values, const char* name) {
    return FormatQualityDetail(index, out, room, values.data(), static_cast<int>(values.size()), name);
}

}  // namespace

// Pointers to members, used as record.*kQualityCounters[i]. A new counter needs an entry here and
// a higher kQualityCounterCount; raising the count alone still compiles but leaves a null member
// pointer at the end.
uint32_t QualityMetrics::* const kQualityCounters[kQualityCounterCount] = {
    &QualityMetrics::txRetxTmo,    &QualityMetrics::txFastRetx,   &QualityMetrics::txPktsRetx,
    &QualityMetrics::txBytesRetx,  &QualityMetrics::txSendWinCls, &QualityMetrics::txWinOnlyUpd,
    &QualityMetrics::txAckTooMuch, &QualityMetrics::txDupAcks,    &QualityMetrics::txProbesSent,
    &QualityMetrics::txPersistTmo, &QualityMetrics::rxPooo,       &QualityMetrics::rxBooo,
    &QualityMetrics::rxPow,        &QualityMetrics::rxBow,        &QualityMetrics::rxDop,
    &QualityMetrics::rxDob,        &QualityMetrics::rxPdp,        &QualityMetrics::rxPdb,
    &QualityMetrics::rxCrcErr,     &QualityMetrics::rxBoff,       &QualityMetrics::rxShort,
    &QualityMetrics::rxProbe,      &QualityMetrics::rxWinZ,       &QualityMetrics::rxBytesLost,
    &QualityMetrics::ethTooLong,   &QualityMetrics::ethAlgnErr,   &QualityMetrics::ethTooShort,
    &QualityMetrics::ethCrcErr,    &QualityMetrics::ethOverrun,   &QualityMetrics::ethTruncate,
};

// The table is passed on without a length, so the null pair has to stay last. The formatters below
// spell the TCP counter keys again, so a renamed key must be changed in both places.
const KeyValEntry AcmTcpTab[] = {
    {"tcpmtu", QualitySetTcpMtu},
    {"tcptxrtxtmo", QualitySetTxRetxTmo},
    {"tcptxrtxfast", QualitySetTxFastRetx},
    {"tcptxpretx", QualitySetTxPktsRetx},
    {"tcptxbretx", QualitySetTxBytesRetx},
    {"tcptxsndwinclose", QualitySetTxSendWinCls},
    {"tcptxrcvwinupd", QualitySetTxWinOnlyUpd},
    {"tcptxrcvacktoomuch", QualitySetTxAckTooMuch},
    {"tcptxrcvdupack", QualitySetTxDupAcks},
    {"tcptxsndprobe", QualitySetTxProbesSent},
    {"tcptxpersisttimeo", QualitySetTxPersistTmo},
    {"detail.xsz", QualitySetTxNumEvents},
    {"detail.xms", QualitySetTxRetxTime},
    {"detail.xby", QualitySetTxRetxBytes},
    {"tcprxpooo", QualitySetRxPooo},
    {"tcprxbooo", QualitySetRxBooo},
    {"tcprxpow", QualitySetRxPow},
    {"tcprxbow", QualitySetRxBow},
    {"tcprxdop", QualitySetRxDop},
    {"tcprxdob", QualitySetRxDob},
    {"tcprxpdp", QualitySetRxPdp},
    {"tcprxpdb", QualitySetRxPdb},
    {"tcprxcrcerr", QualitySetRxCrcErr},
    {"tcprxboff", QualitySetRxBoff},
    {"tcprxts", QualitySetRxShort},
    {"tcprxprobe", QualitySetRxProbe},
    {"tcprxwinzeroup", QualitySetRxWinZ},
    {"tcpbyteslost", QualitySetRxBytesLost},
    {"detail.uxsz", QualitySetRxNumEvents},
    {"detail.uxms", QualitySetRxLossTime},
    {"detail.uxby", QualitySetRxLossBytes},
    {"ethrxftl", QualitySetEthTooLong},
    {"ethrxnoal", QualitySetEthAlgnErr},
    {"ethrxsf", QualitySetEthTooShort},
    {"ethrxcrcerr", QualitySetEthCrcErr},
    {"ethrxovr", QualitySetEthOverrun},
    {"ethrxtrunc", QualitySetEthTruncate},
    {nullptr, nullptr},
};

// Assigning a fresh record resets the event lists along with the counters, and fields added later
// are covered without a change here.
void QualityMetricsClear(QualityMetrics* record) { *record = QualityMetrics(); }

int ProcessQualityKeyVals(QualityMetrics* record, KeyValState* state, const char* text, int length) {
    // Empty or missing input leaves the record alone and repeats what the state already knows, so
    // a caller still gets 1 after the end was seen.
    if (!record || !state || !text || length <= 0) return state && state->ended ? 1 : 0;
    return ProcessKeyVals(AcmTcpTab, state, record, text, length);
}

int FinishQualityKeyVals(QualityMetrics* record, KeyValState* state) {
    if (!record || !state) return 0;
    return FinishKeyVals(AcmTcpTab, state, record);
}

std::string FormatReceivedQuality(const char* prefix, const QualityMetrics& r) {
    // The MTU decides for the whole section: other counters, even if not 0, are not printed
    // without it.
    if (r.tcpMtu == 0) return std::string();
    static const char* const keys[] = {"tcprxpooo", "tcprxbooo", "tcprxpow",    "tcprxbow",       "tcprxdop",
                                       "tcprxdob",  "tcprxpdp",  "tcprxpdb",    "tcprxcrcerr",    "tcprxboff",
                                       "tcprxts",   "tcprxprobe", "tcprxwinzeroup", "tcpbyteslost", "tcpmtu"};
    // Must keep the order of keys. The static_assert only catches a different number of entries;
    // two swapped ones would compile and print values under the wrong names.
    const uint32_t* const values[] = {&r.rxPooo,  &r.rxBooo,  &r.rxPow,   &r.rxBow,  &r.rxDop,
                                      &r.rxDob,   &r.rxPdp,   &r.rxPdb,   &r.rxCrcErr, &r.rxBoff,
                                      &r.rxShort, &r.rxProbe, &r.rxWinZ,  &r.rxBytesLost, &r.tcpMtu};
    static_assert(sizeof keys / sizeof keys[0] == sizeof values / sizeof values[0]);
    return FormatCounters(prefix, keys, values, sizeof keys / sizeof keys[0]);
}

std::string FormatSentQuality(const char* prefix, const QualityMetrics& r) {
    if (r.tcpMtu == 0) return std::string();
    static const char* const keys[] = {"tcptxrtxtmo",     "tcptxrtxfast",   "tcptxpretx",
                                       "tcptxbretx",      "tcptxsndwinclose", "tcptxrcvwinupd",
                                       "tcptxrcvacktoomuch", "tcptxrcvdupack", "tcptxsndprobe",
                                       "tcptxpersisttimeo", "tcpmtu"};
    // The same pairing by position as on the receiving side; tcpmtu closes both sections.
    const uint32_t* const values[] = {&r.txRetxTmo,    &r.txFastRetx,  &r.txPktsRetx, &r.txBytesRetx,
                                      &r.txSendWinCls, &r.txWinOnlyUpd, &r.txAckTooMuch, &r.txDupAcks,
                                      &r.txProbesSent, &r.txPersistTmo, &r.tcpMtu};
    static_assert(sizeof keys / sizeof keys[0] == sizeof values / sizeof values[0]);
    return FormatCounters(prefix, keys, values, sizeof keys / sizeof keys[0]);
}

// Index 0 carries the section's name and is written even for an empty list. The values 5 and 7
// under "xms" give "&detail.xms=5,", then "7,", then -1 at index 2; an empty list gives
// "&detail.xms=-" and then -1.
int FormatQualityDetail(int index, char* out, int room, const uint32_t* values, int count, const char* name) {
    if (index < 0 || !out || room <= 0) return -1;
    if (count < 0 || !values) count = 0;
    if (index > 0 && index >= count) return -1;
    char piece[96];
    int n = 0;
    if (index == 0) {
        n = count > 0 ? snprintf(piece, sizeof piece, "&detail.%s=%u,", name ? name : "", values[0])
                      : snprintf(piece, sizeof piece, "&detail.%s=-", name ? name : "");
    } else {
        n = snprintf(piece, sizeof piece, "%u,", values[index]);
    }
    // 0 means nothing was written, not the end, so a caller goes on with the next index. A piece
    // of exactly `room` bytes fits because the terminator is not copied. SendReportSection leaves
    // at least 320 bytes of room, more than any piece made here.
    if (n < 0 || n >= static_cast<int>(sizeof piece) || n > room) return 0;
    memcpy(out, piece, static_cast<size_t>(n));
    return n;
}

// This and the next three have the signature of ReportSectionCallback, so they can be given to
// SendReportSection with the record as context. The list must not change between the length pass
// and the sending pass.
int FormatQualityXms(int index, char* out, int room, void* context) {
    return DetailOf(index, out, room, static_cast<const QualityMetrics*>(context)->txEvents.times, "xms");
}
int FormatQualityXby(int index, char* out, int room, void* context) {
    return DetailOf(index, out, room, static_cast<const QualityMetrics*>(context)->txEvents.bytes, "xby");
}
int FormatQualityUXms(int index, char* out, int room, void* context) {
    return DetailOf(index, out, room, static_cast<const QualityMetrics*>(context)->rxEvents.times, "uxms");
}
int FormatQualityUXby(int index, char* out, int room, void* context) {
    return DetailOf(index, out, room, static_cast<const QualityMetrics*>(context)->rxEvents.bytes, "uxby");
}

std::string QualityDetailText(const std::vector<uint32_t>& values, const char* name) {
    std::string text;
    // As large as the buffer inside FormatQualityDetail, so a piece that could be formatted there
    // also fits here.
    char piece[96];
    for (int index = 0;; ++index) {
        const int n = DetailOf(index, piece, sizeof piece, values, name);
        if (n < 0) break;
        text.append(piece, static_cast<size_t>(n));
    }
    return text;
}

void AcmDataDeleteEvents(AcmEventData* data) {
    if (!data) return;
    // Swapping with an empty temporary frees the memory, whereas clear() would keep the capacity.
    std::vector<uint32_t>().swap(data->times);
    std::vector<uint32_t>().swap(data->bytes);
    data->count = 0;
}

}  // namespace Trevanta
