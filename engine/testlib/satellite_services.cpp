#include "testlib/satellite_services.h"

#include "testlib/route_server.h"
#include "testlib/satellite_cache.h"
#include "testlib/satellite_relays.h"
#include "testlib/sockets.h"
#include "testlib/tcp_speed_http.h"

namespace Trevanta {
namespace {

// The head the speed server reads for a request the web server already parsed.
std::string GetHead(const std::string& path) { return "GET /" + path + " HTTP/1.1\r\n\r\n"; }

// The session's connection goes to the speed server with the head and the bytes after it; the
// server answers it or serves it on a thread of its own, and closes it on every path.
bool HandToHttpSpeedServer(WebSession& session, const std::string& head, const std::string& rest) {
    SOCK* const connection = HttpInvalidateSession(session);
    if (!connection) return false;
    SetNonBlocking(connection, false);
    ServeHttpSpeedRequest(connection, head, rest);
    return true;
}

// A results request names the test it asks about; one without the id is not served.
bool HandResultsRequest(const std::string& path, WebSession& session) {
    std::string const head = GetHead(path);
    return ParseHttpSpeedRequest(head).hasId && HandToHttpSpeedServer(session, head, "");
}

}  // namespace

bool StartHttpDownloadTest(const std::string& path, WebSession& session) {
    return HandToHttpSpeedServer(session, GetHead(path), "");
}

bool StartHttpUploadTest(const std::string& path, WebSession& session) {
    // After the web server read the body, the session's request is this one; on its head alone
    // the request (head first) is still in what was received.
    if (session.request.method == HttpMethod::Post && session.request.path == path) {
        std::string const head = "POST /" + path + " HTTP/1.1\r\nContent-Length: " +
                                 std::to_string(session.request.contentLength) + "\r\n\r\n";
        return HandToHttpSpeedServer(session, head, session.body);
    }
    size_t const end = session.received.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string const head = session.received.substr(0, end + 4);
    std::string const rest = session.received.substr(end + 4);
    return HandToHttpSpeedServer(session, head, rest);
}

bool RequestHttpUploadResults(const std::string& path, WebSession& session) { return HandResultsRequest(path, session); }

bool SendHttpDownloadResults(const std::string& path, WebSession& session) { return HandResultsRequest(path, session); }

SatelliteServices SatelliteServerServices() {
    SatelliteServices services;
    services.httpDownloadTest = StartHttpDownloadTest;
    services.httpUploadTest = StartHttpUploadTest;
    services.httpUploadResults = RequestHttpUploadResults;
    services.httpDownloadResults = SendHttpDownloadResults;
    services.routeTrace = [](const std::string& path, WebSession& session) {
        size_t const query = path.find('?');
        return StartRouteTestFromServer(session, query == std::string::npos ? "" : path.substr(query + 1));
    };
    return WithSatelliteRelays(std::move(services));
}

WebPagesSatellite SatelliteWebPages() {
    WebPagesSatellite pages;
    pages.defaultPage = SatServerGetDefaultPage;
    pages.cachedFileNames = CachedFileNames;
    pages.get = CheckSatelliteServerWebPage;
    pages.post = CheckSatelliteServerPOST;
    pages.takeOver = CheckSatelliteServerHead;
    pages.periodic = CheckVeloraCache;
    return pages;
}

}  // namespace Trevanta
