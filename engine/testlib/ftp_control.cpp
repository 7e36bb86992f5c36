/*
 * Drives an FTP session over one control connection, with a separate data connection for each
 * transfer. Open, Login and SetMode come first, in that order; Store and Retrieve then call
 * OpenData, send their command, wait in AcceptData and move the bytes. PollControl feeds received
 * bytes to reader_, and WaitReply takes replies from held_ or reader_. A wait for a reply gives up
 * when the connection closes, the stop callback answers true or timeoutMs_ has passed since
 * lastCommand_.
 */
#include "testlib/ftp_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "testlib/audit_log.h"
#include "testlib/ip_text.h"
#include "testlib/random_payload.h"
#include "testlib/run_clock.h"
#include "testlib/sockets.h"

namespace Trevanta {

namespace {

constexpr size_t kFtpMaxCommand = 200;
constexpr int kFtpReadPiece = 199;
constexpr int kFtpReadWaitMs = 10;
constexpr int kFtpStoreChunk = 16384;
constexpr int kFtpRetrieveBlock = 2000;
constexpr int kFtpSettleMs = 5000;

bool FtpCodeIn(int code, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::string FtpAddressText(uint32_t networkOrder) { return IpAddrToString(ntohl(networkOrder)); }

}  // namespace

FtpConnection::FtpConnection(std::function<bool()> stopped) : stopped_(std::move(stopped)) {}

FtpConnection::~FtpConnection() { Close(); }

// The clock runs from the last command sent, not from the last byte, so during a transfer
// timeoutMs_ limits the whole of it. A negative timeout counts as 0 and expires at once; cast
// directly it would become a huge unsigned value.
bool FtpConnection::Expired() {
    if (TicksSince(lastCommand_) < static_cast<uint32_t>(std::max(timeoutMs_, 0))) return false;
    AuditLog("FtpCheckTimeout %ums has expired\n", static_cast<unsigned>(timeoutMs_));
    timedOut_ = true;
    return true;
}

// True also when nothing arrived in time; false means the control connection can no longer be
// used.
bool FtpConnection::PollControl(int waitMs) {
    if (!control_ || SocketHasClosed(control_)) return false;
    char piece[kFtpReadPiece];
    int n = recvWithTimeOut(control_->fd, 0, waitMs * 1000, piece, sizeof piece);
    if (n < 0) {
        control_->closed.store(1);
        return false;
    }
    if (n > 0 && !reader_.Feed(piece, static_cast<size_t>(n))) {
        AuditLog("FTPTest: unreadable reply, control connection dropped\n");
        control_->closed.store(1);
        return false;
    }
    return true;
}

bool FtpConnection::WaitReply(FtpReply* reply) {
    for (;;) {
        // held_ goes first because its reply was read before those still in reader_; code 0 marks
        // it empty. Buffered replies are handed out before the closed and stop tests, so one that
        // came just before the server hung up is not lost.
        if (held_.code != 0) {
            *reply = held_;
            held_ = FtpReply{};
        } else if (!reader_.Next(reply)) {
            if (reader_.Failed() || !control_ || SocketHasClosed(control_)) return false;
            if (stopped_ && stopped_()) {
                AuditLog("FtpCheckTimeout: Test has been killed\n");
                return false;
            }
            if (Expired()) return false;
            PollControl(kFtpReadWaitMs);
            continue;
        }
        AuditLog("FTPResp: %s\n", reply->text.c_str());
        return true;
    }
}

bool FtpConnection::Command(const std::string& text) {
    if (!control_ || SocketHasClosed(control_) || text.size() > kFtpMaxCommand || !FtpArgumentIsSafe(text)) return false;
    // Whatever came unasked belongs to no command still to be sent.
    while (PollControl(0) && reader_.Next(&held_)) {
    }
    // The loop above reads unwanted replies into held_; left there, one would be taken as the
    // answer to this command. Clear also drops a half-received reply.
    held_ = FtpReply{};
    reader_.Clear();
    if (logCommands_) AuditLog("FTPCmd: %s\n", text.c_str());
    std::string line = text + "\r\n";
    lastCommand_ = GetMsTicks();
    return SendWithTimeout(control_, 10, 0, line.data(), static_cast<int>(line.size())) == static_cast<int>(line.size());
}

bool FtpConnection::Expect(const std::string& text, std::initializer_list<int> codes, FtpReply* reply) {
    FtpReply got;
    if (!Command(text) || !WaitReply(&got)) return false;
    if (reply) *reply = got;
    return FtpCodeIn(got.code, codes);
}

bool FtpConnection::Open(const std::string& address, int port) {
    Close();
    // Kept in network order: OpenData connects to it in passive mode, and AcceptData admits only
    // peers with this address.
    server_ = inet_addr(address.c_str());
    control_ = TcpConnect(address.c_str(), port);
    if (!control_) return false;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(control_->fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) local_ = local.sin_addr.s_addr;
    timeoutMs_ = kFtpCommandTimeoutMs;
    timedOut_ = false;
    lastCommand_ = GetMsTicks();
    FtpReply greeting;
    return WaitReply(&greeting) && greeting.code == 220;
}

bool FtpConnection::Login(const std::string& user, const std::string& secret) {
    if (!FtpArgumentIsSafe(user) || !FtpArgumentIsSafe(secret)) return false;
    // Keeps the USER and PASS lines out of the audit log; no path returns before it is switched
    // back on.
    logCommands_ = false;
    FtpReply reply;
    bool sent = Command("USER " + user);
    // Greeting replies that arrive late also carry 220 and are skipped. After that, 230 means the
    // user name was enough and 331 asks for the secret.
    while (sent && WaitReply(&reply) && reply.code == 220) {
    }
    bool in = sent && reply.code == 230;
    if (sent && reply.code == 331 && Command("PASS " + secret)) {
        while (WaitReply(&reply) && reply.code == 220) {
        }
        in = reply.code == 230;
    }
    logCommands_ = true;
    return in;
}

bool FtpConnection::SetMode(bool passive) {
    active_ = !passive;
    // Binary type and stream mode: bytes arrive unchanged, and closing the data connection marks
    // the end of the file, which Store and Retrieve count on.
    for (const char* command : {"TYPE I", "MODE S"}) {
        FtpReply reply;
        if (!Command(command)) return false;
        while (WaitReply(&reply) && reply.code == 230) {
        }
        if (reply.code != 200) return false;
    }
    return true;
}

bool FtpConnection::OpenData() {
    CloseData();
    if (!active_) {
        FtpReply reply;
        if (!Expect("PASV", {227}, &reply)) return false;
        uint32_t address = 0;
        uint16_t port = 0;
        if (!ReadPassiveAddress(reply.text, &address, &port)) {
            AuditLog("FTPTest: Malformed PASV reply\n");
            return false;
        }
        if (address != server_) {
            // Data goes only to the server this connection logged in to.
            AuditLog("FTPTest: PASV address %s is not the server's, using %s\n", FtpAddressText(address).c_str(),
                     FtpAddressText(server_).c_str());
        }
        data_ = TcpConnect(FtpAddressText(server_).c_str(), port);
        return data_ != nullptr;
    }
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        AuditLog("FTPTest: Failed to create socket\n");
        return false;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // Listens on the address the control connection uses; the port stays 0 so that the system
    // picks a free one, which getsockname reads back.
    at.sin_addr.s_addr = local_;
    socklen_t length = sizeof at;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listenFd_, 2) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        AuditLog("FTPTest: listen failed on port %d\n", ntohs(at.sin_port));
        return false;
    }
    int port = ntohs(at.sin_port);
    AuditLog("FTPTest: listening on port %d\n", port);
    // local_ is in network order, so its bytes already stand in the order PORT wants. The port
    // follows as high and low byte: 5001 becomes 19, 137, as 19 * 256 + 137 = 5001.
    const auto* a = reinterpret_cast<const uint8_t*>(&local_);
    char command[80];
    snprintf(command, sizeof command, "PORT %u, %u, %u, %u, %u, %u", a[0], a[1], a[2], a[3],
             static_cast<unsigned>(port >> 8), static_cast<unsigned>(port & 0xFF));
    return Expect(command, {200});
}

// In passive mode OpenData has connected already. In active mode this waits for the server to call
// back and watches the control connection meanwhile, since a reply of 400 or more means the
// transfer was refused.
bool FtpConnection::AcceptData(int timeoutMs) {
    if (!active_) return data_ != nullptr;
    timeoutMs_ = timeoutMs;
    while (!data_) {
        if ((stopped_ && stopped_()) || Expired()) return false;
        if (WaitForSocket(listenFd_, false, kFtpReadWaitMs) > 0) {
            SOCK* accepted = AcceptSOCK(listenFd_);
            if (accepted && accepted->addr.sin_addr.s_addr == server_) {
                data_ = accepted;
                break;
            }
            if (accepted) {
                AuditLog("FTPTest: data connection from %s refused\n",
                         FtpAddressText(accepted->addr.sin_addr.s_addr).c_str());
                CloseSocket(accepted);
            }
        }
        if (!PollControl(0)) return false;
        if (held_.code == 0 && reader_.Next(&held_) && held_.code >= 400) return false;
    }
    return true;
}

void FtpConnection::CloseData() {
    if (data_) CloseSocket(data_);
    data_ = nullptr;
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
}

bool FtpConnection::Store(const std::string& name, int64_t bytes, int timeoutMs) {
    writeBytes_ = 0;
    writeStart_ = writeEnd_ = GetMsTicks();
    // The data channel must be ready before STOR, because that command makes the server use it.
    bool ok = OpenData() && Expect("STOR " + name, {125, 150}) && AcceptData(timeoutMs);
    if (ok) {
        timeoutMs_ = timeoutMs;
        const auto* payload = reinterpret_cast<const char*>(GetRandomData(kFtpStoreChunk));
        writeStart_ = GetMsTicks();
        while (writeBytes_ < bytes && !SocketHasClosed(data_) && !(stopped_ && stopped_()) && !Expired()) {
            // The same random block is sent repeatedly, with the last piece cut to fit: 40000
            // bytes go as 16384, 16384 and 7232.
            int chunk = static_cast<int>(std::min<int64_t>(kFtpStoreChunk, bytes - writeBytes_));
            int sent = SendWithTimeout(data_, 0, 100000, payload, chunk);
            if (sent > 0) writeBytes_ += sent;
        }
        // The server sees the end of the file only when the data connection closes, so this must
        // come before waiting for the final reply.
        CloseData();
        FtpReply reply;
        ok = writeBytes_ == bytes && WaitReply(&reply) && (reply.code == 226 || reply.code == 250);
        writeEnd_ = GetMsTicks();
    }
    CloseData();
    timeoutMs_ = kFtpCommandTimeoutMs;
    AuditLog("FtpStore %s (%d bytes) %s\n", name.c_str(), static_cast<int>(std::min<int64_t>(writeBytes_, INT32_MAX)),
             ok ? "Succeeded" : "Failed");
    return ok;
}

bool FtpConnection::Retrieve(const std::string& name, int timeoutMs) {
    readBytes_ = 0;
    expected_ = -1;
    firstRead_ = lastRead_ = 0;
    FtpReply reply;
    bool ok = OpenData() && Expect("RETR " + name, {125, 150}, &reply);
    if (ok) expected_ = ReadAnnouncedLength(reply.text);
    ok = ok && AcceptData(timeoutMs);
    bool confirmed = false, dataClosed = false, refused = false;
    if (ok) {
        timeoutMs_ = timeoutMs;
        char block[kFtpRetrieveBlock];
        uint32_t settleFrom = 0;
        bool settling = false;
        while (!(stopped_ && stopped_()) && !Expired()) {
            if (!dataClosed) {
                int n = recvWithTimeOut(data_->fd, 0, kFtpReadWaitMs * 1000, block, sizeof block);
                if (n > 0) {
                    lastRead_ = GetMsTicks();
                    if (readBytes_ == 0) firstRead_ = lastRead_;
                    readBytes_ += n;
                } else if (n < 0) {
                    dataClosed = true;
                }
            }
            // While data flows the data read does the waiting; once that has closed, this poll
            // must wait or the loop would spin.
            bool controlOpen = PollControl(dataClosed ? kFtpReadWaitMs : 0);
            FtpReply got;
            while (reader_.Next(&got)) {
                AuditLog("FTPResp: %s\n", got.text.c_str());
                if (got.code == 226 || got.code == 250) confirmed = true;
                if (got.code >= 400) refused = true;
            }
            bool lengthDone = expected_ > 0 && readBytes_ >= expected_;
            // A 226 can overtake the last data, so it ends the loop only together with a closed
            // data connection or the announced length.
            if (refused || (confirmed && (dataClosed || lengthDone))) break;
            if (!controlOpen && (dataClosed || lengthDone)) break;
            // The first sign of an end starts a grace of 5000 ms for the other signs to follow.
            if (!settling && (confirmed || dataClosed || lengthDone)) {
                settling = true;
                settleFrom = GetMsTicks();
            }
            if (settling && TicksSince(settleFrom) >= static_cast<uint32_t>(kFtpSettleMs)) break;
        }
        // With an announced length of 5000, reading 5000 bytes is enough even without a 226; with
        // no length it takes both the confirmation and the closed data connection.
        ok = !refused && ((confirmed && dataClosed) || (expected_ > 0 && readBytes_ >= expected_));
    }
    CloseData();
    timeoutMs_ = kFtpCommandTimeoutMs;
    AuditLog("FtpRetrieve %s (%d bytes received) %s\n", name.c_str(),
             static_cast<int>(std::min<int64_t>(readBytes_, INT32_MAX)), ok ? "OK" : "Failed");
    return ok;
}

// Sends only the folder part, made absolute: pub/files/a.bin gives CWD /pub/files and /a.bin gives
// CWD /. A bare name succeeds without a command.
bool FtpConnection::FtpChangeWorkingDirectory(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return true;
    std::string folder = path.substr(0, cut);
    if (folder.empty() || folder[0] != '/') folder.insert(0, "/");
    return Expect("CWD " + folder, {200, 250});
}

// Reads replies until 221 or a failed wait; the sockets stay open until Close.
void FtpConnection::Quit() {
    if (!Command("QUIT")) return;
    FtpReply reply;
    while (WaitReply(&reply) && reply.code != 221) {
    }
}

void FtpConnection::Close() {
    CloseData();
    if (control_) CloseSocket(control_);
    control_ = nullptr;
    // Without this, a reply left from the old session could pass for the greeting of the next one.
    reader_.Clear();
    held_ = FtpReply{};
}

}  // namespace Trevanta
