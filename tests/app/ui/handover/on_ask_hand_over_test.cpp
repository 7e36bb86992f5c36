// test-label: threads
// The on-ask hand-over between the asking engine thread and the GUI thread: the first answer wins
// whichever thread gives it, and the asker reads it whole.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/on_ask_hand_over.h"

using SkyletApp::Ui::OnAskHandOver;

namespace {

// The asking thread. Answer() gives what its wait returned; a wait still blocked after 5 s fails
// the test, and the thread is let go, waiting on the hand-over it shares, so the test ends.
class Asker {
public:
    explicit Asker(std::shared_ptr<OnAskHandOver> handOver) : state_(std::make_shared<State>()) {
        thread_ = std::thread([handOver, state = state_] {
            std::string const got = handOver->wait();
            std::lock_guard<std::mutex> lock(state->mu);
            state->got = got;
            state->done = true;
            state->cv.notify_all();
        });
    }
    ~Asker() {
        if (thread_.joinable()) Answer();
    }
    std::string Answer() {
        std::unique_lock<std::mutex> lock(state_->mu);
        if (!state_->cv.wait_for(lock, std::chrono::seconds(5), [this] { return state_->done; })) {
            thread_.detach();
            ADD_FAILURE() << "the asker still waits 5 s after the answer";
            return "<still waiting>";
        }
        lock.unlock();
        thread_.join();
        return state_->got;
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;  // guarded by mu
        std::string got;    // guarded by mu
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace

TEST(OnAskHandOver, TheAskerWaitsForTheFirstAnswer) {
    auto h = std::make_shared<OnAskHandOver>();
    Asker asker(h);
    EXPECT_FALSE(h->answered());
    EXPECT_TRUE(h->answer("1234"));
    EXPECT_EQ(asker.Answer(), "1234");
    // Later answers (the time-out after Connect, the quit after Cancel) change nothing.
    EXPECT_FALSE(h->answer(""));
    EXPECT_EQ(Asker(h).Answer(), "1234");
}

TEST(OnAskHandOver, RacingAnswersFromManyThreadsLeaveExactlyOneWinner) {
    for (int round = 0; round < 50; ++round) {
        auto h = std::make_shared<OnAskHandOver>();
        Asker asker(h);
        std::atomic<int> winners{0};
        std::vector<std::thread> answerers;
        for (int i = 0; i < 4; ++i) {
            answerers.emplace_back([&, i] {
                if (h->answer(std::string(100, char('a' + i)))) ++winners;
            });
        }
        for (auto& t : answerers) t.join();
        std::string const got = asker.Answer();
        EXPECT_EQ(winners.load(), 1);
        ASSERT_EQ(got.size(), 100u);
        EXPECT_EQ(got, std::string(100, got[0]));
    }
}

TEST(OnAskHandOver, AnAnswerGivenBeforeTheWaitIsKept) {
    auto h = std::make_shared<OnAskHandOver>();
    EXPECT_TRUE(h->answer(""));
    EXPECT_EQ(Asker(h).Answer(), "");
}
