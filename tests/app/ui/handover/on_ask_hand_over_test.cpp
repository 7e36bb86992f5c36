// test-label: threads
// The on-ask hand-over between the asking engine thread and the GUI thread: the first answer wins
// whichever thread gives it, and the asker reads it whole.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ui/on_ask_hand_over.h"

using SkyletApp::Ui::OnAskHandOver;

TEST(OnAskHandOver, TheAskerWaitsForTheFirstAnswer) {
    OnAskHandOver h;
    std::string got;
    std::thread asker([&] { got = h.wait(); });
    EXPECT_FALSE(h.answered());
    EXPECT_TRUE(h.answer("1234"));
    asker.join();
    EXPECT_EQ(got, "1234");
    // Later answers (the time-out after Connect, the quit after Cancel) change nothing.
    EXPECT_FALSE(h.answer(""));
    EXPECT_EQ(h.wait(), "1234");
}

TEST(OnAskHandOver, RacingAnswersFromManyThreadsLeaveExactlyOneWinner) {
    for (int round = 0; round < 50; ++round) {
        OnAskHandOver h;
        std::string got;
        std::thread asker([&] { got = h.wait(); });
        std::atomic<int> winners{0};
        std::vector<std::thread> answerers;
        for (int i = 0; i < 4; ++i) {
            answerers.emplace_back([&, i] {
                if (h.answer(std::string(100, char('a' + i)))) ++winners;
            });
        }
        for (auto& t : answerers) t.join();
        asker.join();
        EXPECT_EQ(winners.load(), 1);
        ASSERT_EQ(got.size(), 100u);
        EXPECT_EQ(got, std::string(100, got[0]));
    }
}

TEST(OnAskHandOver, AnAnswerGivenBeforeTheWaitIsKept) {
    OnAskHandOver h;
    EXPECT_TRUE(h.answer(""));
    EXPECT_EQ(h.wait(), "");
}
