// TCP quality counters from a server's key=value text, the event lists, the report writers, the
// stream statistics and the UDP capacity step summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/event_list.h"
#include "testlib/quality_metrics.h"
#include "testlib/report_stream.h"
#include "testlib/step_summary.h"
#include "testlib/stream_stats.h"

using namespace Trevanta;

namespace {

// Walks `text` cut at `cuts` (positions), then finishes.
QualityMetrics Walk(const std::string& text, const std::vector<size_t>& cuts = {}) {
    // Without cuts the text goes in as one piece. With cuts {3, 7} the pieces are [0, 3), [3, 7)
    // and [7, size), so the cuts must be in ascending order and lie within the text.
    QualityMetrics record;
    KeyValState state;
    // The parser state lives across the pieces of one text, so it is reset once here and not
    // inside the loop; a reset between pieces would lose a key or value that a cut had split.
    ResetKeyVal(&state);
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(text.size());
    for (size_t end : ends) {
        ProcessQualityKeyVals(&record, &state, text.data() + at, static_cast<int>(end - at));
        at = end;
    }
    // Tells the parser that no more text comes. Most texts here end in a value with no "&" after
    // it, so only this call marks where that last value stops.
    FinishQualityKeyVals(&record, &state);
    return record;
}

// A section writer's whole output, as the report stream asks for it.
std::string Section(ReportSectionCallback writer, const QualityMetrics& record) {
    std::string text;
    char piece[kReportBufferSize];
    // The index rises by one per call until the writer returns a negative number. A return of 0
    // adds nothing but does not end the loop, so a writer that never goes negative would hang
    // here.
    for (int index = 0;; ++index) {
        int n = writer(index, piece, sizeof piece, const_cast<QualityMetrics*>(&record));
        if (n < 0) break;
        text.append(piece, static_cast<size_t>(n));
    }
    return text;
}

// Each key gets 100 plus its index in the table as its value, so a field that holds another key's
// number shows up at once. The expected numbers therefore depend on the order of the table: moving
// a row changes them.
TEST(QualityMetrics, EveryKeyReachesItsField) {
    std::string text;
    for (int i = 0; AcmTcpTab[i].key; ++i) {
        const std::string key = AcmTcpTab[i].key;
        // The skipped keys still use up an index, because the value comes from i and not from a
        // count of the keys written. This is why the numbers checked below jump from 110 to 114
        // and from 127 to 131.
        if (key.rfind("detail.", 0) == 0) continue;
        text += key + "=" + std::to_string(100 + i) + "&";
    }
    const QualityMetrics r = Walk(text);
    EXPECT_EQ(r.tcpMtu, 100u);
    const uint32_t tx[] = {r.txRetxTmo,    r.txFastRetx,  r.txPktsRetx, r.txBytesRetx, r.txSendWinCls,
                           r.txWinOnlyUpd, r.txAckTooMuch, r.txDupAcks,  r.txProbesSent, r.txPersistTmo};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(tx[i], 101u + i) << i;
    const uint32_t rx[] = {r.rxPooo,   r.rxBooo,  r.rxPow,   r.rxBow,   r.rxDop,  r.rxDob,  r.rxPdp,
                           r.rxPdb,    r.rxCrcErr, r.rxBoff, r.rxShort, r.rxProbe, r.rxWinZ, r.rxBytesLost};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(rx[i], 114u + i) << i;
    const uint32_t eth[] = {r.ethTooLong, r.ethAlgnErr, r.ethTooShort, r.ethCrcErr, r.ethOverrun, r.ethTruncate};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(eth[i], 131u + i) << i;
}

TEST(QualityMetrics, ValuesAndMtuRule) {
    struct Case {
        const char* text;
        uint32_t mtu;
        uint32_t pooo;
    };
    const Case cases[] = {
        {"tcpmtu=40&tcprxpooo=7", 0, 7},             // an MTU of 40 is ignored
        {"tcpmtu=1500&tcpmtu=576", 1500, 0},         // the first MTU stays
        {"tcpmtu=41", 41, 0},                        // smallest taken
        {"TCPRXPOOO=9&unknown=5&eof", 0, 9},         // keys without case, unknown ignored
        {"tcprxpooo=99999999999", 0, 4294967295u},   // beyond 32 bits: the largest value
        {"tcprxpooo=-5", 0, 0},                      // not a number: 0
        {"tcprxpooo=12abc", 0, 12},                  // digits up to the first other character
        {"eof&tcprxpooo=3", 0, 0},                   // nothing after "eof"
    };
    // A new record is built for each text, so the rule that the first MTU stays cannot carry over
    // from one case to the next.
    for (const Case& c : cases) {
        const QualityMetrics r = Walk(c.text);
        EXPECT_EQ(r.tcpMtu, c.mtu) << c.text;
        EXPECT_EQ(r.rxPooo, c.pooo) << c.text;
    }
}

// The walker gives the same record wherever the text is cut.
TEST(QualityMetrics, TextInPieces) {
    // The capacity of 4 leaves room for three values, enough for the two times and two sizes. The
    // text ends in a line break, which must not become part of the last value, 5792.
    const std::string text =
        "tcpmtu=1448&tcptxpretx=12&detail.xsz=4&detail.xms=100&detail.xby=1448&detail.xms=250&"
        "detail.xby=2896&tcprxbooo=5792\r\n";
    const QualityMetrics whole = Walk(text);
    EXPECT_EQ(whole.tcpMtu, 1448u);
    EXPECT_EQ(whole.txPktsRetx, 12u);
    EXPECT_EQ(whole.txEvents.times, (std::vector<uint32_t>{100, 250}));
    EXPECT_EQ(whole.txEvents.bytes, (std::vector<uint32_t>{1448, 2896}));
    EXPECT_EQ(whole.rxBooo, 5792u);
    // Two cuts per round split keys, values and separators in turn. For cut 7 the pieces are
    // "tcp", "mtu=" and the rest; for cut 1 the first piece is empty, so a piece of length 0 is
    // covered too.
    for (size_t cut = 1; cut < text.size(); ++cut) {
        const QualityMetrics r = Walk(text, {cut / 2, cut});
        // One formatted string compares the sent counters and the MTU together. It works only
        // because the MTU is set: without one both sides would be empty and equal.
        EXPECT_EQ(FormatSentQuality("", r), FormatSentQuality("", whole)) << cut;
        EXPECT_EQ(r.rxBooo, whole.rxBooo) << cut;
        EXPECT_EQ(r.txEvents.times, whole.txEvents.times) << cut;
    }
}

TEST(QualityMetrics, EventListCapacity) {
    EventList list;
    // A list of capacity n keeps n - 1 values, here four of five. The list is set up a second time
    // below with capacity 0, which takes no value at all.
    InitEventList(&list, 5);
    for (uint32_t v = 1; v <= 5; ++v) EventListAddTime(&list, v);
    EXPECT_EQ(list.times, (std::vector<uint32_t>{1, 2, 3, 4}));  // the fifth is ignored
    EXPECT_TRUE(list.bytes.empty());
    InitEventList(&list, 0);
    EventListAddBytes(&list, 1);
    EXPECT_TRUE(list.bytes.empty());
    // A server cannot make us allocate what it asks: the capacity is bounded.
    const QualityMetrics r = Walk("detail.uxsz=4000000000&detail.xsz=-1&detail.uxms=1");
    // The two directions keep separate capacities: 4000000000 is cut down to the limit, while -1
    // is not a number, reads as 0 and leaves the other list closed.
    EXPECT_EQ(r.rxEvents.capacity, kMaxEventListCapacity);
    EXPECT_EQ(r.rxEvents.times, std::vector<uint32_t>{1});
    EXPECT_EQ(r.txEvents.capacity, 0);
    std::string many = "detail.uxsz=99999";
    // Adds ten values more than the limit, after asking for a capacity of 99999. The surplus is
    // dropped without an error, and limit - 1 values remain.
    for (int i = 0; i < kMaxEventListCapacity + 10; ++i) many += "&detail.uxby=" + std::to_string(i);
    EXPECT_EQ(Walk(many).rxEvents.bytes.size(), static_cast<size_t>(kMaxEventListCapacity - 1));
}

// The sum walks the pairs a list holds; unset capacity never reaches the total.
TEST(QualityMetrics, EventListSum) {
    EventList total;
    InitEventList(&total, 10);
    EventList a;
    InitEventList(&a, 100);
    for (uint32_t t : {10, 20}) EventListAddTime(&a, t);
    for (uint32_t b : {1, 2}) EventListAddBytes(&a, b);
    EventList b;
    InitEventList(&b, 100);
    for (uint32_t t : {20, 30, 40}) EventListAddTime(&b, t);
    for (uint32_t v : {5, 6}) EventListAddBytes(&b, v);  // 40 has no bytes: not a pair
    // Pairs with the same time are merged by adding their bytes. List a gives 10:1 and 20:2, list
    // b gives 20:5 and 30:6, so time 20 ends at 2 + 5 = 7 and the other two keep their own bytes.
    EventListSum(&total, a);
    EventListSum(&total, b);
    EXPECT_EQ(total.times, (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(total.bytes, (std::vector<uint32_t>{1, 7, 6}));
    EventList small;
    InitEventList(&small, 2);
    // Capacity 2 holds a single pair, so 20 is taken and 30 no longer fits. The total's own
    // capacity limits the sum, whatever the source list holds.
    EventListSum(&small, b);
    EXPECT_EQ(small.times, std::vector<uint32_t>{20});
    DeleteEventList(&total);
    EXPECT_EQ(total.capacity, 0);
    EXPECT_TRUE(total.times.empty());
}

TEST(QualityMetrics, CounterWriters) {
    QualityMetrics r = Walk("tcprxpooo=3&tcprxbooo=4&tcptxrtxtmo=5");
    // An MTU of 0 stands for "no counters reported": both writers then return nothing, even though
    // three counters are set. Setting the MTU below is enough to make the same counters appear.
    EXPECT_EQ(FormatReceivedQuality("d", r), "");  // no MTU reported
    EXPECT_EQ(FormatSentQuality("", r), "");
    r.tcpMtu = 1500;
    EXPECT_EQ(FormatReceivedQuality("d", r),
              "&dtcprxpooo=3&dtcprxbooo=4&dtcprxpow=0&dtcprxbow=0&dtcprxdop=0&dtcprxdob=0&dtcprxpdp=0&dtcprxpdb=0"
              "&dtcprxcrcerr=0&dtcprxboff=0&dtcprxts=0&dtcprxprobe=0&dtcprxwinzeroup=0&dtcpbyteslost=0&dtcpmtu=1500");
    EXPECT_EQ(FormatSentQuality("", r),
              "&tcptxrtxtmo=5&tcptxrtxfast=0&tcptxpretx=0&tcptxbretx=0&tcptxsndwinclose=0&tcptxrcvwinupd=0"
              "&tcptxrcvacktoomuch=0&tcptxrcvdupack=0&tcptxsndprobe=0&tcptxpersisttimeo=0&tcpmtu=1500");
    // 4000000000 is above the signed 32-bit maximum of 2147483647, so a signed format would print
    // it as a negative number.
    r.txRetxTmo = 4000000000u;
    EXPECT_NE(FormatSentQuality("", r).find("tcptxrtxtmo=4000000000&"), std::string::npos);
    QualityMetricsClear(&r);
    EXPECT_EQ(r.tcpMtu, 0u);
    EXPECT_EQ(r.rxPooo, 0u);
}

// Detail sections print the values added, not the list's capacity.
TEST(QualityMetrics, DetailSections) {
    const QualityMetrics r =
        Walk("detail.xsz=50&detail.xms=10&detail.xms=20&detail.xby=1448&detail.uxsz=8&detail.uxby=7");
    // Each value is followed by a comma, the last one included, and a list without values is
    // written as "-". Times and bytes are separate lists, so one can be filled while the other is
    // empty.
    EXPECT_EQ(Section(FormatQualityXms, r), "&detail.xms=10,20,");
    EXPECT_EQ(Section(FormatQualityXby, r), "&detail.xby=1448,");
    EXPECT_EQ(Section(FormatQualityUXms, r), "&detail.uxms=-");
    EXPECT_EQ(Section(FormatQualityUXby, r), "&detail.uxby=7,");
    EXPECT_EQ(QualityDetailText({}, "xms"), "&detail.xms=-");
    EXPECT_EQ(QualityDetailText({4000000000u}, "xby"), "&detail.xby=4000000000,");
    char small[4];
    const uint32_t v[] = {1};
    // The two results differ for the caller: 0 means nothing was written at this index and the
    // walk goes on, -1 means the values are used up and ends it.
    EXPECT_EQ(FormatQualityDetail(0, small, sizeof small, v, 1, "xms"), 0);  // does not fit: nothing
    EXPECT_EQ(FormatQualityDetail(1, small, sizeof small, v, 1, "xms"), -1);
}

TEST(QualityMetrics, AcmEventsReleased) {
    AcmEventData data{{1, 2}, {3, 4}, 2};
    AcmDataDeleteEvents(&data);
    EXPECT_EQ(data.count, 0);
    EXPECT_TRUE(data.times.empty());
    // Nothing is checked after the call with null; it only has to return.
    AcmDataDeleteEvents(nullptr);
}

// Times go in as milliseconds, and -1 in the received list marks an entry that never arrived.
// Delay and jitter come out in hundredths of a millisecond, loss and discards in hundredths of a
// percent. With two entries skipped and one of the other eight missing, loss is 1 / 8 = 12.5 %,
// written 1250. A jitter of -1 means there was no delay to work from.
TEST(QualityMetrics, StreamStatistics) {
    struct Case {
        const char* what;
        std::vector<int32_t> sent, received;
        int discardMs, skip;
        int delay, jitter, loss, discards;
    };
    const std::vector<int32_t> sent10 = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    const std::vector<int32_t> even10 = {5, 15, 25, 35, 45, 55, 65, 75, 85, 95};
    std::vector<int32_t> oneMissing = even10;
    oneMissing[5] = -1;
    std::vector<int32_t> late = even10;
    // The late entry still counts in the mean: (9 x 5 + 45) / 10 = 9 ms, written 900. The jitter
    // is the mean deviation, (9 x 4 + 36) / 10 = 7.2 ms, and one discard in ten gives 1000.
    late[9] = 90 + 45;  // 45 ms instead of 5
    const Case cases[] = {
        {"steady 5 ms", sent10, even10, 100, 0, 500, 0, 0, 0},
        {"skip 2, entry 5 missing", sent10, oneMissing, 100, 2, 500, 0, 1250, 0},
        // Delays 5 x 9 and 45: mean 9 ms, deviations 4 x 9 and 36.
        {"one late", sent10, late, 20, 0, 900, 720, 0, 1000},
        {"nothing arrived", {0, 10}, {-1, -1}, 100, 0, 0, -1, 10000, 0},
        {"skip everything", sent10, even10, 100, 10, 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        StreamStats s;
        // The structure only points into the vectors of the case, so they must outlive the call,
        // and both must hold as many entries as the count says.
        s.sent = c.sent.data();
        s.received = c.received.data();
        s.count = static_cast<int>(c.sent.size());
        calculateStats(&s, c.discardMs, c.skip);
        EXPECT_EQ(s.meanDelay, c.delay) << c.what;
        EXPECT_EQ(s.jitter, c.jitter) << c.what;
        EXPECT_EQ(s.loss, c.loss) << c.what;
        EXPECT_EQ(s.discards, c.discards) << c.what;
    }
    StreamStats none;
    // The count claims five entries although no arrays were assigned. The result must be the one
    // for no data, with jitter -1.
    none.count = 5;
    calculateStats(&none, 10, 0);
    EXPECT_EQ(none.meanDelay, 0);
    EXPECT_EQ(none.jitter, -1);
    EXPECT_EQ(none.loss, 0);
}

// Delays summed over a long stream pass 32 bits.
TEST(QualityMetrics, StreamStatisticsSumIn64Bits) {
    const int n = 100000;
    std::vector<int32_t> sent(n, 0);
    // The delays add up to 100000 x 30000 = 3000000000 ms, above 2147483647. The mean itself,
    // 30000 ms or 3000000 hundredths, fits in 32 bits.
    std::vector<int32_t> received(n, 30000);  // 30 s each: 3e9 hundredths in all
    StreamStats s;
    s.sent = sent.data();
    s.received = received.data();
    s.count = n;
    calculateStats(&s, 100, 0);
    EXPECT_EQ(s.meanDelay, 3000000);
    EXPECT_EQ(s.jitter, 0);
}

TEST(QualityMetrics, StepSummary) {
    StepSummary summary;
    AddUdpSummaryTestData(&summary, 1, 2, 3);
    AddUdpSummaryTestData(&summary, 4, 5, 6);
    // Turns the steps into columns: values[0] gets the first number of each step, values[1] the
    // second and values[2] the third, in the order the steps were added. The steps are emptied,
    // but the count stays.
    ConsolidateSummaryTestData(&summary);
    EXPECT_EQ(summary.count, 2);
    EXPECT_TRUE(summary.steps.empty());
    EXPECT_EQ(summary.values[0], (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(summary.values[1], (std::vector<uint32_t>{2, 5}));
    EXPECT_EQ(summary.values[2], (std::vector<uint32_t>{3, 6}));
    DeleteSummaryTestData(&summary);
    EXPECT_EQ(summary.count, 0);
    EXPECT_TRUE(summary.values[0].empty());
}

}  // namespace
