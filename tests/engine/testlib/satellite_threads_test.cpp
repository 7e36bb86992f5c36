// test-label: threads
// Satellite server thread records: ids, the 128-thread cap under a burst, look-ups, socket
// closing, shared ownership against thread exit, item hand-over, stop, and the UDP send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/test_clocks.h"
#include "testlib/data_streams.h"
#include "testlib/library_threads.h"
#include "testlib/satellite_threads.h"
#include "testlib/sockets.h"

using namespace Trevanta;

namespace {

// Holds every routine that waits on it until Open(). A routine held 30 s without an opening fails
// the test and goes on, so a stop that waits for it cannot hold the program for good.
class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; })) {
            ADD_FAILURE() << "a gate held a routine 30 s";
        }
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

Gate* gate = nullptr;
std::atomic<int> routinesRun{0};

void GatedRoutine(SatServerThread* record) {
    SatServerThreadInit(record);
    ++routinesRun;
    gate->Wait();
    SatServerThreadExit(record);
}

void QuickRoutine(SatServerThread* record) { SatServerThreadInit(record); }

// Reads the owned socket until it fails, as a TCP session thread would.
void ReadingRoutine(SatServerThread* record) {
    SatServerThreadInit(record);
    char buffer[64];
    while (!record->stop.load() && recv(record->socket->fd, buffer, sizeof buffer, 0) > 0) {
    }
    SatServerThreadExit(record);
}

// A connected loopback socket pair: `Ours` wrapped in a SOCK (owned by whoever takes it),
// `peer` a plain descriptor that sees the close.
struct SocketPair {
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = CreateSOCK();
            ours->fd = fds[0];
            peer = fds[1];
        }
    }
    ~SocketPair() {
        if (peer >= 0) close(peer);
    }
    // True when the other end was closed (end of stream within 1 s).
    bool PeerSeesClose() const {
        pollfd p{peer, POLLIN, 0};
        char c;
        return poll(&p, 1, 1000) == 1 && recv(peer, &c, 1, MSG_DONTWAIT) == 0;
    }
    SOCK* ours = nullptr;
    int peer = -1;
};

class SatelliteThreads : public testing::Test {
protected:
    void SetUp() override {
        gate_ = std::make_unique<Gate>();
        gate = gate_.get();
        routinesRun = 0;
    }
    void TearDown() override {
        gate->Open();
        EXPECT_TRUE(WaitForSatServerThreadList(&list_, 5000));
        EXPECT_EQ(SatServerThreadsRunning(), 0);
        EXPECT_TRUE(WaitForLibraryThreads(5000));
    }
    SatServerThreadList list_;
    std::unique_ptr<Gate> gate_;
};

TEST_F(SatelliteThreads, IdsStartAtOneAndSkipZeroOnWrap) {
    struct Case {
        uint32_t last;
        uint32_t first;
        uint32_t second;
    };
    const Case cases[] = {{0, 1, 2}, {0xFFFFFFFEu, 0xFFFFFFFFu, 1}, {0xFFFFFFFFu, 1, 2}};
    for (const Case& c : cases) {
        SetSatServerThreadLastId(c.last);
        auto a = NewSatServerThread(&list_);
        auto b = NewSatServerThread(&list_);
        EXPECT_EQ(a->id, c.first) << c.last;
        EXPECT_EQ(b->id, c.second) << c.last;
        DeleteSatServerThread(a.get());
        DeleteSatServerThread(b.get());
    }
    EXPECT_EQ(NewSatServerThread(nullptr), nullptr);
}

// A burst of starts from many threads never runs more than the cap: the slot is taken when the
// start is accepted, not later by the thread itself. The refused clients' sockets are closed and
// their extra data freed.
TEST_F(SatelliteThreads, BurstBeyondCapRefusesTheRestAtOnce) {
    constexpr int kThreads = 128;  // the satellite's client threads at most
    constexpr int kClients = kThreads + 40;
    std::vector<std::unique_ptr<SocketPair>> pairs;
    std::vector<std::weak_ptr<void>> extras;
    std::vector<std::shared_ptr<void>> extraData;
    for (int i = 0; i < kClients; ++i) {
        pairs.push_back(std::make_unique<SocketPair>());
        ASSERT_NE(pairs.back()->ours, nullptr);
        extraData.push_back(std::make_shared<int>(i));
        extras.push_back(extraData.back());
    }
    std::vector<SatServerThreadRef> started(kClients);
    std::vector<std::thread> starters;
    std::atomic<bool> go{false};
    for (int t = 0; t < 8; ++t) {
        starters.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = t; i < kClients; i += 8) {
                started[i] = StartSatServThread(pairs[i]->ours, 0, 0, 0, &list_, GatedRoutine, "sat-test", 0,
                                                std::move(extraData[i]));
            }
        });
    }
    go = true;
    for (auto& s : starters) s.join();

    int accepted = 0;
    for (int i = 0; i < kClients; ++i) {
        if (started[i]) {
            ++accepted;
            EXPECT_FALSE(extras[i].expired());
        } else {
            EXPECT_TRUE(extras[i].expired()) << i;
            EXPECT_TRUE(pairs[i]->PeerSeesClose()) << i;
        }
    }
    EXPECT_EQ(accepted, kThreads);
    EXPECT_EQ(SatServerThreadsRunning(), kThreads);
    EXPECT_LE(SatServerThreadsHighest(), kThreads);

    gate->Open();
    ASSERT_TRUE(WaitForSatServerThreadList(&list_, 5000));
    EXPECT_EQ(SatServerThreadsRunning(), 0);
    for (int i = 0; i < kClients; ++i) {
        if (started[i]) {
            EXPECT_TRUE(pairs[i]->PeerSeesClose()) << i;  // the exit closed it
        }
    }
    // The last references go when the threads' routines have returned and the look-ups are dropped.
    ASSERT_TRUE(WaitForLibraryThreads(5000));
    started.clear();
    for (auto& e : extras) EXPECT_TRUE(e.expired());
    // Slots given back: a new client is served again.
    EXPECT_NE(StartSatServThread(nullptr, 0, 0, 0, &list_, QuickRoutine, "sat-test", 0, nullptr), nullptr);
}

TEST_F(SatelliteThreads, StartRefusesMissingListOrRoutine) {
    SocketPair pair;
    EXPECT_EQ(StartSatServThread(pair.ours, 0, 0, 0, &list_, nullptr, "x", 0, nullptr), nullptr);
    EXPECT_TRUE(pair.PeerSeesClose());
    EXPECT_EQ(SatServerThreadsRunning(), 0);
}

TEST_F(SatelliteThreads, TimeLimitZeroMeansDefault) {
    const uint32_t cases[][2] = {{0, 8000}, {1, 1}, {180000, 180000}};
    for (const auto& c : cases) {
        auto record = StartSatServThread(nullptr, 0, 0, 0, &list_, GatedRoutine, "sat-test", c[0], nullptr);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->timeLimit, c[1]);
    }
}

TEST_F(SatelliteThreads, TimedOutOnTheLibraryClock) {
    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped(clock);
    auto record = NewSatServerThread(&list_);
    record->timeLimit = 10000;
    SatServerThreadInit(record.get());
    clock.Advance(10000);
    EXPECT_FALSE(SatServerThreadTimedOut(record.get()));
    clock.Advance(1);
    EXPECT_TRUE(SatServerThreadTimedOut(record.get()));
    DeleteSatServerThread(record.get());
}

// A closed record is no longer found by its socket, but still by UDP peer and results id until
// it is deleted; ports compare as 16-bit values; the newest match comes first.
TEST_F(SatelliteThreads, LookUps) {
    SocketPair pair;
    auto record = StartSatServThread(pair.ours, 0x7F000001, 0x10000 + 5000, 6000, &list_, GatedRoutine, "sat-test",
                                     0, nullptr);
    ASSERT_NE(record, nullptr);
    SetSatServerThreadResultsId(record.get(), 0x1122334455667788ull);

    EXPECT_EQ(FindServerThreadFromSocket(&list_, pair.ours), record);
    EXPECT_EQ(FindServerThreadFromUdpConn(&list_, 0x7F000001, 5000, 0x20000 + 6000), record);
    EXPECT_EQ(FindServerThreadFromUdpConn(&list_, 0x7F000001, 5000, 6001), nullptr);
    EXPECT_EQ(FindServerThreadFromUdpConn(&list_, 0x7F000002, 5000, 6000), nullptr);
    EXPECT_EQ(FindServerThreadFromResultsId(&list_, 0x1122334455667788ull), record);
    EXPECT_EQ(FindServerThreadFromResultsId(&list_, 0x11223344ull), nullptr);
    SatServerThreadList other;
    EXPECT_EQ(FindServerThreadFromResultsId(&other, 0x1122334455667788ull), nullptr);
    EXPECT_EQ(FindServerThreadFromSocket(nullptr, pair.ours), nullptr);

    const SOCK* socket = pair.ours;
    SatServThreadCloseSocket(record.get());
    EXPECT_TRUE(pair.PeerSeesClose());
    EXPECT_EQ(record->closed.load(), 1);
    EXPECT_EQ(FindServerThreadFromSocket(&list_, socket), nullptr);
    EXPECT_EQ(FindServerThreadFromUdpConn(&list_, 0x7F000001, 5000, 6000), record);
    EXPECT_EQ(FindServerThreadFromResultsId(&list_, 0x1122334455667788ull), record);

    auto newer = NewSatServerThread(&list_);
    SetSatServerThreadPeer(newer.get(), 0x7F000001, 5000, 6000);
    EXPECT_EQ(FindServerThreadFromUdpConn(&list_, 0x7F000001, 5000, 6000), newer);
    DeleteSatServerThread(newer.get());
    DeleteSatServerThread(newer.get());  // no longer in the list: left alone

    gate->Open();
    ASSERT_TRUE(WaitForSatServerThreadList(&list_, 5000));
    EXPECT_EQ(FindServerThreadFromUdpConn(&list_, 0x7F000001, 5000, 6000), nullptr);
    EXPECT_EQ(FindServerThreadFromResultsId(&list_, 0x1122334455667788ull), nullptr);
}

// Closing twice closes once (ASan sees a double close of the record's SOCK); a shared socket is
// let go, never closed.
TEST_F(SatelliteThreads, SocketClosedOnceAndSharedSocketKept) {
    SocketPair owned;
    auto a = StartSatServThread(owned.ours, 0, 0, 0, &list_, GatedRoutine, "sat-test", 0, nullptr);
    ASSERT_NE(a, nullptr);
    SatServThreadCloseSocket(a.get());
    SatServThreadCloseSocket(a.get());
    EXPECT_TRUE(owned.PeerSeesClose());

    SocketPair shared;
    auto b = StartSatServThread(shared.ours, 0, 0, 0, &list_, GatedRoutine, "sat-test", 0, nullptr, false);
    ASSERT_NE(b, nullptr);
    gate->Open();
    ASSERT_TRUE(WaitForSatServerThreadList(&list_, 5000));
    EXPECT_EQ(b->closed.load(), 1);
    EXPECT_EQ(send(shared.ours->fd, "x", 1, MSG_NOSIGNAL), 1);
    CloseSocket(shared.ours);
}

// A looked-up record stays usable while threads exit around it: look-ups run against a stream
// of short-lived threads, and every reference still reads its extra data afterwards.
TEST_F(SatelliteThreads, LookedUpRecordOutlivesItsThread) {
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::thread looker([&] {
        while (!done.load()) {
            for (uint64_t id = 1; id <= 8; ++id) {
                if (auto r = FindServerThreadFromResultsId(&list_, id)) {
                    ++found;
                    EXPECT_EQ(*std::static_pointer_cast<uint64_t>(r->extra), id);
                    PostSatServerThreadItem(r.get(), "ab", 2, 0);
                }
            }
        }
    });
    auto routine = [](SatServerThread* record) {
        SatServerThreadInit(record);
        SetSatServerThreadResultsId(record, *std::static_pointer_cast<uint64_t>(record->extra));
        std::vector<uint8_t> item;
        TakeSatServerThreadItem(record, &item, 1);
        SatServerThreadExit(record);
    };
    for (int round = 0; round < 40; ++round) {
        for (uint64_t id = 1; id <= 8; ++id) {
            StartSatServThread(nullptr, 0, 0, 0, &list_, routine, "sat-test", 0, std::make_shared<uint64_t>(id));
        }
        ASSERT_TRUE(WaitForSatServerThreadList(&list_, 5000));
    }
    done = true;
    looker.join();
    EXPECT_EQ(SatServerThreadsRunning(), 0);

    auto record = StartSatServThread(nullptr, 0, 0, 0, &list_, QuickRoutine, "sat-test", 0, std::make_shared<int>(7));
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(WaitForSatServerThreadList(&list_, 5000));
    EXPECT_FALSE(InSatServerThreadList(record.get()));
    EXPECT_EQ(*std::static_pointer_cast<int>(record->extra), 7);
    EXPECT_FALSE(PostSatServerThreadItem(record.get(), "x", 1, 0));  // nobody would take it
}

TEST_F(SatelliteThreads, ItemsHandedOverBoundedAndStopWakesTheTaker) {
    QVTest::ScaledClock clock(1000);
    QVTest::ScopedClock scoped(clock);
    auto record = NewSatServerThread(&list_);
    std::vector<uint8_t> item;
    EXPECT_EQ(TakeSatServerThreadItem(record.get(), &item, 0), 0);
    EXPECT_EQ(TakeSatServerThreadItem(record.get(), &item, 2000), 0);  // 2 ms real

    // An item keeps the arrival it was posted with, however late it is taken.
    std::thread poster([&] { EXPECT_TRUE(PostSatServerThreadItem(record.get(), "hello", 5, 1234)); });
    uint32_t arrival = 0;
    EXPECT_EQ(TakeSatServerThreadItem(record.get(), &item, 600000, &arrival), 1);
    poster.join();
    EXPECT_EQ(std::string(item.begin(), item.end()), "hello");
    EXPECT_EQ(arrival, 1234u);

    for (size_t i = 0; i < kMaxSatThreadItems; ++i) ASSERT_TRUE(PostSatServerThreadItem(record.get(), "x", 1, 0));
    EXPECT_FALSE(PostSatServerThreadItem(record.get(), "x", 1, 0));
    EXPECT_FALSE(PostSatServerThreadItem(record.get(), nullptr, 1, 0));
    EXPECT_FALSE(PostSatServerThreadItem(record.get(), "x", -1, 0));
    DeleteSatServerThread(record.get());  // drops the queue

    auto waiting = NewSatServerThread(&list_);
    std::thread taker([&] {
        std::vector<uint8_t> none;
        EXPECT_EQ(TakeSatServerThreadItem(waiting.get(), &none, 600000000), 0);
    });
    StopSatServerThreads(&list_);
    taker.join();
    DeleteSatServerThread(waiting.get());
}

// Stop wakes threads blocked on their sockets, and the list empties within the wait.
TEST_F(SatelliteThreads, StopEndsThreadsBlockedOnTheirSockets) {
    std::vector<std::unique_ptr<SocketPair>> pairs;
    for (int i = 0; i < 4; ++i) {
        pairs.push_back(std::make_unique<SocketPair>());
        ASSERT_NE(StartSatServThread(pairs.back()->ours, 0, 0, 0, &list_, ReadingRoutine, "sat-test", 0, nullptr),
                  nullptr);
    }
    StopSatServerThreads(&list_);
    EXPECT_TRUE(WaitForSatServerThreadList(&list_, 5000));
    EXPECT_EQ(SatServerThreadsRunning(), 0);
}

// The UDP send puts the whole stream in one datagram to the peer; nothing goes without a socket
// or for a stream that overflowed, and the record's send frees the stream either way.
TEST_F(SatelliteThreads, UdpSendToPeer) {
    int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int port = ntohs(a.sin_port);
    SOCK* sender = UdpServerSocket(0, nullptr);
    ASSERT_NE(sender, nullptr);

    auto receive = [&](int waitMs = 1000) {
        char buffer[64];
        pollfd p{receiver, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1) return std::string("<none>");
        ssize_t n = recv(receiver, buffer, sizeof buffer, 0);
        return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    };

    DataOutputStream* stream = NewDataOutputStream(16);
    DSwriteInt(stream, 514);
    DSwriteString(stream, "tok");
    UdpEndpoint endpoint{sender, 0x7F000001, port};
    EXPECT_TRUE(UdpServerSendDatastream(&endpoint, stream));
    EXPECT_EQ(receive(), std::string("\0\0\x02\x02tok", 7));

    UdpEndpoint noSocket{nullptr, 0x7F000001, port};
    EXPECT_FALSE(UdpServerSendDatastreamWithTtlDscp(&noSocket, stream));
    DSwriteData(stream, "0123456789abcdef", 16);  // does not fit
    EXPECT_FALSE(UdpServerSendDatastreamWithTtlDscp(&endpoint, stream));
    EXPECT_EQ(receive(50), "<none>");
    DeleteDataOutputStream(stream);

    auto record = NewSatServerThread(&list_);
    record->socket = sender;
    record->ownsSocket = false;
    SetSatServerThreadPeer(record.get(), 0x7F000001, 0x10000 + port, 0);
    DataOutputStream* reply = NewDataOutputStream(8);
    DSwriteInt(reply, 517);
    EXPECT_TRUE(SatServerSendUdpDatastream(record.get(), reply));
    EXPECT_EQ(receive(), std::string("\0\0\x02\x05", 4));
    record->socket = nullptr;
    EXPECT_FALSE(SatServerSendUdpDatastream(record.get(), NewDataOutputStream(8)));
    DeleteSatServerThread(record.get());
    CloseSocket(sender);
    close(receiver);
}

}  // namespace
