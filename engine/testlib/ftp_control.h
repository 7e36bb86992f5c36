#pragma once
// The FTP test's client: the control connection (RFC 959 commands and numeric replies, read
// whole through FtpReplyReader) and one data connection at a time, passive or active, over the
// library's sockets. A connection belongs to the round that made it and is used on that
// round's thread only; `stopped` may read a flag set from any thread.
//
// What a server says is not trusted: a passive reply naming another address than the control
// connection's server is logged and its address unused (the data goes to the server itself),
// and in active mode only a connection from the server's address is accepted. Login texts
// never reach the log: command logging is off while USER and PASS are sent.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "testlib/ftp_reply.h"

namespace Trevanta {

struct SOCK;

constexpr int kFtpCommandTimeoutMs = 10000;

class FtpConnection {
public:
    explicit FtpConnection(std::function<bool()> stopped);
    ~FtpConnection();
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    // Connects to the dotted address and port and reads the greeting (220). False on failure.
    bool Open(const std::string& address, int port);
    // USER (a 230 to it is enough), then PASS on 331; true once logged in.
    bool Login(const std::string& user, const std::string& secret);
    // TYPE I and MODE S; the data connections are active unless `passive`.
    bool SetMode(bool passive);
    // Uploads `bytes` bytes of test data as `name`; true when every byte was sent and the
    // server confirmed (226 or 250). `timeoutMs` bounds the wait for the data connection and
    // the sending.
    bool Store(const std::string& name, int64_t bytes, int timeoutMs);
    // Downloads `name`; true when the server confirmed and the data ended, or when the length
    // it announced has arrived. `timeoutMs` bounds the whole transfer.
    bool Retrieve(const std::string& name, int timeoutMs);
    // "CWD" to the folder part of `path` (before its last "/" or "\\"), made absolute. True when
    // the path names no folder (nothing is sent) or the server took it (200 or 250).
    bool FtpChangeWorkingDirectory(const std::string& path);
    // QUIT, then replies are read until 221, the close or the time-out.
    void Quit();
    void Close();

    // Figures of the last transfer (GetMsTicks ticks).
    int64_t bytesWritten() const { return writeBytes_; }
    uint32_t writeStart() const { return writeStart_; }
    uint32_t writeEnd() const { return writeEnd_; }
    int64_t bytesRead() const { return readBytes_; }
    uint32_t firstRead() const { return firstRead_; }
    uint32_t lastRead() const { return lastRead_; }
    int64_t expectedLength() const { return expected_; }
    // Ticks of the last command sent.
    uint32_t lastCommand() const { return lastCommand_; }
    bool timedOut() const { return timedOut_; }

private:
    bool Command(const std::string& text);
    // The next whole reply into `reply`; false on time-out, stop, a broken reply or a close.
    bool WaitReply(FtpReply* reply);
    // Takes control input already there (waiting up to `waitMs`) into the reader.
    bool PollControl(int waitMs);
    bool Expect(const std::string& text, std::initializer_list<int> codes, FtpReply* reply = nullptr);
    bool OpenData();
    bool AcceptData(int timeoutMs);
    void CloseData();
    bool Expired();

    std::function<bool()> stopped_;
    SOCK* control_ = nullptr;
    SOCK* data_ = nullptr;
    int listenFd_ = -1;
    uint32_t server_ = 0;  // network byte order
    uint32_t local_ = 0;   // network byte order
    bool active_ = true;
    bool logCommands_ = true;
    FtpReplyReader reader_;
    FtpReply held_;  // a reply taken while waiting for a data connection (code 0: none)
    int timeoutMs_ = kFtpCommandTimeoutMs;
    uint32_t lastCommand_ = 0;
    bool timedOut_ = false;
    int64_t writeBytes_ = 0, readBytes_ = 0, expected_ = -1;
    uint32_t writeStart_ = 0, writeEnd_ = 0, firstRead_ = 0, lastRead_ = 0;
};

}  // namespace Trevanta
