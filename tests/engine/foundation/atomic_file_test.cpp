// test-label: threads
#include "foundation/atomic_file.h"
#include "foundation/linux_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

using QV::AtomicFileWriter;
using QV::WriteFileAtomically;
using QVTest::TempDir;

QVRESULT WriteString(const std::string& path, const std::string& data) {
    return WriteFileAtomically(path.c_str(), data.data(), data.size());
}

mode_t ModeOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }
    TempDir dir;
};

TEST_F(AtomicFileTest, WritesNewAndReplacesExistingFiles) {
    EXPECT_EQ(WriteString(dir.File("data"), "first"), QV::QV_OK);
    EXPECT_EQ(dir.Read("data"), "first");
    EXPECT_EQ(WriteString(dir.File("data"), "second, longer"), QV::QV_OK);
    EXPECT_EQ(dir.Read("data"), "second, longer");
    EXPECT_EQ(WriteString(dir.File("data"), ""), QV::QV_OK);
    EXPECT_EQ(dir.Read("data"), "");
    EXPECT_EQ(dir.List(), "data") << "no temporary left behind";
}

// A reader that opened the old file keeps reading the whole old version.
TEST_F(AtomicFileTest, ReplacementNeverShowsAPartialFile) {
    ASSERT_EQ(WriteString(dir.File("data"), "old version"), QV::QV_OK);
    int fd = ::open(dir.File("data").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(WriteString(dir.File("data"), std::string(50000, 'n')), QV::QV_OK);
    char buf[64] = {};
    EXPECT_EQ(std::string(buf, static_cast<size_t>(::read(fd, buf, sizeof buf))), "old version");
    ::close(fd);
    EXPECT_EQ(dir.Read("data"), std::string(50000, 'n'));
}

// The engine's files are private whatever the umask: made 0600 by the atomic writer and by a
// LinuxFile opened for writing (the logs and the usage-event queue); a replaced file keeps
// its owner's bits and loses access by others.
TEST_F(AtomicFileTest, FilesArePrivateWhateverTheUmask) {
    for (mode_t const mask : {mode_t{022}, mode_t{0}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const mode_t saved = ::umask(mask);
        const std::string tag = std::to_string(mask);
        EXPECT_EQ(WriteString(dir.File("fresh" + tag), "x"), QV::QV_OK);
        EXPECT_EQ(ModeOf(dir.File("fresh" + tag)), 0600u);

        QV::LinuxFile log;
        EXPECT_TRUE(log.Open(QV::QvString(dir.File("log" + tag).c_str()), QV::QvFile::kModeAppend, false));
        log.Close();
        EXPECT_EQ(ModeOf(dir.File("log" + tag)), 0600u);

        ASSERT_TRUE(dir.Write("shared" + tag, "x"));
        ASSERT_EQ(::chmod(dir.File("shared" + tag).c_str(), 0644), 0);
        EXPECT_EQ(WriteString(dir.File("shared" + tag), "y"), QV::QV_OK);
        EXPECT_EQ(ModeOf(dir.File("shared" + tag)), 0600u);

        ASSERT_TRUE(dir.Write("readonly" + tag, "x"));
        ASSERT_EQ(::chmod(dir.File("readonly" + tag).c_str(), 0400), 0);
        EXPECT_EQ(WriteString(dir.File("readonly" + tag), "y"), QV::QV_OK);
        EXPECT_EQ(ModeOf(dir.File("readonly" + tag)), 0400u);
        ::umask(saved);
    }
}

TEST_F(AtomicFileTest, FailuresLeaveTheTargetAndNoTemporary) {
    ASSERT_TRUE(dir.Write("keep", "kept"));
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
    struct Case {
        std::string path;
        QVRESULT expected;
    };
    const Case cases[] = {
        {"", QV::QV_FILE_E_BAD_PATH},
        {dir.File("keep") + "/", QV::QV_FILE_E_BAD_PATH},
        {dir.File("no/such/folder/file"), QV::QV_FILE_E_CREATE},
        {dir.File("folder"), QV::QV_FILE_E_RENAME},  // a folder is never replaced
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteString(c.path, "new"), c.expected) << c.path;
    }
    EXPECT_EQ(WriteFileAtomically(nullptr, "x", 1), QV::QV_FILE_E_BAD_PATH);
    EXPECT_EQ(dir.Read("keep"), "kept");
    EXPECT_EQ(dir.List(), "folder keep");
}

TEST_F(AtomicFileTest, ShortWriteFailsAndKeepsTheOldFile) {
    ASSERT_TRUE(dir.Write("data", "old"));
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};  // writes past 4096 bytes fail with EFBIG
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(100);
        std::string big(100000, 'x');
        _exit(static_cast<int>(WriteFileAtomically(dir.File("data").c_str(), big.data(), big.size()) & 0xFF));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(QV::QV_FILE_E_WRITE & 0xFF));
    EXPECT_EQ(dir.Read("data"), "old");
    EXPECT_EQ(dir.List(), "data");
}

TEST_F(AtomicFileTest, WriterInPiecesCommitsOrLeavesNothing) {
    const std::string target = dir.File("pieces");
    {
        AtomicFileWriter w;
        EXPECT_EQ(w.Write("x", 1), QV::QV_FILE_E_STATE) << "not begun";
        EXPECT_EQ(w.Commit(), QV::QV_FILE_E_STATE);
        ASSERT_EQ(w.Begin(target.c_str()), QV::QV_OK);
        EXPECT_EQ(w.Write("ab", 2), QV::QV_OK);
        EXPECT_EQ(w.Write("cd", 2), QV::QV_OK);
        EXPECT_EQ(dir.Read("pieces"), "<missing>") << "nothing visible before Commit";
        EXPECT_EQ(w.Commit(), QV::QV_OK);
        EXPECT_EQ(w.Commit(), QV::QV_FILE_E_STATE) << "already done";
    }
    EXPECT_EQ(dir.Read("pieces"), "abcd");
    {
        AtomicFileWriter w;
        ASSERT_EQ(w.Begin(target.c_str()), QV::QV_OK);
        EXPECT_EQ(w.Write("zz", 2), QV::QV_OK);
    }  // dropped without Commit
    EXPECT_EQ(dir.Read("pieces"), "abcd");
    EXPECT_EQ(dir.List(), "pieces");
}

// Writers racing on one path: the result is always one writer's complete version.
TEST_F(AtomicFileTest, ConcurrentWritersLeaveOneCompleteVersion) {
    const std::string target = dir.File("shared");
    constexpr size_t kSize = 64 * 1024;
    std::vector<std::thread> writers;
    for (char letter = 'a'; letter < 'e'; ++letter) {
        writers.emplace_back([&, letter] {
            const std::string data(kSize, letter);
            for (int i = 0; i < 10; ++i) EXPECT_EQ(WriteString(target, data), QV::QV_OK);
        });
    }
    for (auto& t : writers) t.join();
    const std::string result = dir.Read("shared");
    ASSERT_EQ(result.size(), kSize);
    EXPECT_EQ(result, std::string(kSize, result[0]));
    EXPECT_EQ(dir.List(), "shared");
}

// A pid that no process holds now: a child that has ended and been reaped.
pid_t EndedPid() {
    pid_t const child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Only a dead process's temporaries go: a live process's (this one's, init's) stay, and so does
// anything not named like a temporary or not a regular file.
TEST_F(AtomicFileTest, StaleTemporariesOfEndedProcessesAreRemoved) {
    std::string const dead = std::to_string(EndedPid());
    std::string const self = std::to_string(::getpid());
    struct Entry {
        std::string name;
        bool removed;
    } const entries[] = {
        {".config.xml.tmp." + dead + ".0", true},
        {".nur.xml.tmp." + dead + ".17", true},
        {".a.b.tmp." + dead + ".3", true},
        {".config.xml.tmp." + self + ".0", false},  // this process may be about to rename it
        {".config.xml.tmp.1.0", false},             // init lives
        {"config.xml.tmp." + dead + ".0", false},   // no leading dot
        {".config.xml.tmp." + dead, false},         // no counter
        {".config.xml.tmp." + dead + ".x", false},
        {".config.xml.tmq." + dead + ".0", false},
        {".tmp." + dead + ".0", false},
        {"config.xml", false},
    };
    for (auto const& e : entries) ASSERT_TRUE(dir.Write(e.name, "x")) << e.name;
    std::string const folderLike = ".dir.tmp." + dead + ".1";
    ASSERT_EQ(::mkdir(dir.File(folderLike).c_str(), 0700), 0);

    EXPECT_EQ(QV::RemoveStaleTemporaries(dir.Path()), 3);
    for (auto const& e : entries) EXPECT_EQ(dir.Read(e.name, "<gone>") == "<gone>", e.removed) << e.name;
    struct stat st{};
    EXPECT_EQ(::lstat(dir.File(folderLike).c_str(), &st), 0) << "a folder is not a temporary";
    EXPECT_EQ(QV::RemoveStaleTemporaries(dir.File("missing")), 0);
}

// Seen from a process without root, a live process of another user answers EPERM, not ESRCH:
// its temporary stays, while a dead process's goes. (Run as root, the sweep can signal any
// process, so the rule is only tested from a child that has given root up.)
TEST_F(AtomicFileTest, AnotherUsersLiveProcessKeepsItsTemporary) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user (pid 1 covers it otherwise)";
    constexpr uid_t kNobody = 65534;
    std::string const live = ".config.xml.tmp." + std::to_string(::getpid()) + ".0";
    std::string const dead = ".config.xml.tmp." + std::to_string(EndedPid()) + ".0";
    ASSERT_TRUE(dir.Write(live, "x"));
    ASSERT_TRUE(dir.Write(dead, "x"));
    ASSERT_EQ(::chown(dir.Path().c_str(), kNobody, kNobody), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The folder is entered as root: its parents need not be open to nobody.
        if (::chdir(dir.Path().c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
            ::setuid(kNobody) != 0) {
            ::_exit(100);
        }
        ::_exit(QV::RemoveStaleTemporaries("."));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(dir.Read(live, "<gone>"), "x") << "the temporary of a live process of another user was removed";
    EXPECT_EQ(dir.Read(dead, "<gone>"), "<gone>");
}

}  // namespace
