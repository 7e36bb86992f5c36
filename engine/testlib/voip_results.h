#pragma once
// One direction of a VoIP call: the per-packet send and receive times and the figures derived
// from them (order, loss, worst-window loss, discards, jitter, delay), and the mean opinion
// score. Reentrant: a result belongs to the call's thread.

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace Trevanta {

// A received time that means "no packet".
constexpr int32_t kVoipNoPacket = INT32_MIN;

struct VoipDirectionResult {
    // One entry per packet of the call. Sent: ms after the stream began. Received: ms after the
    // stream began, kVoipNoPacket for none; after the analysis, the packet's transit time.
    std::vector<uint32_t> sent;
    std::vector<int32_t> received;
    bool analysed = false;  // received holds transit times and the figures below are set
    int order = 0;          // hundredths of a percent in order
    int loss = 0;           // hundredths of a percent
    int windowLoss = 0;     // most packets missing in any run of the loss window
    int discards = 0;       // hundredths of a percent
    int maxJitter = -1;     // tenths of a ms; -1 without packets
    int meanJitter = -1;
    int meanDelay = 0;      // tenths of a ms
};

// Hundredths of a percent of packets in order: entries behind an earlier arrival count against
// it, missing packets (kVoipNoPacket) are skipped. 10000 for an in-order or empty list.
int GetPktOrderMetric(const int32_t* received, int n);

// The largest number of missing packets in any `window` consecutive packets (the whole list
// when it is shorter); 0 for a window of 0.
int WorstWindowLoss(const int32_t* received, int n, int window);

// Send times with 65536 added at each wrap of a 16-bit stamp, walked over received packets only
// (a missing downstream packet has no send time, and its 0 would look like a wrap); 0 for a
// missing packet. Missing packets keep their mark through the analysis, so either side of it.
std::vector<int64_t> CorrectedSendTimes(const VoipDirectionResult& result, int packets);

// Analyses `packets` entries of `result` in place (see VoipDirectionResult) and logs the
// figures under `title`. Jitter is each packet's deviation from the mean transit, so a clock
// offset between the two ends (negative transits included) leaves it unchanged. A direction
// without packets is left unanalysed.
void ProcessVoipResults(VoipDirectionResult* result, const char* title, int packets, int window, int discardMs);

// The score for a jitter in ms and a loss in percent: 0 for a negative jitter or a loss of -1.
double getMOSScore(double jitterMs, double lossPercent);
// Tenths of the call's score: the upstream's, or the smaller of both when the downstream is done.
// A direction without packets (jitter -1) scores 0.
int GetMOSScoreX10(const VoipDirectionResult& up, const VoipDirectionResult& down, bool downDone);

// Per packet from `first`, `count` values: the jitter detail (transit x 10 - mean delay, 0 for a
// missing packet or past the end) or the loss detail (1 lost, 0 received, -1 past the end).
// -7 (kNoData) when the direction is unanalysed or `first` is past the last packet.
int GetJitterDetail(const VoipDirectionResult& result, int* out, int first, int count);
int GetLossDetail(const VoipDirectionResult& result, int* out, int first, int count);

// Signed fixed-point texts: FormatTenths(-5) is "-0.5", FormatHundredths(-125) is "-1.25"; the
// whole part has at least `wholeDigits` digits (FormatTenths(-5, 2) is "-00.5").
std::string FormatTenths(int64_t tenths, int wholeDigits = 1);
std::string FormatHundredths(int64_t hundredths, int wholeDigits = 1);

// The jitter of one analysed direction: each received packet's deviation from the mean transit.
struct VoipJitter {
    int mean = -1;       // tenths of a ms; -1 without packets
    int max = -1;
    int discarded = 0;   // packets deviating more than the discard limit
    int received = 0;    // packets counted
};
// Over `n` transit times (kVoipNoPacket skipped) and their mean in tenths of a ms.
VoipJitter GetJitter(const int32_t* transits, int n, int64_t meanDelayX10, int discardMs);

// Moves the received packets' entries to the front of both lists, in order (`sent` may be
// null): the number kept.
int RemoveNoResponses(int32_t* received, uint32_t* sent, int n);

// The swaps a bubble sort would make to put the received times in order (missing packets left
// out): 0 for an in-order stream. Counted by merging, not by sorting in n^2 steps.
int64_t getOrderMetric(const int32_t* received, int n);

// Logs "<title> Jitter = jj.j, Loss = ll.l, MOS = m.m" for a jitter in tenths of a ms and a loss
// in tenths of a percent; the score in tenths (0 for a negative jitter or loss).
int ShowMOSScore(const char* title, int jitterX10, int lossX10);

// The upstream's summary after its analysis, logged with the prefix "VOIPTestReport: " (jitter
// taken again from its transits): the line, or "" when the direction is unanalysed.
std::string VoipProcessReport(const VoipDirectionResult& up, int discardMs);

}  // namespace Trevanta
