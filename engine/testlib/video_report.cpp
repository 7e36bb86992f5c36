// The video test's "video" report: summary keys, the per-packet detail lists, the TCP event
// lists, the audit log and the packet table.
#include <string>

#include "testlib/report_fields.h"
#include "testlib/text_coding.h"
#include "testlib/video_test.h"

namespace Trevanta {

namespace {

// Formats a figure held in hundredths: 1234 gives "12.34" and 5 gives "0.05". A negative one
// stands for no figure and becomes "-1.00".
std::string VideoTwoDecimals(int hundredths) {
    if (hundredths < 0) return "-1.00";
    return FormatC("%d.%02d", hundredths / 100, hundredths % 100);
}

// Rounds hundredths to the nearest whole, halves up: 149 gives 1, 150 gives 2. The sum is 64-bit
// so that adding 50 cannot overflow.
int VideoWholePercent(int hundredths) { return static_cast<int>((static_cast<int64_t>(hundredths) + 50) / 100); }

enum class VideoDetail { kDelay, kBytes, kTimes };

// Writes one entry per expected packet, so the position in the list is the packet id. A lost
// packet must keep its place: it shows as 0 among delays and bytes, but as -1 among times, where 0
// is a real arrival.
std::string VideoDetailList(const char* name, const VideoStreamResult& s, VideoDetail kind) {
    std::string text = FormatC("&detail.%s=", name);
    for (size_t i = 0; i < s.received.size(); ++i) {
        const bool got = s.received[i] >= 0;
        int64_t value = 0;
        switch (kind) {
            // Sent minus received, the opposite sign to the packet table: sent at 120 and received
            // at 150 gives -30 here and 30 there.
            case VideoDetail::kDelay: value = got ? static_cast<int64_t>(s.sent[i]) - s.received[i] : 0; break;
            case VideoDetail::kBytes: value = got ? s.packetBytes : 0; break;
            case VideoDetail::kTimes: value = s.received[i]; break;
        }
        text += std::to_string(value);
        text += ',';
    }
    return text;
}

std::string VideoPacketLines(const char* title, const VideoStreamResult& s) {
    // A stream without packet lists gets no title either.
    if (s.received.empty()) return "";
    std::string text = FormatC("%s:\n", title);
    for (size_t i = 0; i < s.received.size(); ++i) {
        const bool got = s.received[i] >= 0;
        // A lost packet keeps its row, with received -1 and both bytes and delta 0.
        text += FormatC("%-5d  %-8d %-8d %-6d (%lld)\n", static_cast<int>(i), s.sent[i], s.received[i],
                        got ? s.packetBytes : 0,
                        got ? static_cast<long long>(s.received[i]) - s.sent[i] : 0LL);
    }
    return text;
}

}  // namespace

// Takes resultsMutex itself and holds it to the end, because `v` and `a` refer to the record's own
// lists. The caller must not hold the mutex, and must have stored the results with Finish first.
ReportBody VideoReportBody(VideoTest* t) {
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    const VideoStreamResult& v = t->videoStream;
    const VideoStreamResult& a = t->audioStream;
    std::string summary = FormatReportHeader("video", ServerHost(t->testServer).c_str(), t->testSpecId, GetTestId(),
                                             t->sessionId.empty() ? nullptr : t->sessionId.c_str());
    summary += "&video.ajitter=" + VideoTwoDecimals(a.jitter);
    summary += FormatC("&video.aloss=%d&video.adiscards=%d", VideoWholePercent(a.loss), VideoWholePercent(a.discards));
    summary += "&video.vjitter=" + VideoTwoDecimals(v.jitter);
    summary += FormatC("&video.vloss=%d&video.vdiscards=%d", VideoWholePercent(v.loss), VideoWholePercent(v.discards));
    // These times come straight from the record, where -1 means the step was not measured.
    summary += FormatC("&video.rtt=%d&video.maxdelay=%d&video.setuptime=%d&video.describetime=%d&video.playtime=%d",
                       t->rttMs, t->maxGapMs, t->setupMs, t->describeMs, t->playMs);
    summary += FormatSentQuality("video.", t->metrics);
    std::string detail = VideoDetailList("vdel", v, VideoDetail::kDelay) + VideoDetailList("adel", a, VideoDetail::kDelay) +
                         VideoDetailList("vby", v, VideoDetail::kBytes) + VideoDetailList("aby", a, VideoDetail::kBytes) +
                         VideoDetailList("vtim", v, VideoDetail::kTimes) + VideoDetailList("atim", a, VideoDetail::kTimes);
    detail += FormatC("&detail.vpps=%d&detail.apps=%d&detail.vbpp=%d&detail.abpp=%d", t->params.video.pps,
                      t->params.audio.pps, t->params.video.bytes, t->params.audio.bytes);
    detail += QualityDetailText(t->metrics.txEvents.times, "xms") + QualityDetailText(t->metrics.txEvents.bytes, "xby") +
              QualityDetailText(t->metrics.rxEvents.times, "uxms") +
              QualityDetailText(t->metrics.rxEvents.bytes, "uxby");
    std::string packets =
        "\nPacket times: (note 'sent' is based on server clock; 'received' on client)\nPacket #  Sent  Received  "
        "Bytes  Delta (= client timestamp - server timestamp)\n";
    packets += VideoPacketLines("Video", v) + VideoPacketLines("Audio", a);
    ReportBody body;
    body.sections.push_back(summary + detail);
    // The table is encoded as it holds spaces and line breaks; the first section is already in
    // "&key=value" form.
    body.sections.push_back(AuditHeaderSection() + AuditTextSection() + URLEncodeString(packets.c_str()));
    return body;
}

}  // namespace Trevanta
