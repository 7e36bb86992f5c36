// test-label: threads
// Ending a server's accept loop wakes an accept() under way and fails the next one, while the
// listening number stays the loop's own until it closes it: no other thread's new socket can take
// that number and leave the loop waiting on a stranger's listener.
#include "testserver/accept_loop_stop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

namespace QVTest {
namespace {

int LoopbackListener() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A loop as a server's: accepts until accept() fails, then closes its listener itself. Whether
// the number was still open when it failed is recorded.
struct AcceptLoop {
    enum class Wait { InAccept, BetweenAccepts };
    explicit AcceptLoop(int listening, Wait wait) {
        thread = std::thread([this, listening, wait] {
            if (wait == Wait::BetweenAccepts) {
                // Held between two accept() calls, as a loop that just took a connection.
                std::unique_lock<std::mutex> lock(mu);
                cv.wait(lock, [this] { return go; });
            }
            in.store(true);
            while (true) {
                int c = accept(listening, nullptr, nullptr);
                if (c < 0) break;
                close(c);
            }
            openAtItsEnd = IsOpen(listening);
            close(listening);
        });
    }
    void Go() {
        {
            std::lock_guard<std::mutex> lock(mu);
            go = true;
        }
        cv.notify_all();
    }
    std::thread thread;
    std::atomic<bool> in{false};
    bool openAtItsEnd = false;  // written by the loop before it ends
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
};

TEST(AcceptLoopStop, TheLoopEndsOnItsOwnNumberWhereverItWas) {
    for (auto wait : {AcceptLoop::Wait::InAccept, AcceptLoop::Wait::BetweenAccepts}) {
        int listening = LoopbackListener();
        ASSERT_GE(listening, 0);
        AcceptLoop loop(listening, wait);
        if (wait == AcceptLoop::Wait::InAccept) {
            // Bounded wait for the loop to enter accept(); a few ms more let it block there.
            for (int i = 0; i < 5000 && !loop.in.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(loop.in.load());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        auto ended = std::async(std::launch::async, [&] { EndAcceptLoop(listening, loop.thread); });
        if (wait == AcceptLoop::Wait::BetweenAccepts) {
            // The number must still be the loop's when it comes back to accept().
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE(IsOpen(listening)) << "the listener was closed under the loop";
            loop.Go();
        }
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the loop was not woken";
        EXPECT_TRUE(loop.openAtItsEnd) << "the number was closed before the loop was done with it";
        EXPECT_FALSE(loop.thread.joinable());
    }
}

}  // namespace
}  // namespace QVTest
