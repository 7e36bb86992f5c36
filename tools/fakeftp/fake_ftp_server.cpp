/*
 * Plays the server side of FTP sessions from a script. Serve accepts one control connection at a
 * time and runs Session on it, which cuts the input into command lines, records each one and
 * answers it through Reply. PASV and PORT only prepare a data connection; the next STOR or RETR
 * opens it. The script is fixed at construction, while the commands, stored sizes and session
 * count are shared with the caller under the mutex. Stop sets a flag that the loops poll, and
 * joins the thread.
 */
#include "fakeftp/fake_ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace QVTest {

namespace {

constexpr int kFakeFtpPollMs = 50;

// Waits for input on `fd`; false on time-out.
bool FakeFtpReadable(int fd, int timeoutMs) {
    // poll also reports a hang-up or an error as ready, so true can mean that the next recv
    // returns 0 or fails.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

void FakeFtpPause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool FakeFtpWriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the process.
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int FakeFtpListen(const std::string& address, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    // Lets a fixed port be bound again while connections of an earlier run linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = inet_addr(address.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int FakeFtpLocalPort(int fd) {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin_port);
}

// The lines of a reply: "code-..." for all but the last with `multi`.
std::string FakeFtpLines(int code, const std::vector<std::string>& texts, bool multi) {
    std::string out;
    // Without `multi` only the last text is sent: {"a", "b"} under 230 gives "230 b", otherwise
    // "230-a" and then "230 b".
    if (!multi) return std::to_string(code) + " " + texts.back() + "\r\n";
    for (size_t i = 0; i < texts.size(); ++i)
        out += std::to_string(code) + (i + 1 < texts.size() ? "-" : " ") + texts[i] + "\r\n";
    return out;
}

}  // namespace

FakeFtpServer::FakeFtpServer(FakeFtpScript script) : script_(std::move(script)) {}

FakeFtpServer::~FakeFtpServer() { Stop(); }

bool FakeFtpServer::Start(const std::string& address, int port) {
    address_ = address;
    listenFd_ = FakeFtpListen(address, port);
    if (listenFd_ < 0) return false;
    port_ = FakeFtpLocalPort(listenFd_);
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void FakeFtpServer::Stop() {
    stopping_ = true;
    // Joined before the listening socket is closed, because Serve polls it. A session in the
    // middle of a transfer can hold this up for as long as its data waits last.
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
}

std::vector<std::string> FakeFtpServer::Commands() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy made under the lock, so the caller can read it while a session goes on
    // recording.
    return commands_;
}

std::map<std::string, int64_t> FakeFtpServer::Stored() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stored_;
}

int FakeFtpServer::Sessions() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sessions_;
}

void FakeFtpServer::Record(const std::string& command) {
    std::lock_guard<std::mutex> lock(mu_);
    commands_.push_back(command);
}

void FakeFtpServer::Serve() {
    while (!stopping_) {
        if (!FakeFtpReadable(listenFd_, kFakeFtpPollMs)) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> lock(mu_);
            ++sessions_;
        }
        // Runs on the accepting thread, so a further client waits in the listen backlog until this
        // session ends.
        Session(fd);
        close(fd);
    }
}

void FakeFtpServer::Reply(int fd, const std::string& lines) {
    if (!script_.splitReplies) {
        FakeFtpWriteAll(fd, lines.data(), lines.size());
        return;
    }
    // A reply of 8 bytes goes out as 3, 3 and 2, with a pause after each piece so that the client
    // is likely to see partial lines.
    for (size_t at = 0; at < lines.size(); at += 3) {
        FakeFtpWriteAll(fd, lines.data() + at, std::min<size_t>(3, lines.size() - at));
        FakeFtpPause(2);
    }
}

void FakeFtpServer::Session(int fd) {
    Reply(fd, FakeFtpLines(220, {"Welcome", "to the fake", "Ready"}, script_.multiLine));
    // Bytes received but not yet handled: possibly half a line, or several commands sent at once.
    std::string pending;
    int passiveFd = -1;
    sockaddr_in active{};
    bool haveActive = false;
    // The data connection for the next transfer: accepted (passive) or made (active).
    auto openData = [&]() -> int {
        // A passive listener serves one transfer and is closed even when nobody connects within 5
        // s. It takes precedence over an address given by PORT.
        if (passiveFd >= 0) {
            int data = FakeFtpReadable(passiveFd, 5000) ? accept4(passiveFd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            close(passiveFd);
            passiveFd = -1;
            return data;
        }
        if (!haveActive) return -1;
        int data = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(data, reinterpret_cast<sockaddr*>(&active), sizeof active) != 0) {
            close(data);
            return -1;
        }
        // Cleared only after a successful connect, so a failed attempt leaves the address for the
        // next transfer.
        haveActive = false;
        return data;
    };
    while (!stopping_) {
        // Complete lines are used up before the socket is read again; otherwise commands that
        // arrived together would wait for more input.
        size_t end = pending.find("\r\n");
        if (end == std::string::npos) {
            if (!FakeFtpReadable(fd, kFakeFtpPollMs)) continue;
            char buffer[512];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            continue;
        }
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        Record(line);
        // "STOR a b" splits into "STOR" and "a b"; a line without a space is all verb. The
        // comparison is case-sensitive.
        std::string verb = line.substr(0, line.find(' '));
        std::string argument = line.size() > verb.size() + 1 ? line.substr(verb.size() + 1) : "";
        if (verb == "USER") {
            Reply(fd, script_.userLogsIn ? FakeFtpLines(230, {"No secret needed", "Logged in"}, script_.multiLine)
                                         : FakeFtpLines(331, {"Secret needed", "Send it"}, script_.multiLine));
        } else if (verb == "PASS") {
            Reply(fd, FakeFtpLines(230, {"Line one", "Line two", "Logged in"}, script_.multiLine));
        } else if (verb == "TYPE" || verb == "MODE") {
            Reply(fd, "200 OK\r\n");
        } else if (verb == "PASV") {
            // A repeated PASV replaces the listener that no transfer has used yet.
            if (passiveFd >= 0) close(passiveFd);
            passiveFd = FakeFtpListen(address_, 0);
            int port = FakeFtpLocalPort(passiveFd);
            std::string shown = script_.pasv == FakeFtpScript::Pasv::Foreign ? script_.foreignAddress : address_;
            for (char& c : shown)
                if (c == '.') c = ',';
            char text[128];
            // The port is sent as high and low byte: 50000 becomes 195,80, as 195 * 256 + 80 =
            // 50000.
            snprintf(text, sizeof text, "227 Entering Passive Mode (%s,%d,%d)\r\n", shown.c_str(), port >> 8, port & 0xFF);
            Reply(fd, script_.pasv == FakeFtpScript::Pasv::Malformed ? "227 Entering Passive Mode 1,2,3\r\n" : text);
        } else if (verb == "PORT") {
            unsigned a[6] = {};
            if (sscanf(argument.c_str(), "%u, %u, %u, %u, %u, %u", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) == 6) {
                active = sockaddr_in{};
                active.sin_family = AF_INET;
                // The four numbers are stored in the order given, which already is network byte
                // order, so no htonl is needed.
                uint8_t* bytes = reinterpret_cast<uint8_t*>(&active.sin_addr.s_addr);
                for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(a[i]);
                active.sin_port = htons(static_cast<uint16_t>(a[4] * 256 + a[5]));
                haveActive = true;
                Reply(fd, "200 PORT OK\r\n");
            } else {
                Reply(fd, "501 Bad PORT\r\n");
            }
        } else if (verb == "STOR") {
            // Sent before the data connection is opened, so a client that waits for the 150 before
            // connecting does not stall the transfer.
            Reply(fd, "150 Send it\r\n");
            int data = openData();
            // The content is counted and dropped. Receiving ends when the client closes, on an
            // error, or after 5 s without data.
            int64_t got = 0;
            char buffer[16384];
            ssize_t n;
            while (data >= 0 && FakeFtpReadable(data, 5000) && (n = recv(data, buffer, sizeof buffer, 0)) > 0) got += n;
            if (data >= 0) close(data);
            {
                std::lock_guard<std::mutex> lock(mu_);
                // Recorded before the final reply, so a caller whose client has seen the 226 finds
                // the size in Stored(). A second upload under the same name replaces the first,
                // and a missing data connection records 0.
                stored_[argument] = got;
            }
            Reply(fd, data >= 0 ? "226 Stored\r\n" : "425 No data connection\r\n");
        } else if (verb == "RETR") {
            auto file = script_.files.find(argument);
            if (file == script_.files.end()) {
                Reply(fd, "550 No such file\r\n");
                continue;
            }
            const std::string opening = "150 Opening (" + std::to_string(file->second) + " bytes)\r\n";
            // When merged, the opening line is held back and goes out in front of the closing
            // reply, after the data.
            if (!script_.mergedReplies) Reply(fd, opening);
            int data = openData();
            std::string content(static_cast<size_t>(file->second), 'f');
            // With slow data, 2500 bytes go as 1000, 1000 and 500; otherwise all in one piece. An
            // empty file gives a piece of 0, but the loop below is then not entered.
            size_t piece = script_.slowDataMs > 0 ? 1000 : content.size();
            bool sent = data >= 0;
            for (size_t at = 0; sent && at < content.size() && !stopping_; at += piece) {
                sent = FakeFtpWriteAll(data, content.data() + at, std::min(piece, content.size() - at));
                if (script_.slowDataMs > 0) FakeFtpPause(script_.slowDataMs);
            }
            if (data >= 0) close(data);
            Reply(fd, (script_.mergedReplies ? opening : std::string()) + (sent ? "226 Sent\r\n" : "426 Broken\r\n"));
        } else if (verb == "QUIT") {
            if (!script_.no221) {
                Reply(fd, "221 Bye\r\n");
                break;
            }
            // Leaving the loop makes Serve close the connection. Otherwise the session stays open,
            // still answering commands, until the client closes or Stop is called.
            if (script_.closeAfterQuit) break;
        } else {
            Reply(fd, "502 Not here\r\n");
        }
    }
    // Closes a listener opened by PASV that no transfer used.
    if (passiveFd >= 0) close(passiveFd);
}

}  // namespace QVTest
