/*
 * Decides whether the helper program has to be installed again and hands a running helper its
 * request over a local socket. The decision goes from cheap to costly: presence, version output,
 * then file hashes. The request is one blocking exchange of connect, send and receive on a socket
 * that is closed on each outcome.
 */
#include "helper_client.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace SkyletApp {

std::string FileSha256(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    char buf[65536];
    ssize_t n;
    while (ok && (n = read(fd, buf, sizeof buf)) != 0) {
        // A read interrupted by a signal is retried; another error clears ok, so a partly read
        // file never yields a digest.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else ok = EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n)) == 1;
    }
    close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: byte 0xA7 becomes "a7".
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

bool NeedToInstallHelper(const std::string& installedProgram, const std::string& bundledProgram,
                         InstallerSystem& system) {
    if (access(installedProgram.c_str(), X_OK) != 0) return true;
    std::string installedVersion;
    std::string bundledVersion;
    if (system.Run({installedProgram, "--version"}, &installedVersion) != 0) return true;
    if (system.Run({bundledProgram, "--version"}, &bundledVersion) != 0) return true;
    if (installedVersion != bundledVersion) return true;
    std::string const installed = FileSha256(installedProgram);
    // Two unreadable files would both hash to the empty string and compare equal, hence the
    // separate test for empty.
    return installed.empty() || installed != FileSha256(bundledProgram);
}

bool SendUpdateRequest(const std::string& socketPath, const TamselHelper::UpdateRequest& request, int timeoutMs,
                       std::string& why) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing NUL, which the copy below includes by taking size() + 1
    // bytes.
    if (socketPath.size() >= sizeof addr.sun_path) {
        why = "socket path too long";
        return false;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // A SEQPACKET socket keeps message boundaries, so one recv returns one whole reply, up to the
    // buffer's size.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // 1500 ms becomes 1 s and 500000 us. Zero would mean waiting without limit.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string const packet = TamselHelper::EncodeRequest(request);
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        why = "cannot reach the update helper: " + std::string(std::strerror(errno));
    } else if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) {
        why = "cannot send the update request: " + std::string(std::strerror(errno));
    } else {
        char buf[1024];
        ssize_t const n = recv(fd, buf, sizeof buf, 0);
        // A time-out, an error and a closed connection all leave reply empty and end like a wrong
        // answer.
        auto const reply = n > 0 ? TamselHelper::DecodeReply(std::string_view(buf, static_cast<size_t>(n))) : std::nullopt;
        ok = reply && *reply == TamselHelper::kReplyText;
        if (!ok) why = "no reply from the update helper";
    }
    close(fd);
    return ok;
}

}  // namespace SkyletApp
