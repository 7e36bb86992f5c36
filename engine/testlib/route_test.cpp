/*
 * Traces the path to a target with ICMP probes of rising time-to-live, works out response time and
 * loss per hop, and posts a report. DoRouteTest splits the task's target list,
 * DoRouteTestSendResults builds a record for each target, and TraceRoute probes, computes and
 * posts. Answers enter the record through ProcessICMPResponse, called back while TraceRoute reads
 * the socket. The record's mutex covers resetting and publishing the results, and its status runs
 * from 4 while tracing over 6 while posting once to 7 when done, with 8 for failure and 9 for a
 * stop.
 */
#include "testlib/route_test.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "foundation/clock.h"
#include "testlib/agent_interfaces.h"
#include "testlib/audit_log.h"
#include "testlib/icmp_socket.h"
#include "testlib/ip_text.h"
#include "testlib/report_fields.h"
#include "testlib/report_stream.h"
#include "testlib/route_stream.h"
#include "testlib/server_config.h"
#include "testlib/task_servers.h"
#include "testlib/test_report.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {

constexpr const char* kRoutePayload = "Trevanta Ping Test";

// Either flag ends the trace: the record's own or the caller's, which may be null.
bool Stopped(const RouteTestRecord& record, const std::atomic<bool>* stop) {
    return record.stopRequest.load() || (stop != nullptr && stop->load());
}

// The longest a pass waits for answers when nothing is due: a stop or a gone client is seen
// within it.
constexpr int64_t kRouteIdleWaitMs = 100;

std::string HopAddressText(const RouteHop& hop, const char* unknown) {
    if (hop.address == 0) return unknown;
    return IpAddrToString(ntohl(hop.address));
}

// Credits an event to the probe it answers: the run's identifier and target, the first hop
// holding the sequence, only while that hop is open and within the ping time-out.
void ProcessICMPResponse(RouteTestRecord* record, uint16_t identifier, uint32_t wireTarget, const IcmpEvent& event) {
    // A probe's type is -1 until it is answered, so a duplicate answer is dropped and can't count
    // twice. With a ping time-out of 2000, an answer handled 2000 ms after sending is late and the
    // probe stays lost.
    if (!IcmpEventMatches(event, identifier, wireTarget)) return;
    const int64_t now = QV::CurrentClock().NowSteadyMs();
    for (RouteHop& hop : record->hopList) {
        for (RouteProbe& slot : hop.slots) {
            if (slot.sequence != event.sequence || slot.sentUs == 0) continue;
            if (hop.finished || hop.unreachable || slot.type != -1) return;
            if (now - slot.sentMs >= record->pingTimeout) return;
            slot.type = event.type;
            slot.receivedUs = event.arrivalUs;
            slot.source = event.source;
            hop.received++;
            // The first router to answer names the hop; a different one answering a later probe is
            // recorded only in that probe's source.
            if (hop.address == 0) hop.address = event.source;
            record->updatePending = true;
            // Type 0 is an echo reply from the target and type 3 destination unreachable. Both end
            // the path, but only the echo reply counts as the destination answering. Other types,
            // such as time exceeded, only credit the hop.
            if (event.type == 0) {
                hop.end = true;
                record->endReached = true;
                record->destinationAnswered = true;
            } else if (event.type == 3) {
                hop.unreachable = true;
                record->endReached = true;
            }
            return;
        }
    }
}

void SendProgress(RouteTestRecord* record, SOCK* progress) {
    if (progress != nullptr) SendKeyVal(progress, "percent", record->progress.load());
}

// Whole percent, rounded from tenths.
int RoundedPercent(int tenths) { return (tenths + 5) / 10; }

}  // namespace

// A negative count gives a hop without probes. Sequences run on from the first one: with 4 pings
// per hop, the third hop starts at 8 and holds 8 to 11.
RouteHop NewRouteHop(int firstSequence, int count, int timeToLive) {
    RouteHop hop;
    hop.ttl = timeToLive;
    hop.slots.resize(static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < hop.slots.size(); ++i) hop.slots[i].sequence = static_cast<uint16_t>(firstSequence + i);
    return hop;
}

// The pointer is good only until the hop list grows or is cleared, as either may move or destroy
// the hops.
RouteHop* GetRouteHop(RouteTestRecord* record, int index) {
    if (index < 0 || static_cast<size_t>(index) >= record->hopList.size()) return nullptr;
    return &record->hopList[static_cast<size_t>(index)];
}

// Zero is refused because silent hops hold address 0 and would match. When two hops share an
// address, the first is returned.
RouteHop* GetRouteHopFromIpStr(RouteTestRecord* record, const char* text) {
    uint32_t address = IpAddr(text);
    if (address == 0) return nullptr;
    for (RouteHop& hop : record->hopList)
        if (hop.address == htonl(address)) return &hop;
    return nullptr;
}

// Averages the answered probes, rounded to the nearest millisecond: 10 and 11 give (21 + 1) / 2 =
// 11. Without an answer the result is -1.
int GetHopTime(const RouteHop& hop) {
    int64_t sum = 0;
    int n = 0;
    for (const RouteProbe& p : hop.slots)
        if (p.type != -1) {
            sum += p.Ms();
            ++n;
        }
    return n == 0 ? -1 : static_cast<int>((sum + n / 2) / n);
}

int GetMinHopTime(const RouteHop& hop) {
    int best = -1;
    for (const RouteProbe& p : hop.slots)
        if (p.type != -1 && (best < 0 || p.Ms() < best)) best = p.Ms();
    return best;
}

// Starting at -1 lets an answer of 0 ms count as a maximum and leaves -1 when nothing answered.
int GetMaxHopTime(const RouteHop& hop) {
    int best = -1;
    for (const RouteProbe& p : hop.slots)
        if (p.type != -1 && p.Ms() > best) best = p.Ms();
    return best;
}

// Tenths of a percent, rounded by adding half the divisor: 3 sent and 2 received give (1 + 1000) /
// 3 = 333, or 33.3%. A hop with nothing sent has no loss.
int GetHopLossX10(const RouteHop& hop) {
    if (hop.sent <= 0 || hop.received >= hop.sent) return 0;
    return (hop.sent / 2 + (hop.sent - hop.received) * 1000) / hop.sent;
}

// The caller holds the results mutex. Times start at -1, meaning none measured, which also lets
// the later maximum search accept 0 ms. The target and its lookup time are kept, since they are
// set before this runs.
void ResetRouteTest(RouteTestRecord* record) {
    record->hopList.clear();
    record->hops = record->hopRecords = 0;
    record->endMs = record->maxMs = -1;
    record->endLossX10 = record->maxLossX10 = 0;
    record->endReached = record->destinationAnswered = record->updatePending = record->locationsPending = false;
}

// The line is cut to 49 characters before the line end is added, so the client still sees a
// complete line of at most 51 bytes.
int SendKeyStrVal(SOCK* connection, const char* key, const char* text) {
    std::string line = FormatC("%s=%s", key, text);
    if (line.size() > 49) line.resize(49);
    line += "\r\n";
    return SendWithTimeout(connection, 10, 0, line.data(), static_cast<int>(line.size()));
}

int SendKeyVal(SOCK* connection, const char* key, int value) {
    return SendKeyStrVal(connection, key, std::to_string(value).c_str());
}

// Resolves the target, probes in passes, publishes the results, then streams and posts them.
// Returns -1 on failure and 0 both for a finished and a stopped trace, so only the status (7 or 9)
// tells those apart. The outcome of posting goes to reportResult, not to the return value.
int TraceRoute(RouteTestRecord* record, SOCK* progress, RouteReportMode mode, const std::atomic<bool>* stop) {
    QV::Clock& clock = QV::CurrentClock();
    record->status = 4;
    record->progress = 0;
    {
        std::lock_guard<std::mutex> lock(record->resultsMutex);
        // Withdrawn before the lookup, so an earlier trace's results don't pass for this one's
        // while it runs.
        record->resultsPresent = false;
    }
    SendProgress(record, progress);
    const int64_t traceStart = clock.NowSteadyMs();
    const int64_t lookupStart = IcmpMonotonicUs();
    const uint32_t address = StringToIp(record->enteredName.c_str());
    {
        std::lock_guard<std::mutex> lock(record->resultsMutex);
        record->target = address;
        record->targetText = IpAddrToString(address);
        // Microseconds rounded to milliseconds: 1499 gives 1 and 1500 gives 2.
        record->dnsMs = static_cast<int>((IcmpMonotonicUs() - lookupStart + 500) / 1000);
    }
    if (address == 0) {
        AuditLog("TraceRoute: Invalid IP address %s\n", "0.0.0.0");
        // DoRtTest turns this kind into the "ERRDNS" text for the client.
        record->errorKind = 3;
        record->lastError = kRouteErrorNotResolved;
        record->status = 8;
        return -1;
    }
    IcmpSocket socket;
    sockaddr_in to{};
    if (icmp_socket(record->targetText.c_str(), &to, &socket) < 0) {
        record->lastError = kRouteErrorNoSocket;
        record->status = 8;
        return -1;
    }
    if (progress != nullptr) SendKeyVal(progress, "dnstime", record->dnsMs);
    record->progress = 5;
    SendProgress(record, progress);
    AuditLog("\nStarting TraceRoute to %s\n", record->targetText.c_str());
    {
        std::lock_guard<std::mutex> lock(record->resultsMutex);
        ResetRouteTest(record);
    }

    // A controller's values are bounded: a hop list past 255 hops never wraps the sequence.
    const int pph = std::clamp(record->pingsPerHop, 0, kRouteMaxPingsPerHop);
    // At least 1, because with a limit of 0 the check against the silent-hop count would hold at
    // the first hop and end the trace at once.
    const int nullLimit = std::max(record->nullHopLimit, 1);
    const uint32_t wireTarget = to.sin_addr.s_addr;
    auto handler = [&](const IcmpEvent& e) { ProcessICMPResponse(record, socket.identifier, wireTarget, e); };
    std::vector<uint8_t> request = fill_icmp_data(socket.identifier, kRoutePayload,
                                                  static_cast<int>(std::strlen(kRoutePayload)));
    int highest = kRouteFirstHighestTtl;
    bool stopped = false, failed = false, ended = false;
    int64_t lastProgressMs = clock.NowSteadyMs();
    int lastReplying = -1;
    // Each pass sends at most one probe to each hop, so the hops are probed side by side and a
    // hop's probes are spread over several passes. A pass also closes hops whose time-out has run
    // out and moves the furthest hop to probe.
    for (;;) {
        bool active = false;
        bool probed = false;
        int nullCount = 0;
        lastReplying = -1;
        int64_t nextDue = clock.NowSteadyMs() + kRouteIdleWaitMs;
        for (int ttl = 1; ttl <= highest && ttl <= kRouteMaxTtl; ++ttl) {
            // A stop, a client that is gone (a progress line failed) or the time limit ends it.
            if (Stopped(*record, stop) || (progress != nullptr && SocketHasClosed(progress)) ||
                (record->timeLimitMs > 0 && clock.NowSteadyMs() - traceStart >= record->timeLimitMs)) {
                stopped = true;
                break;
            }
            const size_t index = static_cast<size_t>(ttl - 1);
            // Passes climb from 1 without gaps, so a new hop always lands at the end of the list
            // and its index stays ttl - 1.
            if (index >= record->hopList.size()) {
                record->hopList.push_back(NewRouteHop(static_cast<int>(index) * pph, pph, ttl));
                record->hopRecords = ttl;
            }
            RouteHop* hop = &record->hopList[index];
            // An unreachable hop gets no more probes, but the target's hop gets its full number,
            // so its average and loss rest on all of them.
            if (hop->sent < pph && !hop->unreachable) {
                RouteProbe& slot = hop->slots[static_cast<size_t>(hop->sent)];
                // Stamped before sending, because the answer may be handled in the read just below
                // and its time-out is measured from here.
                slot.sentMs = hop->lastSentMs = clock.NowSteadyMs();
                // All hops share this socket, so the time-to-live has to be set again before each
                // probe.
                if (SetIcmpTimeToLive(socket, ttl) < 0) {
                    AuditLog("ping: couldn't set IP_TTL\n");
                    record->lastError = kRouteErrorTtl;
                    failed = true;
                    break;
                }
                send_ping(socket, to, request, slot.sequence, &slot.sentUs);
                hop->sent++;
                probed = true;
                // Reads with a wait of 10 ms after each probe, so an answer from the target can
                // lower the furthest hop within the same pass.
                ReadIcmpEvents(socket, 10, handler);
                hop = &record->hopList[index];
            }
            // A hop closes only when the node time-out has passed since its last probe, even if
            // all its probes were answered. From then on ProcessICMPResponse ignores its answers.
            if (!hop->finished && !hop->unreachable && hop->sent >= pph &&
                clock.NowSteadyMs() - hop->lastSentMs >= record->nodeTimeout)
                hop->finished = true;
            // Only silent hops count towards the end: answered hops finishing early must not cut
            // the trace short before the path is known.
            nullCount = hop->finished && hop->received == 0 ? nullCount + 1 : 0;
            if (nullCount >= nullLimit) {
                ended = true;
                break;
            }
            if (hop->received > 0) lastReplying = static_cast<int>(index);
            // An answer from the target, or an unreachable from a router, is where the path
            // ends: nothing past it is probed again.
            if (hop->end || hop->unreachable) highest = ttl;
            if (!hop->finished && !hop->unreachable) {
                active = true;
                if (hop->sent >= pph) nextDue = std::min(nextDue, hop->lastSentMs + record->nodeTimeout);
            }
            ReadIcmpEvents(socket, 0, handler);
        }
        // A stop or failure skips the rest of the pass, and the result step further down is never
        // reached.
        if (stopped || failed) break;
        // A provisional count for the updates sent during the trace; the final one is worked out
        // after the loop.
        record->hops = lastReplying + 1;
        if (clock.NowSteadyMs() - lastProgressMs >= 1000) {
            lastProgressMs = clock.NowSteadyMs();
            int replies = 0, sent = 0;
            for (const RouteHop& h : record->hopList) {
                replies += h.received;
                sent += h.sent;
            }
            int64_t slots = static_cast<int64_t>(record->hopRecords) * pph;
            // Sent probes and answers both count: with 40 slots, 20 sent and 10 answered give 5 +
            // 40 * 30 / 40 = 35. The cap at 45 leaves the rest for the lookups. With no pings per
            // hop there are no slots to divide by, hence the check.
            if (slots > 0) record->progress = static_cast<int>(std::min<int64_t>(5 + 40 * (replies + sent) / slots, 45));
            if (progress != nullptr) {
                CheckWhoIs(record);
                RouteTestSendUpdate(record, progress);
            }
        }
        // Probing reaches the silent-hop limit past the last replying hop: with a reply at hop 5
        // and a limit of 4, up to hop 9. Once the end is reached this must not run, or it would
        // undo the cut to that hop.
        if (!record->endReached) highest = std::min(std::max(highest, lastReplying + 1 + nullLimit), kRouteMaxTtl);
        if (ended || !active) break;
        // Every probe sent and the hops waiting for their time-outs: sleep on the socket until
        // an answer, the next hop's time-out or the next progress line, not in 1 ms polls.
        if (!probed) {
            nextDue = std::min(nextDue, lastProgressMs + 1000);
            // A due time already past would give a zero or negative wait, so at least 1 ms is
            // asked for.
            ReadIcmpEvents(socket, std::max<int64_t>(1, nextDue - clock.NowSteadyMs()), handler);
        }
    }
    // Late answers to the last probes.
    if (!stopped && !failed) ReadIcmpEvents(socket, 0, handler);
    CloseIcmpSocket(&socket);
    if (failed) {
        record->status = 8;
        return -1;
    }
    // A stopped trace publishes and posts nothing; resultsPresent stays false.
    if (stopped) {
        record->status = 9;
        return 0;
    }

    // Results, up to the hop where the path ended.
    std::unique_lock<std::mutex> results(record->resultsMutex);
    // Hops are counted again up to the last one that answered. The loop stops at the path's end,
    // so later hops probed before the target's answer came in stay out of the count and the
    // maxima.
    record->hops = 0;
    int endIndex = -1;
    for (size_t i = 0; i < record->hopList.size(); ++i) {
        const RouteHop& hop = record->hopList[i];
        if (hop.received > 0) {
            record->hops = static_cast<int>(i) + 1;
            record->maxMs = std::max(record->maxMs, GetMaxHopTime(hop));
            record->maxLossX10 = std::max(record->maxLossX10, GetHopLossX10(hop));
        }
        if (hop.end || hop.unreachable) {
            endIndex = static_cast<int>(i);
            break;
        }
    }
    if (endIndex >= 0 && record->hopList[static_cast<size_t>(endIndex)].end) {
        record->endMs = GetHopTime(record->hopList[static_cast<size_t>(endIndex)]);
        record->endLossX10 = GetHopLossX10(record->hopList[static_cast<size_t>(endIndex)]);
    } else {
        // The target never answered: everything sent towards it was lost.
        record->endLossX10 = 1000;
    }
    // Without an answer from the target or an unreachable, up to two further entries are turned
    // into markers: one for the silent gap and one carrying the target's address. If hop 5 was the
    // last to answer, entry 6 is the gap, entry 7 the target, and hops becomes 7. Each marker
    // needs an existing hop record.
    if (!record->destinationAnswered) {
        size_t next = static_cast<size_t>(record->hops);
        if (endIndex < 0 && next < record->hopList.size()) {
            record->hopList[next].ttl = kRouteUnansweredTtl;
            record->hops++;
            if (next + 1 < record->hopList.size()) {
                record->hopList[next + 1].ttl = kRouteTargetTtl;
                // The target is kept in host byte order and hop addresses in network order.
                record->hopList[next + 1].address = htonl(record->target);
                record->hops++;
            }
        }
    }
    record->resultsPresent = true;
    // Released before the lookups, which can wait for seconds and would hold up other users of the
    // mutex. POSTRouteTestResults also locks it, and locking it twice on one thread would
    // deadlock.
    results.unlock();
    if (progress != nullptr) FinishRouteStream(record, progress);

    // The results are logged before posting because the report includes the audit log's text.
    AuditLog("TraceRoute to %s : ElapsedTime = %ums\n", record->targetText.c_str(),
             static_cast<unsigned>(clock.NowSteadyMs() - traceStart));
    AuditLog("Hops = %d\n", record->hops);
    AuditLog("EndMs = %d\n", record->endMs);
    AuditLog("MaxMs = %d\n", record->maxMs);
    AuditLog("EndLoss = %d.%d%%\n", record->endLossX10 / 10, record->endLossX10 % 10);
    AuditLog("MaxLoss = %d.%d%%\n\n", record->maxLossX10 / 10, record->maxLossX10 % 10);
    for (int i = 0; i < record->hops; ++i) {
        const RouteHop& hop = record->hopList[static_cast<size_t>(i)];
        std::string line = FormatC("%02d: %s sent:%d received:%d ", i + 1, HopAddressText(hop, "?").c_str(), hop.sent,
                                   hop.received);
        for (int s = 0; s < hop.sent && s < static_cast<int>(hop.slots.size()); ++s) {
            const RouteProbe& p = hop.slots[static_cast<size_t>(s)];
            line += p.type != -1 ? FormatC("%dms ", p.Ms()) : std::string("- ");
        }
        AuditLog("%s\n", line.c_str());
    }
    if (mode == RouteReportMode::kPostOnce) {
        if (record->reportServer) {
            record->status = 6;
            record->reportResult = POSTRouteTestResults(record, *record->reportServer);
        }
    } else {
        RouteTestSendResults(record);
    }
    record->status = 7;
    return 0;
}

// Losses are rounded to whole percent here, so 335 tenths becomes 34, while the detail report cuts
// the same value to 33. The sender's address is filled in by POSTRouteTestResults beforehand.
std::string FormatRouteSummaryReport(const RouteTestRecord& record) {
    std::string text = FormatC(
        "&route.ipto=%s&route.ipfrom=%s&route.enteredname=%s&route.dnstime=%d&route.hops=%d&route.endms=%d"
        "&route.maxms=%d&route.endloss=%d&route.maxloss=%d",
        record.targetText.c_str(), record.fromText.c_str(), URLEncodeString(record.enteredName.c_str()).c_str(),
        record.dnsMs, record.hops, record.endMs, record.maxMs, RoundedPercent(record.endLossX10),
        RoundedPercent(record.maxLossX10));
    if (!record.ticket.empty()) text += "&appletticket=" + URLEncodeString(record.ticket.c_str());
    return text;
}

// Writes six lists with one value per hop in the same order, so the nth value of each belongs to
// the nth hop. The switch cases follow the order of the keys and must change with them. An empty
// text is returned when there are no hops.
std::string FormatRouteDetailReport(const RouteTestRecord& record) {
    if (record.hops <= 0) return "";
    const char* keys[] = {"ms", "minms", "maxms", "loss", "ips", "hops"};
    std::string text;
    for (int k = 0; k < 6; ++k) {
        text += FormatC("&detail.%s=", keys[k]);
        for (int i = 0; i < record.hops && static_cast<size_t>(i) < record.hopList.size(); ++i) {
            const RouteHop& hop = record.hopList[static_cast<size_t>(i)];
            switch (k) {
                case 0: text += std::to_string(GetHopTime(hop)); break;
                case 1: text += std::to_string(GetMinHopTime(hop)); break;
                case 2: text += std::to_string(GetMaxHopTime(hop)); break;
                case 3: text += std::to_string(GetHopLossX10(hop) / 10); break;
                case 4: text += HopAddressText(hop, "?"); break;
                default: text += std::to_string(hop.ttl); break;
            }
            text += ",";
        }
    }
    return text;
}

int POSTRouteTestResults(RouteTestRecord* record, const ServerRecord& server) {
    // Works on a copy, so GetServerConfig leaves the record's own server untouched. If the
    // configuration can't be read, the post still goes ahead, without updating the sender's
    // address.
    ServerRecord target = server;
    if (GetServerConfig(&target) >= 0 && target.address != 0) {
        std::lock_guard<std::mutex> lock(record->resultsMutex);
        record->from = target.address;
        record->fromText = IpAddrToString(target.address);
    }
    // A session id fetched here is kept in the record, so repeated attempts report under the same
    // one.
    record->sessionId = record->sessionId.empty() ? GetSessionId() : record->sessionId;
    ReportBody body;
    body.sections.push_back(FormatReportHeader("route", record->enteredName.c_str(), record->testSpecId,
                                               record->testId, record->sessionId.c_str()));
    body.sections.push_back(FormatRouteSummaryReport(*record));
    body.sections.push_back(FormatRouteDetailReport(*record));
    body.sections.push_back(AuditHeaderSection() + AuditTextSection());
    SetAuditLogSectionEnd();
    ReportIds ids;
    int status = POSTTestResults(target, "Route", &body, DecodeSpeedTestId, &ids);
    // The ids are taken over only on an HTTP success status, under the mutex because other threads
    // may read them.
    if (status >= 200 && status < 300) {
        std::lock_guard<std::mutex> lock(record->resultsMutex);
        record->reportId = ids.vlsId;
        record->secondId = ids.testId;
        AuditLog("VlsId=%d\n", ids.vlsId);
    }
    return status;
}

int RouteTestSendResults(RouteTestRecord* record) {
    if (!record->reportServer) return -1;
    LatchAuditContent();
    AuditLog("\nPosting Route Test results to %s, port %d\n", record->reportServer->dnsName.c_str(),
             record->reportServer->port);
    int result = -1;
    // Tries up to four times, but only while the result is negative. An HTTP status such as 500 is
    // not negative, so it ends the attempts and is returned.
    for (int attempt = 0; attempt < 4 && result < 0; ++attempt) result = POSTRouteTestResults(record, *record->reportServer);
    record->reportResult = result;
    return result;
}

int DoRouteTestSendResults(const std::string& target, TestDefinition* task, const std::atomic<bool>* stop) {
    RouteTestRecord record;
    record.enteredName = target;
    // A target containing "CLIENT" is replaced as a whole by the test server's name without its
    // port, so "host:8080" is traced as "host".
    if (target.find("CLIENT") != std::string::npos) {
        std::string name = GetLatchedTestServer(&task->servers).dnsName;
        size_t colon = name.find(':');
        if (colon != std::string::npos) name.resize(colon);
        record.enteredName = name;
    }
    ServerRecord reportServer = GetLatchedReportServer(&task->servers);
    record.reportServer = reportServer;
    record.testSpecId = task->testSpecId;
    record.testId = GetTestId();
    record.ticket = task->route.ticket;
    record.pingsPerHop = task->route.pingsPerHop;
    record.pingTimeout = task->route.pingTimeout;
    record.nodeTimeout = task->route.nodeTimeout;
    record.nullHopLimit = task->route.nullTerminate;
    // No progress connection is passed, so no lookups are made and nothing is streamed.
    int result = TraceRoute(&record, nullptr, RouteReportMode::kReportWithRetries, stop);
    // A failed trace has no report, so an error event is posted instead, with 3 for a missing
    // socket and 2 for other failures. The event's result is then returned.
    if (result < 0)
        return PostErrorEvent(reportServer, kRouteErrorArea, record.lastError == kRouteErrorNoSocket ? 3 : 2);
    return record.reportResult;
}

// Runs only when one of the task's groups has the route bit set, otherwise returns 0. With several
// targets the result is that of the last one traced.
int DoRouteTest(TestDefinition* task, const std::atomic<bool>* stop) {
    bool enabled = false;
    for (int i = 0; i < task->groupCount && i < kMaxTestGroups; ++i)
        if (task->groups[i] & (1u << kTypeRoute)) enabled = true;
    if (!enabled) {
        AuditLog("Not doing Route test!!\n");
        return 0;
    }
    const std::string& list = task->route.traceTo;
    int result = 0;
    bool any = false;
    size_t start = 0;
    while (start <= list.size()) {
        // Targets are separated by '+' or a space and empty pieces are skipped, so "a+b  c" gives
        // three.
        size_t end = list.find_first_of("+ ", start);
        if (end == std::string::npos) end = list.size();
        if (end > start) {
            // Set before the stop check, so a list cut short by a stop isn't taken for an empty
            // one.
            any = true;
            if (stop != nullptr && stop->load()) break;
            result = DoRouteTestSendResults(list.substr(start, end - start), task, stop);
        }
        start = end + 1;
    }
    // A list without targets falls back to tracing the test server, through the "CLIENT"
    // replacement.
    if (!any && !(stop != nullptr && stop->load())) result = DoRouteTestSendResults("CLIENT", task, stop);
    return result;
}

}  // namespace Trevanta
