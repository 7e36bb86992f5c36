#pragma once
// The TCP and Ethernet quality counters a test server reports as key=value text after a TCP
// transfer, with its two event lists, and the report writers that print them. A record is
// filled and read by one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "testlib/event_list.h"
#include "testlib/key_values.h"

namespace Trevanta {

struct QualityMetrics {
    uint32_t tcpMtu = 0;
    // Sending side.
    uint32_t txRetxTmo = 0;
    uint32_t txFastRetx = 0;
    uint32_t txPktsRetx = 0;
    uint32_t txBytesRetx = 0;
    uint32_t txSendWinCls = 0;
    uint32_t txWinOnlyUpd = 0;
    uint32_t txAckTooMuch = 0;
    uint32_t txDupAcks = 0;
    uint32_t txProbesSent = 0;
    uint32_t txPersistTmo = 0;
    EventList txEvents;  // retransmission times and bytes
    // Receiving side.
    uint32_t rxPooo = 0;
    uint32_t rxBooo = 0;
    uint32_t rxPow = 0;
    uint32_t rxBow = 0;
    uint32_t rxDop = 0;
    uint32_t rxDob = 0;
    uint32_t rxPdp = 0;
    uint32_t rxPdb = 0;
    uint32_t rxCrcErr = 0;
    uint32_t rxBoff = 0;
    uint32_t rxShort = 0;
    uint32_t rxProbe = 0;
    uint32_t rxWinZ = 0;
    uint32_t rxBytesLost = 0;
    EventList rxEvents;  // loss times and bytes
    // Ethernet.
    uint32_t ethTooLong = 0;
    uint32_t ethAlgnErr = 0;
    uint32_t ethTooShort = 0;
    uint32_t ethCrcErr = 0;
    uint32_t ethOverrun = 0;
    uint32_t ethTruncate = 0;
};

void QualityMetricsClear(QualityMetrics* record);

// Every counter of a record but the MTU, for code that walks them all (sums, copies).
constexpr int kQualityCounterCount = 30;
extern uint32_t QualityMetrics::* const kQualityCounters[kQualityCounterCount];

// The server's keys (37, "tcpmtu" to "ethrxtrunc") with their setters; each setter takes the
// value text and the record as context. Values are unsigned decimals (other text gives 0, more
// than 32 bits the largest value). "tcpmtu" is taken only while unset and only from 41 on;
// "detail.xsz"/"detail.uxsz" make an event list (capacity bounded), "detail.xms", "detail.xby",
// "detail.uxms", "detail.uxby" append to it.
extern const KeyValEntry AcmTcpTab[];

// Walks a piece of the server's text into the record (the state carries a pair split between
// pieces); 1 once "eof" was seen. FinishQualityKeyVals hands on a last pair without terminator.
int ProcessQualityKeyVals(QualityMetrics* record, KeyValState* state, const char* text, int length);
int FinishQualityKeyVals(QualityMetrics* record, KeyValState* state);

// "&<prefix>tcprxpooo=…" to "&<prefix>tcpmtu=…" of the receiving side; empty when the server
// reported no MTU.
std::string FormatReceivedQuality(const char* prefix, const QualityMetrics& record);
// The same for the sending side ("&<prefix>tcptxrtxtmo=…" to "&<prefix>tcpmtu=…").
std::string FormatSentQuality(const char* prefix, const QualityMetrics& record);

// Report section writer (see report_stream.h) of "&detail.<name>=" and "v," per value; "-"
// when there is none. Writes nothing (0) when the piece does not fit in `room`.
int FormatQualityDetail(int index, char* out, int room, const uint32_t* values, int count, const char* name);
// The four lists of a record (`context`: const QualityMetrics*): sending-side times ("xms") and
// bytes ("xby"), receiving-side times ("uxms") and bytes ("uxby"), over the values added.
int FormatQualityXms(int index, char* out, int room, void* context);
int FormatQualityXby(int index, char* out, int room, void* context);
int FormatQualityUXms(int index, char* out, int room, void* context);
int FormatQualityUXby(int index, char* out, int room, void* context);
// A whole detail section as text.
std::string QualityDetailText(const std::vector<uint32_t>& values, const char* name);

// The events a latched TCP speed result keeps: times and bytes with one count.
struct AcmEventData {
    std::vector<uint32_t> times;
    std::vector<uint32_t> bytes;
    int count = 0;
};
void AcmDataDeleteEvents(AcmEventData* data);

}  // namespace Trevanta
