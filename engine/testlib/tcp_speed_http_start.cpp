// The start of a TCP speed transfer over HTTP: the data file's GET, the upload's result set and
// its POST head.
#include "testlib/tcp_speed_http_start.h"

#include "testlib/audit_log.h"
#include "testlib/http_client.h"

namespace Trevanta {
namespace {

// A partial send counts as failure, as does an empty head, which is refused before anything is
// sent. The socket stays open either way: closing it is left to the caller.
bool SendHttpSpeedHead(SOCK* sock, const std::string& head) {
    return !head.empty() &&
           SendWithTimeout(sock, 10, 0, head.data(), static_cast<int>(head.size())) == static_cast<int>(head.size());
}

}  // namespace

SOCK* ConnectSpeedSession(const ServerRecord& server, int port, int httpMode, int receiveBuffer, int sendBuffer,
                          int* connectMs, bool* http, const std::function<bool()>& stopped) {
    const std::string host = ServerHost(server);
    SOCK* sock = nullptr;
    *http = port == 0 || httpMode == 2;
    if (!*http) {
        sock = TcpConnectGetRttSetBuffers(host.c_str(), port, connectMs, receiveBuffer, sendBuffer, stopped);
        // A stop also leaves the socket null, so it is asked about here; otherwise a stopped test
        // would go on to log a switch and try the HTTP port. In mode 0 a failed connect simply
        // returns null.
        if (!sock && httpMode == 1 && !(stopped && stopped())) {
            AuditLog("Socket test failed to %s. Switching to HTTP\n", host.c_str());
            *http = true;
        }
    }
    if (*http) sock = TcpConnectGetRttSetBuffers(host.c_str(), server.port, connectMs, receiveBuffer, sendBuffer, stopped);
    return sock;
}

bool StartHttpDownload(SOCK* sock, const ServerRecord& server) {
    std::string host = ServerHost(server);
    return SendHttpSpeedHead(sock, FormatGetRequest(host.c_str(), "/velora/data.bin", server.port));
}

bool StartHttpUpload(SOCK* sock, const ServerRecord& server, int lengthMs, std::string* uploadId,
                     const std::function<bool()>& stopped) {
    std::string host = ServerHost(server);
    std::string body;
    // The id is fetched by host and port, not over the session's socket, which stays free to carry
    // the POST.
    int status = HttpGetWithPortOptBuffer(host.c_str(), server.port, "/velora/plugin/speed/createupload",
                                          AppendReplyBody, &body, true, nullptr, 0, stopped);
    // Checked ahead of the status so that a stopped wait is not logged as a failed result set.
    if (stopped && stopped()) return false;
    size_t at = body.find("resultset=");
    if (status < 200 || status > 299 || at == std::string::npos) {
        ShowHttpResultCode("Failed to get upload result set.", status);
        return false;
    }
    // The id starts 10 characters on, past "resultset=", and runs to the first non-hexadecimal
    // character or the body's end. For "resultset=0000a1b2" and a line end, at is 0 and end is 18,
    // giving 8 characters.
    size_t end = body.find_first_not_of("0123456789abcdefABCDEF", at + 10);
    *uploadId = body.substr(at + 10, end == std::string::npos ? std::string::npos : end - at - 10);
    if (uploadId->empty()) {
        ShowHttpResultCode("Failed to get upload result set.", status);
        return false;
    }
    std::string path =
        "/velora/llplugin/speed/uploadtest?uploadid=" + *uploadId + "&to=" + std::to_string(lengthMs);
    // Only the head goes out here; the session's send loop supplies the body.
    return SendHttpSpeedHead(sock,
                             FormatPostRequest(host.c_str(), path.c_str(), kHttpSpeedUploadContentLength, server.port));
}

}  // namespace Trevanta
