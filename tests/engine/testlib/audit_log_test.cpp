// test-label: threads
// The audit log: breaks, sections, latching, per-thread chains, the file, and racing writers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/text_helpers.h"

using namespace Trevanta;

namespace {

// Matches may overlap, because each search resumes one character after the last hit: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The log and its file are shared by the whole process, while a chain belongs to one thread. Each
// test therefore starts with no chain on the main thread, no file and an empty log of 32768 bytes;
// tests that need another size open the log again themselves.
class AuditLogTest : public testing::Test {
protected:
    void SetUp() override {
        CloseThreadAudit();
        InitAuditLogFile(nullptr);
        ASSERT_EQ(OpenAuditLog(32768), 0);
    }
    // Runs even when an ASSERT ends a test early, so no chain or open file is carried into the
    // next test.
    void TearDown() override {
        CloseThreadAudit();
        InitAuditLogFile(nullptr);
    }
};

}  // namespace

// With a 1000-byte log, writes past the end leave one break marker at byte 750 and the text
// before it never changes afterwards.
TEST_F(AuditLogTest, BreakKeepsTheFirstThreeQuarters) {
    ASSERT_EQ(OpenAuditLog(1000), 0);
    std::string before;
    // Each line is 21 bytes, so the loop stops after 34 lines at 714 bytes, still short of the
    // break point at 750.
    for (int i = 0; AuditLogLength() < 700; ++i) AuditLog("line %04d of the log\n", i);
    for (int i = 0; i < 200; ++i) {
        AuditLog("later %04d\n", i);
        // The snapshot is taken once, when the marker first shows. The writes after it are the
        // ones that could damage the kept part.
        if (before.empty() && AuditLogContent().find("<<<<<LOG BREAK>>>>>") != std::string::npos) {
            before = AuditLogContent().substr(0, 750);
        }
    }
    std::string content = AuditLogContent();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(content.substr(0, 750), before);
    EXPECT_EQ(content.find("\n\n<<<<<LOG BREAK>>>>>\n\n"), 750u);
    // The 200 later lines come to 2200 bytes, far more than fits between the marker and the end,
    // so the log fills up repeatedly and must still hold a single marker.
    EXPECT_EQ(Count(content, "LOG BREAK"), 1u);
    EXPECT_LE(content.size(), 997u);
}

// After a break the latched length and the section marks never point past the content.
TEST_F(AuditLogTest, BreakClampsLatchAndSection) {
    ASSERT_EQ(OpenAuditLog(2000), 0);
    while (AuditLogLength() < 1700) AuditLog("filling the log up to the end\n");
    // The section starts beyond 1700, past the break point of 1500 in a 2000-byte log, so the
    // coming break cuts away the text it points at.
    SetAuditLogSectionStart();
    AuditLog("section text\n");
    LatchAuditContent();
    ASSERT_GT(AuditLogLatchedLength(), 1700);
    while (AuditLogContent().find("LOG BREAK") == std::string::npos) AuditLog("%s\n", std::string(150, 'x').c_str());
    EXPECT_LE(AuditLogLatchedLength(), AuditLogLength());
    // The break point is 2000 * 3 / 4 = 1500, and the marker with its four newlines takes 2 + 19 +
    // 2 = 23 bytes.
    EXPECT_LE(AuditLogLatchedLength(), 1500 + 23);
    char out[64];
    // Starts ten bytes before the break point, so the copy runs across the place where old text
    // meets the marker.
    int offset = 1490;
    CopyFromAuditLog(out, &offset, sizeof out);
    EXPECT_LE(offset, AuditLogLength());
    std::string section;
    GetAuditLog(&section);
    EXPECT_LE(section.size(), static_cast<size_t>(AuditLogLength()));
}

// One write never formats past the free space, however long its text.
TEST_F(AuditLogTest, HugeWriteIsBoundedAndTheLogGoesOn) {
    ASSERT_EQ(OpenAuditLog(4096), 0);
    std::string huge(100000, 'h');
    int n = AuditLog("%s", huge.c_str());
    EXPECT_GT(n, 0);
    EXPECT_LE(AuditLogLength(), 4096 - 3);
    AuditLog("after\n");
    EXPECT_NE(AuditLogContent().find("after\n"), std::string::npos);
}

TEST_F(AuditLogTest, OpenKeepsOrReplacesTheBuffer) {
    ASSERT_EQ(OpenAuditLog(64000), 0);
    AuditLog("some text\n");
    // Opening again with the same size still empties the log.
    ASSERT_EQ(OpenAuditLog(64000), 0);
    EXPECT_EQ(AuditLogLength(), 0);
    EXPECT_EQ(AuditLogSize(), 64000);
    // Size 0 selects the default of 32768 bytes.
    ASSERT_EQ(OpenAuditLog(0), 0);
    EXPECT_EQ(AuditLogSize(), 32768);
    // With no log open each call has its own answer: a write returns 0, a start or a section
    // header -4, and a read -7.
    CloseAuditLog();
    EXPECT_EQ(AuditLog("nothing\n"), 0);
    EXPECT_EQ(StartAuditLog(0, "title"), -4);
    EXPECT_EQ(SetAuditLogSectionHeader("x"), -4);
    std::string text;
    EXPECT_EQ(GetAuditLog(&text), -7);
}

TEST_F(AuditLogTest, StartWritesBannerAndFileFailureIsReported) {
    QVTest::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // The directory "missing" is never created, so the file cannot be opened. The call reports
    // -16, yet the banner and title must still reach the log in memory.
    EXPECT_EQ(StartAuditLogToFile(0, "Trevanta Remote Agent\n", (dir.Path() + "/missing/audit.txt").c_str()), -16);
    std::string content = AuditLogContent();
    EXPECT_EQ(content.rfind("Trevanta API version=3.0.0.29\n", 0), 0u);
    EXPECT_NE(content.find("\n\nTrevanta Remote Agent\n"), std::string::npos);

    const std::string path = dir.File("audit.txt");
    ASSERT_EQ(StartAuditLogToFile(0, "Agent\n", path.c_str()), 0);
    AuditLog("to the file %d\n", 42);
    // Nothing closes or flushes the file before this read, so a record has to be in the file by
    // the time AuditLog returns.
    EXPECT_EQ(dir.Read("audit.txt"), AuditLogContent());
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The file is capped: past the cap it becomes "<path>.1" (one backup) and starts again.
TEST_F(AuditLogTest, FileIsCappedWithOneBackup) {
    QVTest::TempDir dir;
    const std::string path = dir.File("audit.txt");
    ASSERT_EQ(StartAuditLogToFile(0, nullptr, path.c_str()), 0);
    SetAuditLogFileCap(1000);
    // A record is 12 bytes, so 300 of them make 3600 bytes and pass the 1000-byte cap several
    // times.
    for (int i = 0; i < 300; ++i) AuditLog("record %04d\n", i);
    // The fixture does not reset the cap, so it is raised here before later tests write to a file.
    SetAuditLogFileCap(8LL * 1024 * 1024);
    EXPECT_LE(dir.Read("audit.txt").size(), 1000u);
    EXPECT_LE(dir.Read("audit.txt.1").size(), 1000u);
    EXPECT_NE(dir.Read("audit.txt").find("record 0299\n"), std::string::npos);
    EXPECT_EQ(dir.List(), "audit.txt audit.txt.1");
}

TEST_F(AuditLogTest, SectionsAndCopies) {
    ASSERT_EQ(SetAuditLogSectionHeader("Speed test"), 0);
    std::string header = AuditLogContent();
    EXPECT_EQ(header.rfind("\nSpeed test\nTRV", 0), 0u);
    EXPECT_NE(header.find(" run time is 0 days, 0 hours, 0 mins\nAPI version is V3.0.0.29\n"), std::string::npos);
    SetAuditLogSectionStart();
    AuditLog("a b&c\n");
    std::string section;
    // This read also latches the log: the line written next stays out of the copies below, which
    // end at the latched length.
    ASSERT_EQ(GetAuditLog(&section), 0);
    EXPECT_EQ(section, "a b&c\n");
    AuditLog("not latched\n");

    char out[64];
    int offset = static_cast<int>(header.size());
    int n = CopyFromAuditLog(out, &offset, sizeof out);
    EXPECT_STREQ(out, "a%20b%26c%0A");
    // Three plain characters and three escapes of three bytes each: 3 + 9 = 12.
    EXPECT_EQ(n, 12);
    EXPECT_EQ(offset, AuditLogLatchedLength());
    // A small output stops at max - 3 bytes, on whole escapes.
    offset = static_cast<int>(header.size());
    // The limit is 6 - 3 = 3. After "a" one byte is used, so the whole "%20" still goes in, and
    // the copy ends at 4.
    EXPECT_EQ(CopyFromAuditLog(out, &offset, 6), 4);
    EXPECT_STREQ(out, "a%20");
    EXPECT_EQ(CopyCharFromAuditLog(out, static_cast<int>(header.size()) + 1), 3);
    EXPECT_STREQ(out, "%20");
    EXPECT_EQ(CopyCharFromAuditLog(out, AuditLogLatchedLength()), 0);
    char raw[4];
    // Offsets here count from the section start, so 2 is the "b". The bytes come unescaped, and
    // raw has no room for a terminator.
    EXPECT_EQ(CopyFromAuditLogSection(raw, 2, 4), 4);
    EXPECT_EQ(std::string(raw, 4), "b&c\n");
    EXPECT_EQ(CopyFromAuditLogSection(raw, 6, 4), 0);
}

// A thread's chain takes its own text until latched; a child started through StartThread writes
// into its creator's chain.
TEST_F(AuditLogTest, ParentAndChildChains) {
    AuditLog("before any chain\n");
    NewThreadAudit();
    AuditLog("parent one\n");
    // The latch follows at once, so the expected text depends on the child having written before
    // StartThread returns.
    StartThread([](void*) { AuditLog("child\n"); }, nullptr, true, nullptr, "audit-child");
    LatchAuditContent();
    AuditLog("after latch\n");
    char out[256] = {};
    int count = 0;
    CopyFromTestAudit(0, out, &count, sizeof out - 1);
    EXPECT_EQ(std::string(out, static_cast<size_t>(count)), "parent one\nchild\n");
    // "parent " is 7 bytes long, so offset 7 with a length of 3 reads "one".
    CopyFromTestAudit(7, out, &count, 3);
    EXPECT_EQ(std::string(out, static_cast<size_t>(count)), "one");
    CloseThreadAudit();
    EXPECT_EQ(CopyFromTestAudit(0, out, &count, sizeof out), 0);
}

// A chain spanning several 4096-byte buffers reads back whole; it stops growing at its cap.
TEST_F(AuditLogTest, ChainSpansBuffersAndIsCapped) {
    ASSERT_EQ(OpenAuditLog(64000), 0);
    NewThreadAudit();
    std::string expected;
    // The lines add up to 14890 bytes, which needs four buffers of 4096.
    for (int i = 0; i < 1000; ++i) {
        std::string line = "chain line " + std::to_string(i) + "\n";
        AuditLogStr(line.c_str());
        expected += line;
    }
    std::string back(expected.size() + 10, 0);
    int count = 0;
    CopyFromTestAudit(0, back.data(), &count, static_cast<int>(back.size()));
    EXPECT_EQ(back.substr(0, static_cast<size_t>(count)), expected);
    std::string line(1000, 'c');
    for (int i = 0; i < 400; ++i) AuditLogStr(line.c_str());
    // The 100 spare bytes show that the count ends at the chain's cap and not at the size of this
    // buffer.
    std::string all(kThreadAuditCap + 100, 0);
    CopyFromTestAudit(0, all.data(), &count, static_cast<int>(all.size()));
    EXPECT_EQ(static_cast<size_t>(count), kThreadAuditCap);
}

// A thread's chain is released when the thread ends, even without CloseThreadAudit.
TEST_F(AuditLogTest, ChainReleasedAtThreadExit) {
    // A weak pointer does not keep the chain alive, so it can show whether the thread's end
    // released it.
    std::weak_ptr<AuditChain> watch;
    std::thread t([&] {
        NewThreadAudit();
        AuditLog("inside\n");
        watch = CurrentThreadAudit();
    });
    t.join();
    EXPECT_TRUE(watch.expired());
}

// Writers on many threads race re-opens, latches and readers: nothing crashes and every
// reader sees whole text (run under the thread checker too).
TEST_F(AuditLogTest, WritersRaceReopen) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([&, w] {
            NewThreadAudit();
            // The fixed limit ends a writer even if the stop flag comes late.
            for (int i = 0; !stop.load() && i < 20000; ++i) {
                AuditLog("writer %d line %d\n", w, i);
                if (i % 50 == 0) LatchAuditContent();
                char out[64];
                int count = 0;
                CopyFromTestAudit(0, out, &count, sizeof out);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            // The size changes every round, so a re-open cannot simply keep the same buffer while
            // writers use it.
            OpenAuditLog(i % 2 ? 4096 : 8192);
            std::string text;
            GetAuditLog(&text);
            char out[100];
            int offset = 0;
            CopyFromAuditLog(out, &offset, sizeof out);
            SetAuditLogSectionHeader("race");
        }
        stop.store(true);
    });
    for (std::thread& t : threads) t.join();
    EXPECT_LE(AuditLogLength(), AuditLogSize());
}

// Library threads carry their label; the registry counts them until their routine returns.
TEST(LibraryThreads, LabelRunningFlagAndRegistry) {
    std::atomic<int> running{0};
    // The thread routine is a plain function pointer, so its lambda cannot capture; what it shares
    // with the test must be static.
    static std::atomic<bool> release{false};
    static char name[16];
    release.store(false);  // a repeated run finds the last run's release
    ASSERT_EQ(StartThread(
                  [](void*) {
                      pthread_getname_np(pthread_self(), name, sizeof name);
                      while (!release.load()) std::this_thread::yield();
                  },
                  nullptr, false, &running, "trv-agent-tick"),
              1);
    EXPECT_EQ(running.load(), 1);
    // Counts the whole process, so it holds only if earlier tests left no library thread running.
    EXPECT_EQ(LiveLibraryThreads(), 1);
    EXPECT_FALSE(WaitForLibraryThreads(20));
    release.store(true);
    // Must succeed before name is read and before running goes out of scope, since the thread uses
    // both.
    EXPECT_TRUE(WaitForLibraryThreads(10000));
    EXPECT_STREQ(name, "trv-agent-tick");
    // A null routine is refused with 0 and leaves the running flag clear.
    EXPECT_EQ(StartThread(nullptr, nullptr, false, &running), 0);
    EXPECT_EQ(running.load(), 0);
}

// The tokeniser's position belongs to each thread.
TEST(LibraryThreads, TokeniserPositionPerThread) {
    char mine[] = "a,b,c";
    EXPECT_STREQ(strtok1(mine, ","), "a");
    std::thread other([] {
        char theirs[] = "x,y";
        EXPECT_STREQ(strtok1(theirs, ","), "x");
        EXPECT_STREQ(strtok1(nullptr, ","), "y");
        EXPECT_EQ(strtok1(nullptr, ","), nullptr);
    });
    other.join();
    // The other thread ran its own text to the end in between; with a shared position this call
    // would not find "b".
    EXPECT_STREQ(strtok1(nullptr, ","), "b");
}
