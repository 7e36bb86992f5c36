// The registrar declares the directory off the caller's thread: a request returns while the read
// waits (as it waits for the engine lock behind a running script), requests made meanwhile give
// one more declaration of the latest directory, and a stop waits only for the read in progress.

#include "controller/captive_network_registrar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SkyletApp {
namespace {

// A read that waits until the test opens it (one opening lets every read through). A read held
// for 5 s without an opening fails the test and returns: a request that reads on the caller's
// thread would otherwise hold the test for good.
class HeldRead {
public:
    std::vector<std::string> Read() {
        std::unique_lock<std::mutex> lock(mu_);
        ++started_;
        cv_.notify_all();
        if (!cv_.wait_for(lock, std::chrono::seconds(5), [this] { return open_; })) {
            ADD_FAILURE() << "a read was held 5 s and never let go";
        }
        return {"Tamsel", std::to_string(started_)};
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    bool WaitForReads(int count) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= count; });
    }
    int Reads() {
        std::lock_guard<std::mutex> lock(mu_);
        return started_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int started_ = 0;  // guarded by mu_
    bool open_ = false;  // guarded by mu_
};

struct Declared {
    std::mutex mu;
    std::vector<std::vector<std::string>> lists;  // guarded by mu
};

bool WaitFor(std::function<bool()> done) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(CaptiveNetworkRegistrar, RequestsReturnWhileTheReadWaitsAndMergeIntoOneMoreDeclaration) {
    HeldRead read;
    Declared declared;
    CaptiveNetworkRegistrar registrar([&] { return read.Read(); },
                                      [&](std::vector<std::string> const& ssids) {
                                          std::lock_guard<std::mutex> lock(declared.mu);
                                          declared.lists.push_back(ssids);
                                      });
    registrar.request();
    ASSERT_TRUE(read.WaitForReads(1));
    // The read waits; three more requests return at once and make one run after it.
    registrar.request();
    registrar.request();
    registrar.request();
    EXPECT_EQ(registrar.completed(), 0);
    read.Open();
    ASSERT_TRUE(WaitFor([&] { return registrar.completed() == 2; }));
    EXPECT_EQ(read.Reads(), 2);
    std::lock_guard<std::mutex> lock(declared.mu);
    ASSERT_EQ(declared.lists.size(), 2u);
    EXPECT_EQ(declared.lists[1], (std::vector<std::string>{"Tamsel", "2"}));  // the latest read
}

TEST(CaptiveNetworkRegistrar, StopWaitsForTheReadInProgressOnlyAndARequestStartsAgain) {
    HeldRead read;
    int declarations = 0;
    CaptiveNetworkRegistrar registrar([&] { return read.Read(); }, [&](std::vector<std::string> const&) { ++declarations; });
    registrar.request();
    ASSERT_TRUE(read.WaitForReads(1));
    registrar.request();  // pending behind the read: dropped by the stop
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        read.Open();  // as the engine's stop ends the script that holds the lock
    });
    registrar.stop();
    opener.join();
    EXPECT_EQ(read.Reads(), 1);
    EXPECT_EQ(registrar.completed(), 1);
    registrar.request();
    ASSERT_TRUE(WaitFor([&] { return registrar.completed() == 2; }));
    registrar.stop();
    EXPECT_EQ(declarations, 2);
}

}  // namespace
}  // namespace SkyletApp
