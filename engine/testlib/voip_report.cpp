/*
 * Turns the analysed figures of a call's two directions into report text. SendV8VoipResults joins
 * a header, per-packet detail and summary keys into one section and puts the audit text with the
 * packet lines into a second. The helpers expect ProcessVoipResults to have run, since they take
 * the received list as transit times and rebuild arrivals by adding the corrected send times. A
 * direction that is null or unanalysed has no detail or packet lines, but its summary keys are
 * still written.
 */
#include "testlib/voip_report.h"

#include <algorithm>

#include "testlib/report_fields.h"
#include "testlib/text_coding.h"

namespace Trevanta {
namespace {

constexpr int kMaxDetailPackets = 50000;
constexpr int kMaxPacketLines = 5000;

// Limits the count to the shorter list so that both can be indexed by packet. A negative count
// passes through and makes the callers' loops run zero times.
int Packets(const VoipDirectionResult& r, int packets) {
    return std::min<int>(packets, static_cast<int>(std::min(r.sent.size(), r.received.size())));
}

std::string Detail(const VoipDirectionResult* r, int packets, const char* jitterKey, const char* lossKey) {
    if (!r || !r->analysed) return "";
    // Both lists below use this one count, so position i means the same packet in each.
    int n = std::min(Packets(*r, packets), kMaxDetailPackets);
    std::string text = FormatC("&detail.%s=", jitterKey);
    for (int i = 0; i < n; ++i) {
        // Transit is in ms and the mean in tenths: a transit of 52 with a mean of 500 gives 20,
        // written "2.0". A missing packet gets "0.0" here, and only its "y" in the loss list tells
        // it from a packet exactly on the mean.
        int64_t value = r->received[i] == kVoipNoPacket ? 0 : static_cast<int64_t>(r->received[i]) * 10 - r->meanDelay;
        text += FormatTenths(value) + ",";
    }
    text += FormatC("&detail.%s=", lossKey);
    for (int i = 0; i < n; ++i) text += r->received[i] == kVoipNoPacket ? "y," : "n,";
    return text;
}

// A figure that was not measured: a direction without data, a jitter without a packet.
constexpr char kNotMeasured[] = "-1";

// Without this test a jitter of -1 would be printed as "-0.1".
std::string Jitter(int tenths) { return tenths < 0 ? kNotMeasured : FormatTenths(tenths); }

// An unanalysed direction has no figures at all: each of its keys says so, rather than a loss
// of 0.00 % that nothing measured.
std::string DirectionKeys(const VoipDirectionResult& r, int window, const char* prefix, const char* distKey) {
    // Tenths of a percent, rounded down: 3 missing in a window of 50 gives 60, written "6.0". A
    // window of 0 gives 0 instead of a division by zero.
    int64_t windowLoss = window > 0 ? static_cast<int64_t>(r.windowLoss) * 1000 / window : 0;
    auto figure = [&r](const std::string& text) { return r.analysed ? text : std::string(kNotMeasured); };
    return FormatC("&voip.%sjitter=", prefix) + figure(Jitter(r.meanJitter)) +
           FormatC("&voip.%smaxjitter=", prefix) + figure(Jitter(r.maxJitter)) +
           FormatC("&voip.%sloss=", prefix) + figure(FormatHundredths(r.loss)) +
           FormatC("&voip.%s=", distKey) + figure(FormatTenths(windowLoss)) +
           FormatC("&voip.%sorder=", prefix) + figure(FormatHundredths(r.order)) +
           "&voip.discards=" + figure(FormatHundredths(r.discards));
}

std::string PacketLines(const VoipDirectionResult* r, int packets, const char* title) {
    if (!r || !r->analysed) return "";
    int n = std::min(Packets(*r, packets), kMaxPacketLines);
    std::vector<int64_t> sent = CorrectedSendTimes(*r, n);
    std::string text = FormatC("\n%s Voip packet detail\n", title);
    for (int i = 0; i < n; ++i) {
        if (r->received[i] == kVoipNoPacket)
            text += FormatC("%d - - \n", i);
        else
            text += FormatC("%d %lld %lld\n", i, static_cast<long long>(sent[i]),
                            static_cast<long long>(sent[i] + r->received[i]));
    }
    return text;
}

}  // namespace

ReportBody SendV8VoipResults(const VoipReportInput& in) {
    // Stands in for a null direction; being unanalysed, it makes DirectionKeys write "-1" for each
    // figure.
    VoipDirectionResult none;
    const VoipDirectionResult& up = in.up ? *in.up : none;
    const VoipDirectionResult& down = in.down ? *in.down : none;
    std::string summary = FormatReportHeader("voip", in.testTo.c_str(), in.testSpecId, in.testId,
                                             in.sessionName.empty() ? nullptr : in.sessionName.c_str());
    std::string detail = Detail(in.up, in.packets, "jtr", "loss") + Detail(in.down, in.packets, "djtr", "dloss");
    std::string keys = DirectionKeys(up, in.lossWindow, "", "updistloss") +
                       DirectionKeys(down, in.lossWindow, "d", "downdistloss") +
                       "&voip.mos=" + (in.mosX10 < 0 ? std::string(kNotMeasured) : FormatTenths(in.mosX10)) +
                       FormatC("&voip.register=%d&voip.invite=%d&voip.bye=%d", in.registerMs, in.inviteMs, in.byeMs);
    // Without a sample the round-trip keys are left out altogether, not written as "-1".
    if (in.rtt.samples >= 1) {
        // The smallest round trip as a percentage of the largest: 20 and 25 give 80. The product
        // is taken in 64 bits so that a large minimum cannot overflow.
        int consistency = in.rtt.max > 0 ? static_cast<int>(100LL * in.rtt.min / in.rtt.max) : -1;
        keys += FormatC("&voip.rttmin=%d&voip.rttmax=%d&voip.rttavg=%d&voip.rttconsistency=%d", in.rtt.min,
                        in.rtt.max, in.rtt.avg, consistency);
    }
    std::string packetLines = PacketLines(in.up, in.packets, "Upload") + PacketLines(in.down, in.packets, "Download");
    ReportBody body;
    body.sections.push_back(summary + detail + keys);
    // The packet lines contain spaces and line breaks, so they are URL-encoded before they join
    // the body.
    body.sections.push_back(AuditHeaderSection() + AuditTextSection() + URLEncodeString(packetLines.c_str()));
    return body;
}

std::string FormatVoipReport(const VoipDirectionResult& r, int packets) {
    if (!r.analysed) return "|";
    int n = std::min(Packets(r, packets), kMaxDetailPackets);
    std::vector<int64_t> sent = CorrectedSendTimes(r, n);
    std::string text;
    for (int i = 0; i < n; ++i) {
        bool came = r.received[i] != kVoipNoPacket;
        // The corrected send time of a missing packet is 0, so its raw stamp is written instead,
        // with no wraps added.
        text += FormatC(",%lld;%lld", static_cast<long long>(came ? sent[i] : r.sent[i]),
                        came ? static_cast<long long>(sent[i] + r.received[i]) : -1LL);
    }
    return text + "|";
}

}  // namespace Trevanta
