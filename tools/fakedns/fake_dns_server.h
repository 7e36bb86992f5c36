#pragma once
// A scripted name server for the DNS test's tests: it answers every address query over UDP
// with one address, or on purpose with what real servers will not send: a late answer, none,
// another identifier, a long alias chain, names placed past offset 255 (so pointers need both
// bytes), a pointer loop, or a record cut short.
//
// Owned by the test; Start/Stop and the accessors from the test thread, queries answered on
// the server's own thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace QVTest {

struct FakeDnsScript {
    enum class Answer {
        Address,          // one address record
        Silence,          // no answer at all
        WrongIdentifier,  // the answer under another identifier
        AliasChain,       // `aliases` alias records, then the address
        FarPointers,      // long alias names, so the address record's name points past offset 255
        PointerLoop,      // one alias record whose name and data point at themselves, no address
        TruncatedRecord,  // the address record announces 4 data bytes, the datagram holds 2
        TruncatedFlag,    // the TC flag set on an otherwise good answer
    } answer = Answer::Address;
    int delayMs = 0;
    int aliases = 3;
    uint32_t address = 0xC6123207;  // 198.18.50.7, host byte order
};

class FakeDnsServer {
public:
    explicit FakeDnsServer(FakeDnsScript script);
    ~FakeDnsServer();
    FakeDnsServer(const FakeDnsServer&) = delete;
    FakeDnsServer& operator=(const FakeDnsServer&) = delete;

    // Binds `address` (port 0: an ephemeral one) in the caller's network namespace.
    bool Start(const std::string& address, int port = 0);
    void Stop();
    int Port() const { return port_; }
    int Queries() const { return queries_.load(); }

    // The answer datagram to `query` as scripted (empty for silence or a query it cannot read).
    static std::vector<uint8_t> BuildAnswer(const FakeDnsScript& script, const std::vector<uint8_t>& query);

private:
    void Serve();

    const FakeDnsScript script_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

}  // namespace QVTest
