/*
 * Routes requests that reach a satellite: each is answered on the spot, redirected to the
 * controller, handed to an installed service, or declined. Three checks are the ways in, one on a
 * raw request head, one on a page path and one on a posted path, and all of them decline while
 * SatelliteMode() is 0. Paths carry no leading "/", and the offsets in the substr calls are the
 * lengths of the prefixes just matched. A result of true means the request was taken or answered,
 * false that the caller still has to deal with it. The shared state is the set of installed
 * services, behind a mutex, and an atomic counter for result sets.
 */
#include "testlib/satellite_requests.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/ip_text.h"
#include "testlib/run_clock.h"
#include "testlib/satellite_cache.h"
#include "testlib/satellite_tickets.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/text_coding.h"
#include "testlib/web_login.h"
#include "testlib/web_pages.h"

namespace Trevanta {
namespace {

std::mutex servicesMutex;
SatelliteServices installed;  // guarded by servicesMutex
std::atomic<uint32_t> resultSetCounter{0};

// Returns a copy, so the mutex is free again before a service runs: a long transfer never blocks
// SetSatelliteServices, and a request under way keeps the service it started with. In calls such
// as Call(Services().relayFile, ...) the temporary copy lives until the whole expression ends,
// which keeps the reference valid.
SatelliteServices Services() {
    std::lock_guard<std::mutex> lock(servicesMutex);
    return installed;
}

// A text shorter than the prefix compares unequal, since substr stops at the end of the text.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A service that was not installed is an empty std::function, and calling one would throw; here it
// counts as a declined request.
bool Call(const std::function<bool(const std::string&, WebSession&)>& service, const std::string& path,
          WebSession& session) {
    return service && service(path, session);
}

// The probe answers "*" only for this agent's own private address; anything else is relayed.
bool AddressProbe(const std::string& path, WebSession& session) {
    // The caller has already found this key in the path; the 11 skipped characters are its length.
    size_t const key = path.find("maysite?dh=");
    std::string const text = path.substr(key + 11);
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The digit test rejects an empty text, leading blanks and a sign, which %u would accept. Text
    // after the fourth number is ignored.
    if (!text.empty() && isdigit(static_cast<unsigned char>(text[0])) &&
        sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4 && a < 256 && b < 256 && c < 256 && d < 256) {
        uint32_t const address = (a << 24) | (b << 16) | (c << 8) | d;
        // Falls back to the address this connection came in on when the library reports 0 for the
        // local one.
        uint32_t const local = GetLocalIPAddress() ? GetLocalIPAddress() : session.localAddress;
        bool const isPrivate = a == 10 || (a == 172 && b >= 16 && b < 32) || (a == 192 && b == 168);
        if (address == local && isPrivate) {
            HttpSendData(session, "probe.txt", "*\r\n");
            return true;
        }
    }
    return Call(Services().relayFile, path, session);
}

bool SpeedPlugin(std::string_view rest, const std::string& path, WebSession& session) {
    if (StartsWith(rest, "createupload") || StartsWith(rest, "createdownload")) {
        char text[80];
        // The shift leaves the low 7 bits to the counter, so up to 128 consecutive requests within
        // one time value get different ids. With time 100 and counter 3 the sum is 12800 + 3, sent
        // as "resultset=00003203".
        snprintf(text, sizeof text, "resultset=%08x", resultSetCounter.fetch_add(1) + (GetCurrentTime() << 7));
        HttpSendData(session, "resultset.txt", text);
        return true;
    }
    if (StartsWith(rest, "getupload")) return Call(Services().httpUploadResults, path, session);
    if (StartsWith(rest, "getdownload")) {
        // A missing service and one that declines both end in the audit log line below.
        if (Call(Services().httpDownloadResults, path, session)) return true;
        AuditLogCurrentTime();
        AuditLog(" Bad results request from %s\n", IpAddrToString(HttpGetClientAddress(session)).c_str());
        return false;
    }
    return false;
}

bool ServerRequest(std::string_view rest, const std::string& path, WebSession& session) {
    if (StartsWith(rest, "ticket")) {
        size_t const query = path.find('?');
        // Only the text after "?" goes to TicketReply, together with the client's address; without
        // a "?" it gets an empty string.
        HttpSendData(session, "ticket.txt",
                     TicketReply(query == std::string::npos ? "" : path.substr(query + 1), HttpGetClientAddress(session)));
        return true;
    }
    if (StartsWith(rest, "vls")) return SendVls(path, session);
    if (StartsWith(rest, "rtapass")) {
        ServerRecord controller = GetTargetServer();
        if (controller.agentPassword.empty()) GetServerPassword(&controller);
        if (controller.agentPassword.empty()) return false;
        HttpSendData(session, "rtapass.txt", controller.agentPassword.substr(0, 40));
        return true;
    }
    return false;
}

}  // namespace

void SetSatelliteServices(SatelliteServices services) {
    std::lock_guard<std::mutex> lock(servicesMutex);
    installed = std::move(services);
}

// Only the low byte of serverMode counts, so 0x100 gives 0 just as a missing authorisation does.
int SatelliteMode() {
    AuthorisationView const auth = GetAuthorisation();
    return auth.granted ? (auth.serverMode & 0xFF) : 0;
}

// Returns 1 once the redirect to the login page has been sent, so the caller must send nothing
// more; 0 lets the request go on. A user is looked up by client address and the request's uid
// together.
int UserLoginRequired(WebSession& session, const std::string& path) {
    if (!CheckProtectedWebPage(path) || !GetAuthorisation().perAgentFlag) return 0;
    if (FindUser(HttpGetClientAddress(session), session.request.uid)) return 0;
    session.pendingUid = NewSessionKey();
    // The page asked for rides in the login page's address: the login may come on another
    // connection.
    std::string const wanted = "/" + std::string(PagePathOf(path)).substr(0, 200);
    HttpRedirect(session, "", "velora", "login?url=" + URLEncodeString(wanted.c_str()));
    return 1;
}

void HttpRedirectToServer(WebSession& session, const std::string& path) {
    ServerRecord const controller = GetTargetServer();
    std::string host = ServerHost(controller);
    // Port 80 is the HTTP default and stays out of the host text; port 8080 gives "host:8080".
    if (controller.port != 80) host += ":" + std::to_string(controller.port);
    HttpRedirect(session, host, path, "");
}

bool CheckSatelliteServerWebPage(const std::string& path, WebSession& session) {
    if (SatelliteMode() == 0) return false;
    // The cache comes before every built-in name below, so a cached file with one of those paths
    // is served in its place. The login check applies only to these cached files, and it runs
    // before the test for empty data.
    if (FileNodeRef node = FindCachedFile(path)) {
        if (UserLoginRequired(session, path)) return true;
        if (node->data.empty()) return false;
        HttpSendFileNode(session, std::move(node));
        return true;
    }
    std::string_view const p = path;
    // Must precede the plain "velora" test, which matches these paths too.
    if (StartsWith(p, "velora/VeloraServer/")) return ServerRequest(p.substr(20), path, session);
    if (StartsWith(p, "velora")) {
        std::string_view const rest = p.substr(6);
        if (StartsWith(rest, "/data.bin")) return Call(Services().httpDownloadTest, path, session);
        // The result is final: a speed path that SpeedPlugin declines does not go on to the file
        // relay, although it contains "plugin".
        if (StartsWith(rest, "/plugin/speed/")) return SpeedPlugin(rest.substr(14), path, session);
        if (StartsWith(rest, "/db/report")) {
            HttpRedirectToServer(session, path);
            return true;
        }
        if (StartsWith(rest, "/plugin/route/applet/trace")) return Call(Services().routeTrace, path, session);
        if (StartsWith(rest, "/upload.bin")) {
            ForbiddenError("upload.bin", session);
            return true;
        }
        if (StartsWith(rest, "/report.txt")) {
            FileNotFoundError("report.txt", session);
            return true;
        }
        // Comes after the specific plug-in paths, which would otherwise all be fetched from the
        // controller. A path holding both "plugin" and the probe key is relayed without the local
        // address test.
        if (p.find("plugin") != std::string_view::npos) return Call(Services().relayFile, path, session);
        if (p.find("maysite?dh=") != std::string_view::npos) return AddressProbe(path, session);
        return false;
    }
    if (StartsWith(p, "data.bin")) return Call(Services().httpDownloadTest, path, session);
    if (StartsWith(p, "report")) {
        HttpFileOk(session);
        return true;
    }
    return false;
}

// Works on the raw head, before a path has been split off. The mode is read only for a head that
// matches one of the two prefixes.
bool CheckSatelliteServerHead(const std::string& head, WebSession& session) {
    constexpr std::string_view kUpload = "POST /velora/llplugin/speed/uploadtest";
    constexpr std::string_view kReport = "POST /velora/VeloraServer/report";
    bool const upload = StartsWith(head, kUpload);
    if ((!upload && !StartsWith(head, kReport)) || SatelliteMode() == 0) return false;
    // The report relay gets the whole head, while the upload service below gets a bare path, the
    // same form CheckSatelliteServerPOST passes it.
    if (!upload) return Call(Services().relayReport, head, session);
    // The search starts at index 5, the "/", to get past the blank after "POST". "POST
    // /velora/llplugin/speed/uploadtest?x=1 HTTP/1.1" gives
    // "velora/llplugin/speed/uploadtest?x=1", query included; with no blank or line end the rest
    // of the head is taken.
    size_t const end = head.find_first_of(" \r\n", 5);
    return Call(Services().httpUploadTest, head.substr(6, end == std::string::npos ? std::string::npos : end - 6),
                session);
}

bool CheckSatelliteServerPOST(const std::string& path, WebSession& session) {
    if (SatelliteMode() == 0 || !StartsWith(path, "velora")) return false;
    std::string_view const rest = std::string_view(path).substr(6);
    if (StartsWith(rest, "/llplugin/speed/uploadtest")) return Call(Services().httpUploadTest, path, session);
    return false;
}

}  // namespace Trevanta
