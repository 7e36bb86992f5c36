// test-label: threads
#include "foundation/background_file_writes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/atomic_file.h"
#include "foundation/linux_file.h"
#include "foundation/whole_file_read.h"
#include "support/temp_dir.h"

namespace {

using QVTest::TempDir;

// A step hook that holds the writer at the rename of one path until the test lets it go, and
// counts the temporaries made for another.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    std::string holdPath;  // the rename of this path waits while `held`
    bool held = false;
    bool reached = false;
    std::string countPath;
    int temporaries = 0;
};
Gate g_gate;

void GateHook(const char* step, const char* path) {
    std::unique_lock<std::mutex> lock(g_gate.mu);
    if (std::strcmp(step, "create-temp") == 0 && g_gate.countPath == path) ++g_gate.temporaries;
    if (std::strcmp(step, "rename-over") == 0 && g_gate.held && g_gate.holdPath == path) {
        g_gate.reached = true;
        g_gate.cv.notify_all();
        // The test lets go at the latest in its TearDown; a hold that outlasts that would keep the
        // writer, and the program's end with it, waiting for good.
        if (!g_gate.cv.wait_for(lock, std::chrono::seconds(30), [] { return !g_gate.held; })) {
            ADD_FAILURE() << "the writer was held at the rename of " << path << " 30 s";
        }
    }
}

class BackgroundFileWritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        QV::SetFileStepHook(&GateHook);
    }
    void TearDown() override {
        Release();
        QV::FlushBackgroundWrites();
        QV::SetFileStepHook(nullptr);
        std::lock_guard<std::mutex> lock(g_gate.mu);
        g_gate.holdPath.clear();
        g_gate.reached = false;
        g_gate.countPath.clear();
        g_gate.temporaries = 0;
    }
    // Holds the writer at the rename of `path` and waits until it is there.
    void HoldAt(std::string const& path, std::string const& bytes) {
        {
            std::lock_guard<std::mutex> lock(g_gate.mu);
            g_gate.holdPath = path;
            g_gate.held = true;
            g_gate.reached = false;
        }
        QV::WriteFileInBackground(path, bytes);
        std::unique_lock<std::mutex> lock(g_gate.mu);
        if (!g_gate.cv.wait_for(lock, std::chrono::seconds(30), [] { return g_gate.reached; })) {
            ADD_FAILURE() << "the writer never reached the rename of " << path;
        }
    }
    void Release() {
        std::lock_guard<std::mutex> lock(g_gate.mu);
        g_gate.held = false;
        g_gate.cv.notify_all();
    }
    static std::string ReadWhole(std::string const& path) {
        std::string out;
        return QV::ReadWholeFile(path.c_str(), 1 << 20, out) == QV::WholeFileRead::Ok ? out : "<missing>";
    }
    TempDir dir;
};

// Every way of reading the file in this process sees the newest bytes handed over, whether the
// write is queued, under way or done.
TEST_F(BackgroundFileWritesTest, ReadersSeeTheNewestBytesHandedOver) {
    std::string const path = dir.File("env.xml");
    ASSERT_TRUE(dir.Write("env.xml", "old"));
    HoldAt(path, "first");
    QV::WriteFileInBackground(path, "second");  // queued behind the one under way

    std::string pending;
    ASSERT_TRUE(QV::PendingFileContent(path, pending));
    EXPECT_EQ(pending, "second");
    EXPECT_EQ(dir.Read("env.xml"), "old");  // nothing renamed yet

    std::string seen;
    std::thread reader([&] { seen = ReadWhole(path); });
    Release();
    reader.join();
    EXPECT_EQ(seen, "second");
    EXPECT_FALSE(QV::PendingFileContent(path, pending));

    QV::WriteFileInBackground(path, "third");
    QV::LinuxFile file;
    ASSERT_TRUE(file.Open(path.c_str(), QV::QvFile::kModeRead, false));
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "third");
}

// A synchronous rewrite made while an older one is queued or under way is the one that stays.
TEST_F(BackgroundFileWritesTest, ALaterSynchronousWriteIsNotOverwritten) {
    std::string const path = dir.File("nur.xml");
    HoldAt(path, "queued-1");
    QV::WriteFileInBackground(path, "queued-2");
    // Were it not to wait for the queued writes of its path, they would land over it.
    std::thread writer([&] { EXPECT_EQ(QV::WriteFileAtomically(path.c_str(), "sync", 4), QV::QV_OK); });
    Release();
    writer.join();
    QV::FlushBackgroundWrites();
    EXPECT_EQ(dir.Read("nur.xml"), "sync");
}

// A burst of rewrites of one path while the writer is busy costs one write: the newest.
TEST_F(BackgroundFileWritesTest, ABurstOfRewritesIsWrittenOnce) {
    std::string const busy = dir.File("busy.dat");
    std::string const path = dir.File("ratings.dat");
    {
        std::lock_guard<std::mutex> lock(g_gate.mu);
        g_gate.countPath = path;
    }
    HoldAt(busy, "x");
    for (int i = 0; i < 100; ++i) QV::WriteFileInBackground(path, "v" + std::to_string(i));
    Release();
    QV::FlushBackgroundWrites();
    EXPECT_EQ(dir.Read("ratings.dat"), "v99");
    std::lock_guard<std::mutex> lock(g_gate.mu);
    EXPECT_EQ(g_gate.temporaries, 1);
}

// A write that cannot land (its folder is gone) is dropped: nothing stays pending, a flush
// returns, and a reader sees the disk as it is.
TEST_F(BackgroundFileWritesTest, AFailedWriteIsDropped) {
    std::string const path = dir.File("missing-folder/env.xml");
    QV::WriteFileInBackground(path, "lost");
    QV::FlushBackgroundWrites();
    std::string pending;
    EXPECT_FALSE(QV::PendingFileContent(path, pending));
    EXPECT_EQ(ReadWhole(path), "<missing>");
}

}  // namespace
