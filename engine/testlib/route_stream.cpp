/*
 * Streams a running trace to a client as text lines while asking a lookup server for the hops'
 * names, owners and locations. DoRtTest frames the whole stream; inside it TraceRoute calls
 * CheckWhoIs and then RouteTestSendUpdate about once a second, and FinishRouteStream at the end.
 * Answers flow from CheckWhoIs through FeedWhoIsBytes to ProcessWhoIsResponse, which fills in the
 * hops and raises the pending flags that the next update sends and clears. The lookup connection,
 * the partly read line and the count of unanswered requests live in the record between calls.
 */
#include "testlib/route_stream.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/clock.h"
#include "testlib/audit_log.h"
#include "testlib/ip_text.h"
#include "testlib/report_stream.h"
#include "testlib/run_clock.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {

constexpr size_t kWhoisListBytes = 360;  // addresses per lookup request
constexpr size_t kUpdatePieceBytes = 1024;
constexpr size_t kUpdateMargin = 80;
constexpr size_t kMaxLocations = kRouteMaxTtl;

// A client's number within 0..max; anything else (no number, negative, beyond) counts as absent.
int Bounded(const std::string& text, int max) {
    // Text after the digits is ignored, so "20ms" reads as 20. errno is cleared first because
    // strtol sets it on overflow but never resets it.
    char* end = nullptr;
    errno = 0;
    long const value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < 0 || value > max) return 0;
    return static_cast<int>(value);
}

// Commas end hops and semicolons separate fields in the update line, so either one inside a
// looked-up text would shift the fields after it.
std::string NoPunctuation(std::string text) {
    std::replace(text.begin(), text.end(), ',', ' ');
    std::replace(text.begin(), text.end(), ';', ' ');
    return text;
}

// The send's result is dropped here; the trace and finish loops notice a lost client through
// SocketHasClosed.
void SendText(SOCK* connection, const std::string& text) {
    SendWithTimeout(connection, 10, 0, text.data(), static_cast<int>(text.size()));
}

// Hop addresses are kept in network byte order, hence the ntohl before formatting.
std::string HopText(const RouteHop& hop, const char* unknown) {
    return hop.address == 0 ? std::string(unknown) : IpAddrToString(ntohl(hop.address));
}

// Sends one request for a comma-separated address list, opening the connection on first use and
// keeping it for later requests. The port is cut from the name for connecting, while the Host
// header carries the name as configured.
void SendLookup(RouteTestRecord* record, const std::string& list) {
    RouteWhois& w = record->whois;
    if (w.connection == nullptr) {
        std::string host = w.server->dnsName;
        size_t colon = host.find(':');
        if (colon != std::string::npos) host.resize(colon);
        w.connection = TcpConnect(host.c_str(), w.server->port);
        if (w.connection == nullptr) return;  // tried again at the next step
        SetNonBlocking(w.connection, true);
    }
    std::string request = "GET /velora/plugin/route/applet/relookup?&detail.ips=" + list +
                          " HTTP/1.1\r\nAccept: text\r\nConnection: Keep-Alive\r\nHost: " + w.server->dnsName +
                          "\r\n\r\n";
    SendText(w.connection, request);
    // Counts requests whose "EOF" line has not come yet; FinishRouteStream derives both its
    // progress and its patience from it.
    w.outstanding++;
    w.lastActivityMs = QV::CurrentClock().NowSteadyMs();
}

}  // namespace

// Splits at '&' and the first '=' before decoding, so an encoded separator inside a value stays
// part of it. Keys are compared undecoded, and a repeated key keeps its last value. Null or empty
// input gives the default query.
RouteQuery DecodeRouteQuery(const char* query) {
    RouteQuery out;
    if (query == nullptr) return out;
    std::string text = query;
    if (!text.empty() && text[0] == '?') text.erase(0, 1);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        std::string pair = text.substr(start, end - start);
        size_t eq = pair.find('=');
        if (eq != std::string::npos) {
            std::string key = pair.substr(0, eq);
            std::string value = pair.substr(eq + 1);
            // URLDecodeString works in place on a terminated buffer, so the value is copied out of
            // the string and read back up to the first zero byte.
            std::vector<char> buffer(value.begin(), value.end());
            buffer.push_back('\0');
            URLDecodeString(buffer.data());
            value = buffer.data();
            if (key == "url") out.url = value;
            else if (key == "pph") out.pingsPerHop = Bounded(value, kRouteMaxPingsPerHop);
            else if (key == "pt") out.pingTimeout = Bounded(value, kRouteQueryMaxTimeoutMs);
            else if (key == "nt") out.nodeTimeout = Bounded(value, kRouteQueryMaxTimeoutMs);
            else if (key == "nhr") out.nullHopLimit = Bounded(value, kRouteMaxTtl);
            else if (key == "nh") out.nullHop = Bounded(value, kRouteMaxTtl);
        }
        start = end + 1;
    }
    return out;
}

// An absent number is copied as 0, not replaced by a default.
void ApplyRouteQuery(const RouteQuery& query, RouteTestRecord* record) {
    record->enteredName = query.url;
    record->pingsPerHop = query.pingsPerHop;
    record->pingTimeout = query.pingTimeout;
    record->nodeTimeout = query.nodeTimeout;
    record->nullHopLimit = query.nullHopLimit;
}

std::string HTTPWriteTextStreamHeader() { return "HTTP/1.0 200 OK\r\nServer: Trevanta\r\nContent-Type: text\r\n\r\n"; }

// The header must go out before the trace, which writes its progress to the same connection. A
// stopped trace returns 0 and so sends no error line. The lookup connection stays open across the
// trace and is closed here, whatever the result.
int DoRtTest(SOCK* connection, RouteTestRecord* record) {
    SendText(connection, HTTPWriteTextStreamHeader());
    int result = TraceRoute(record, connection, RouteReportMode::kPostOnce);
    if (result < 0) {
        static const char* const kTexts[] = {"", "", "ERRLOC", "ERRSEC", "ERRDNS", "ERRRAN"};
        int kind = record->errorKind;
        // A trace failing before any error kind is set (no ICMP socket) sends an empty text.
        SendKeyStrVal(connection, "error", kind >= 1 && kind <= 5 ? kTexts[kind] : "");
    }
    if (record->whois.connection != nullptr) {
        CloseSocket(record->whois.connection);
        record->whois.connection = nullptr;
    }
    return result;
}

void CheckWhoIs(RouteTestRecord* record) {
    RouteWhois& w = record->whois;
    if (!w.server) return;
    std::string list;
    for (RouteHop& hop : record->hopList) {
        // A hop without an address is passed over unmarked, so a later call picks it up once a
        // router has answered.
        if (hop.whoisRequested || hop.address == 0) continue;
        std::string item = URLEncodeString(HopText(hop, "").c_str()) + ",";
        // The list is sent before it would pass 360 bytes: with 16-byte items, 22 fit (352), and
        // the 23rd would make 368 and starts a new request.
        if (list.size() + item.size() > kWhoisListBytes) {
            SendLookup(record, list);
            list.clear();
        }
        list += item;
        hop.whoisRequested = true;
    }
    if (!list.empty()) SendLookup(record, list);
    if (w.connection == nullptr) return;
    char piece[400];
    for (;;) {
        // Takes only what has already arrived, so a slow lookup server doesn't delay probing. An
        // interrupted call is repeated; no data, a closed connection or an error ends the reading
        // until the next call.
        ssize_t n = recv(w.connection->fd, piece, sizeof piece, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        FeedWhoIsBytes(record, piece, static_cast<size_t>(n));
    }
}

// The unfinished line stays in the record, so one split across two reads is joined. An overlong
// line is still processed, with only its first kRouteWhoisLineBytes bytes.
void FeedWhoIsBytes(RouteTestRecord* record, const char* bytes, size_t length) {
    RouteWhois& w = record->whois;
    for (size_t i = 0; i < length; ++i) {
        char c = bytes[i];
        if (c == '\n') {
            std::string line;
            line.swap(w.line);
            w.overlong = false;
            ProcessWhoIsResponse(record, line);
        } else if (c == '\r') {
            continue;
        } else if (w.line.size() < kRouteWhoisLineBytes) {
            w.line += c;
        } else {
            w.overlong = true;  // the rest of the line is dropped
        }
    }
}

// Expects "address,key=value", or "EOF" at the end of an answer. Other lines, such as HTTP
// headers, drop out unless the text before the comma is a known hop's address.
void ProcessWhoIsResponse(RouteTestRecord* record, const std::string& line) {
    RouteWhois& w = record->whois;
    if (line == "EOF") {
        // The floor at 0 keeps a surplus "EOF" from making the count negative, which would shorten
        // the final wait.
        if (w.outstanding > 0) w.outstanding--;
        return;
    }
    size_t comma = line.find(',');
    if (comma == std::string::npos) return;
    std::string address = line.substr(0, comma);
    std::string rest = line.substr(comma + 1);
    RouteHop* hop = GetRouteHopFromIpStr(record, address.c_str());
    if (hop == nullptr) return;
    auto value = [&](const char* key) -> const char* {
        size_t n = std::strlen(key);
        return rest.compare(0, n, key) == 0 ? rest.c_str() + n : nullptr;
    };
    if (const char* v = value("nwho=")) {
        hop->owner = NoPunctuation(v);
    } else if (const char* g = value("geo=")) {
        if (*g == '-') return;
        std::string text = g;
        // The hop gets the part before the first semicolon and the list the full text: "A;B;C"
        // gives the hop "A" and the list "A;B;C". A text already listed is not added again.
        hop->location = NoPunctuation(text.substr(0, text.find(';')));
        if (record->locations.size() < kMaxLocations &&
            std::find(record->locations.begin(), record->locations.end(), text) == record->locations.end())
            record->locations.push_back(text);
        record->locationsPending = true;
    } else if (const char* n = value("name=")) {
        hop->name = NoPunctuation(n);
    } else {
        return;
    }
    record->updatePending = true;
    w.lastActivityMs = QV::CurrentClock().NowSteadyMs();
}

// Leaves the pending flag alone; RouteTestSendUpdate clears it. With room for 1024 - 80 = 944
// bytes, a 900-byte piece goes out before a 50-byte element is added.
std::vector<std::string> FormatRouteUpdate(const RouteTestRecord& record, const std::string& serverAddress) {
    std::vector<std::string> pieces;
    if (!record.updatePending || record.hops <= 0) return pieces;
    std::string piece = FormatC("route=%s,%s,%s,%d,", record.targetText.c_str(), record.enteredName.c_str(),
                                serverAddress.c_str(), record.hops);
    // Whatever the texts' lengths (the target name comes from the request), no piece passes
    // 1024 bytes: an element never exceeds what a piece holds, and a piece goes out before the
    // next element would come within 80 bytes of its end.
    constexpr size_t kRoom = kUpdatePieceBytes - kUpdateMargin;
    if (piece.size() > kRoom) piece.resize(kRoom);
    for (int i = 0; i < record.hops && static_cast<size_t>(i) < record.hopList.size(); ++i) {
        const RouteHop& hop = record.hopList[static_cast<size_t>(i)];
        // Times are -1 for a hop without answers, and loss is cut to whole percent, so 335 tenths
        // shows as 33.
        std::string element =
            FormatC("%u;%s;%d;%d;%d;%d;%d;%s;%s;%s,", static_cast<unsigned>(hop.ttl), HopText(hop, "...").c_str(),
                    GetHopTime(hop), GetMinHopTime(hop), GetMaxHopTime(hop), -1, GetHopLossX10(hop) / 10,
                    hop.name.c_str(), hop.owner.c_str(), hop.location.c_str());
        if (element.size() > kRoom) element.resize(kRoom);
        if (piece.size() + element.size() > kRoom) {
            pieces.push_back(piece);
            piece.clear();
        }
        piece += element;
    }
    // Only the last piece gets the line end, so the client receives all pieces as a single line.
    pieces.push_back(piece + "\r\n");
    return pieces;
}

void RouteTestSendUpdate(RouteTestRecord* record, SOCK* connection) {
    std::string server = record->whois.server ? IpAddrToString(record->whois.server->address) : std::string();
    // With no numeric address known, the server's host name without its port takes the address's
    // place.
    if (record->whois.server && record->whois.server->address == 0) {
        std::string host = record->whois.server->dnsName;
        host = host.substr(0, host.find(':'));
        server = host;
    }
    std::vector<std::string> pieces = FormatRouteUpdate(*record, server);
    for (size_t i = 0; i < pieces.size(); ++i) {
        SendText(connection, pieces[i]);
        if (i + 1 < pieces.size()) Suspend(10);
    }
    // An update raised while no hop has replied formats to nothing and stays pending for a later
    // call.
    if (!pieces.empty()) record->updatePending = false;
    SendKeyVal(connection, "percent", record->progress.load());
    if (record->locationsPending) {
        std::string line = "locations=";
        // The complete list is sent each time, with a tab after every entry.
        for (const std::string& l : record->locations) line += l + "\t";
        SendText(connection, line + "\r\n");
        record->locationsPending = false;
    }
}

void FinishRouteStream(RouteTestRecord* record, SOCK* connection) {
    QV::Clock& clock = QV::CurrentClock();
    RouteWhois& w = record->whois;
    if (w.server) {
        for (;;) {
            CheckWhoIs(record);
            record->progress = std::max(0, 99 - w.outstanding);
            RouteTestSendUpdate(record, connection);
            if (SocketHasClosed(connection)) break;
            // Waits 5 seconds after the last activity plus 5 for each unanswered request: with two
            // outstanding, 15 seconds and a progress of 97. Each request sent or useful answer
            // line restarts the wait.
            if (clock.NowSteadyMs() - w.lastActivityMs >= 5000 + 5000LL * w.outstanding) break;
            Suspend(1000);
        }
    } else {
        RouteTestSendUpdate(record, connection);
    }
    SendKeyStrVal(connection, "eof", "OK");
}

}  // namespace Trevanta
