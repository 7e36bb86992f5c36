/*
 * Runs LinuxFile against real files, from open modes and end-of-file tracking to copying, renaming
 * and permissions. The tests prepare files and check contents through a TempDir, so LinuxFile's
 * results are compared with an independent view of the disk. Where equal contents could hide a
 * difference, they also look at inode numbers, descriptor counts or the folder listing. Tests that
 * must change a process-wide limit or the user identity do so in a forked child, which reports
 * through its exit code.
 */
#include "foundation/linux_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <dirent.h>
#include <string>

#include "support/temp_dir.h"

namespace {

using QV::LinuxFile;
using QV::QvFile;
using QV::QvString;
using QVTest::TempDir;

QvString Q(const std::string& s) { return QvString(s.c_str()); }

// Makes a single Read of at most max bytes rather than looping to the end, so each call moves the
// position and updates the end flag exactly once. A result of zero or less becomes an empty
// string.
std::string ReadAll(LinuxFile& f, int max = 1 << 16) {
    std::string out(static_cast<size_t>(max), '\0');
    int n = f.Read(out.data(), max);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// The count includes the "." and ".." entries and the descriptor opendir itself uses, so only the
// difference between two calls means anything.
int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n;
}

// Returns 0 when the path cannot be examined.
ino_t Inode(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs `body` in a child process and returns its exit code (or -1 when it died).
template <typename Body>
int InChild(Body body) {
    pid_t pid = fork();
    // _exit skips the exit handlers and the flushing of stdio buffers inherited from the parent,
    // so buffered test output is not printed twice. A gtest failure recorded in the child would
    // not reach the parent, hence the exit codes.
    if (pid == 0) _exit(body());
    int status = 0;
    // The fork result is tested first, because waitpid with -1 would wait for any child.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class LinuxFileTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its folder.
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }
    TempDir dir;
};

// Each mode on a missing and an existing file, then "XY" written at the position Open left.
TEST_F(LinuxFileTest, OpenModes) {
    struct Case {
        int mode;
        bool existing;
        bool opens;
        std::string after;  // file contents after writing "XY", "<missing>" when not there
    };
    const Case cases[] = {
        {QvFile::kModeRead, false, false, "<missing>"},
        {QvFile::kModeRead, true, true, "abcdef"},  // read only: the write goes nowhere
        {QvFile::kModeCreate, false, true, "XY"},
        {QvFile::kModeCreate, true, true, "XY"},
        {QvFile::kModeAppend, false, true, "XY"},
        {QvFile::kModeAppend, true, true, "abcdefXY"},
        {2, false, true, "XY"},  // any other mode: read/write from the start
        {2, true, true, "XYcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.existing ? " existing" : " missing"));
        const std::string name = "f" + std::to_string(c.mode) + (c.existing ? "e" : "m");
        if (c.existing) {
            ASSERT_TRUE(dir.Write(name, "abcdef"));
        }
        LinuxFile f;
        EXPECT_EQ(f.Open(Q(dir.File(name)), c.mode, false), c.opens);
        EXPECT_EQ(f.IsOpen(), c.opens);
        // A failed Open sets the end flag, whereas an object that was never opened reports false.
        EXPECT_EQ(f.IsEOF(), !c.opens);
        // The result is left unchecked because some rows expect the write to have no effect; the
        // contents read after Close decide.
        f.Write("XY", 2);
        f.Close();
        EXPECT_EQ(dir.Read(name), c.after);
    }
}

TEST_F(LinuxFileTest, ClosedObjectOperations) {
    LinuxFile f;
    char buf[4];
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.IsEOF());
    EXPECT_FALSE(f.Close());
    // Flush is the one operation here that reports success, as there is nothing to write out.
    EXPECT_TRUE(f.Flush());
    EXPECT_EQ(f.Write("a", 1), 0);
    EXPECT_EQ(f.Read(buf, 4), 0);
    EXPECT_FALSE(f.IsEOF()) << "a Read on a closed object leaves the flag";
    EXPECT_FALSE(f.Seek(0));
    EXPECT_FALSE(f.Truncate());
    // An empty name means the object's own stream. With none open the answer is -1, which cannot
    // be mistaken for an empty file.
    EXPECT_EQ(f.GetFileSize(Q("")), -1);
    EXPECT_FALSE(f.RemoveFile(Q("")));
}

TEST_F(LinuxFileTest, ReadTracksEndOfFile) {
    ASSERT_TRUE(dir.Write("r", "abc"));
    LinuxFile f;
    ASSERT_TRUE(f.Open(Q(dir.File("r")), QvFile::kModeRead, false));
    EXPECT_EQ(ReadAll(f, 2), "ab");
    EXPECT_FALSE(f.IsEOF());
    // Only one byte is left although far more is asked for. The flag still stays false, so a
    // caller looping on IsEOF meets one empty read before it stops.
    EXPECT_EQ(ReadAll(f), "c");
    EXPECT_FALSE(f.IsEOF()) << "a read that got bytes is not the end";
    EXPECT_EQ(ReadAll(f), "");
    EXPECT_TRUE(f.IsEOF());
    ASSERT_TRUE(f.Seek(1));
    EXPECT_EQ(ReadAll(f, 1), "b");
    EXPECT_FALSE(f.IsEOF());
    char c;
    EXPECT_EQ(f.Read(&c, 0), 0);
    EXPECT_TRUE(f.IsEOF()) << "a read of 0 bytes also reports the end";
    EXPECT_TRUE(f.Close());
    EXPECT_TRUE(f.IsEOF()) << "Close leaves the flag";
}

// Reading then writing on one stream needs a repositioning in between, which the file does.
TEST_F(LinuxFileTest, WriteAfterReadLandsAtTheReadPosition) {
    ASSERT_TRUE(dir.Write("rw", "abcdef"));
    LinuxFile f;
    ASSERT_TRUE(f.Open(Q(dir.File("rw")), 2, false));
    EXPECT_EQ(ReadAll(f, 2), "ab");
    // The read left the position at 2, so XY replaces cd and the position becomes 4. The next
    // read, which turns the stream from writing back to reading, therefore gets e.
    EXPECT_EQ(f.Write("XY", 2), 2);
    EXPECT_EQ(ReadAll(f, 1), "e");
    f.Close();
    EXPECT_EQ(dir.Read("rw"), "abXYef");
}

TEST_F(LinuxFileTest, OpenOnAnOpenObjectClosesTheOldStream) {
    LinuxFile f;
    ASSERT_TRUE(f.Open(Q(dir.File("a")), QvFile::kModeCreate, false));
    EXPECT_EQ(f.Write("first", 5), 5);
    // Taken while the stream on "a" is open, so the number already includes one stream of this
    // object.
    const int before = OpenDescriptors();
    ASSERT_TRUE(f.Open(Q(dir.File("b")), QvFile::kModeCreate, false));
    EXPECT_EQ(dir.Read("a"), "first") << "the old stream was flushed and closed";
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(f.Open(Q(dir.File("b")), QvFile::kModeAppend, false));
    EXPECT_EQ(OpenDescriptors(), before) << "no stream leaked";
    // A failed reopen leaves the object closed.
    EXPECT_FALSE(f.Open(Q(dir.File("missing")), QvFile::kModeRead, false));
    EXPECT_FALSE(f.IsOpen());
    // One less than before, since the stream counted there was closed and the failed Open put
    // nothing in its place.
    EXPECT_EQ(OpenDescriptors(), before - 1);
}

TEST_F(LinuxFileTest, GetFileSize) {
    ASSERT_TRUE(dir.Write("empty", ""));
    ASSERT_TRUE(dir.Write("six", "abcdef"));
    LinuxFile f;
    EXPECT_EQ(f.GetFileSize(Q(dir.File("missing"))), -1);
    EXPECT_EQ(f.GetFileSize(Q(dir.File("empty"))), 0);
    EXPECT_EQ(f.GetFileSize(Q(dir.File("six"))), 6);

    // The own stream: its size, including unflushed writes, and its position is kept.
    ASSERT_TRUE(f.Open(Q(dir.File("six")), QvFile::kModeAppend, false));
    // Six bytes in the file plus two that may still be in the stream's buffer must be reported as
    // 8.
    EXPECT_EQ(f.Write("gh", 2), 2);
    EXPECT_EQ(f.GetFileSize(Q("")), 8);
    ASSERT_TRUE(f.Seek(2));
    EXPECT_EQ(f.GetFileSize(Q("")), 8);
    // Reading cd from position 2 shows that asking for the size did not move the position.
    EXPECT_EQ(ReadAll(f, 2), "cd");
}

TEST_F(LinuxFileTest, TruncateCutsAtThePosition) {
    ASSERT_TRUE(dir.Write("t", "abcdef"));
    LinuxFile f;
    ASSERT_TRUE(f.Open(Q(dir.File("t")), 2, false));
    // The position decides the cut: at 2, "abcdef" is reduced to "ab".
    ASSERT_TRUE(f.Seek(2));
    EXPECT_TRUE(f.Truncate());
    EXPECT_EQ(f.GetFileSize(Q("")), 2);
    f.Close();
    EXPECT_EQ(dir.Read("t"), "ab");
}

TEST_F(LinuxFileTest, RemoveFile) {
    ASSERT_TRUE(dir.Write("x", "1"));
    LinuxFile f;
    EXPECT_FALSE(f.RemoveFile(Q("")));
    EXPECT_TRUE(f.RemoveFile(Q(dir.File("x"))));
    EXPECT_EQ(dir.Read("x"), "<missing>");
    EXPECT_FALSE(f.RemoveFile(Q(dir.File("x"))));
}

TEST_F(LinuxFileTest, CopyFile) {
    std::string big;
    // The letters repeat every 26 bytes, so a lost or misplaced chunk would normally shift the
    // pattern and show in the comparison.
    for (int i = 0; i < 20000; ++i) big += static_cast<char>('a' + i % 26);  // several chunks
    ASSERT_TRUE(dir.Write("src", big));
    ASSERT_TRUE(dir.Write("dst", "old"));
    LinuxFile f;
    EXPECT_TRUE(f.CopyFile(Q(dir.File("src")), Q(dir.File("dst"))));
    EXPECT_EQ(dir.Read("dst"), big);
    EXPECT_EQ(dir.Read("src"), big);

    // Puts the short text back, so the failing copy below can be seen to leave an existing
    // destination alone.
    ASSERT_TRUE(dir.Write("dst", "old"));
    EXPECT_FALSE(f.CopyFile(Q(dir.File("missing")), Q(dir.File("dst"))));
    EXPECT_EQ(dir.Read("dst"), "old");
    EXPECT_FALSE(f.CopyFile(Q(dir.File("src")), Q(dir.File("no/such/folder"))));
    EXPECT_EQ(dir.List(), "dst src") << "no temporary left behind";
}

// A copy that cannot be written completely fails and leaves the old destination in place.
TEST_F(LinuxFileTest, CopyFileFailsOnAShortWrite) {
    ASSERT_TRUE(dir.Write("src", std::string(100000, 'x')));
    ASSERT_TRUE(dir.Write("dst", "old"));
    int code = InChild([&] {
        // The default action of SIGXFSZ ends the process. With the signal ignored the write
        // returns an error instead, and CopyFile gets the chance to report it.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {10000, 10000};  // writes past 10000 bytes fail with EFBIG
        // Exit code 2 means the limit could not be set, 1 that the copy claimed success, and 0 the
        // expected failure. The limit ends with the child and does not affect later tests.
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
        LinuxFile f;
        return f.CopyFile(Q(dir.File("src")), Q(dir.File("dst"))) ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dir.Read("dst"), "old");
    EXPECT_EQ(dir.List(), "dst src");
}

TEST_F(LinuxFileTest, RenameMovesTheFileItself) {
    ASSERT_TRUE(dir.Write("from", "new"));
    ASSERT_TRUE(dir.Write("to", "old contents"));
    // Read before the rename, while the name still exists. A copy into the existing "to" or into a
    // new file would show a different inode.
    const ino_t inode = Inode(dir.File("from"));
    LinuxFile f;
    EXPECT_TRUE(f.Rename(Q(dir.File("from")), Q(dir.File("to"))));
    EXPECT_EQ(dir.Read("to"), "new");
    EXPECT_EQ(Inode(dir.File("to")), inode) << "a rename, not a copy";
    EXPECT_EQ(dir.List(), "to");

    EXPECT_FALSE(f.Rename(Q(dir.File("from")), Q(dir.File("to")))) << "source is gone now";
    EXPECT_EQ(dir.Read("to"), "new");
    EXPECT_FALSE(f.Rename(Q(""), Q(dir.File("to"))));
    EXPECT_FALSE(f.Rename(Q(dir.File("to")), Q("")));
    EXPECT_EQ(dir.List(), "to");
}

TEST_F(LinuxFileTest, RenameAcrossFileSystemsCopiesThenRemoves) {
    TempDir other("/dev/shm");
    struct stat a{}, b{};
    // The device numbers tell whether the two folders lie on different file systems. Only then can
    // a plain rename not do the job, so with equal numbers the fallback would go untested.
    if (!other.Ok() || ::stat(other.Path().c_str(), &a) != 0 || ::stat(dir.Path().c_str(), &b) != 0 ||
        a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs two file systems";
    ASSERT_TRUE(other.Write("from", "moved"));
    ASSERT_TRUE(dir.Write("to", "old"));
    LinuxFile f;
    EXPECT_TRUE(f.Rename(Q(other.File("from")), Q(dir.File("to"))));
    EXPECT_EQ(dir.Read("to"), "moved");
    // The empty listing shows that the source was removed after the copy.
    EXPECT_EQ(other.List(), "");
    EXPECT_EQ(dir.List(), "to");
}

TEST_F(LinuxFileTest, ExistsMeansReadable) {
    ASSERT_TRUE(dir.Write("here", "x"));
    LinuxFile f;
    EXPECT_TRUE(f.Exists(Q(dir.File("here"))));
    EXPECT_FALSE(f.Exists(Q(dir.File("missing"))));
    EXPECT_FALSE(f.Exists(Q("")));
    EXPECT_FALSE(f.IsOpen()) << "the probe does not touch the object's stream";
}

TEST_F(LinuxFileTest, ExistsIsFalseWithoutReadPermission) {
    ASSERT_TRUE(dir.Write("secret", "x"));
    ASSERT_TRUE(dir.Write("open", "x"));
    // Mode 0 denies reading to the owner as well, so the check also works without switching users
    // when the tests do not run as root.
    ASSERT_EQ(chmod(dir.File("secret").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.File("open").c_str(), 0644), 0);
    // The other user needs search permission on the folder to reach either file.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    // Root reads everything, so the check runs as an unprivileged user in a child.
    const bool asRoot = geteuid() == 0;
    const passwd* nobody = getpwnam("nobody");
    if (asRoot && !nobody) GTEST_SKIP() << "no unprivileged user to switch to";
    // The 0 is never switched to: root without a "nobody" entry has skipped the test by now, and
    // other users keep their identity.
    const uid_t uid = nobody ? nobody->pw_uid : 0;
    const gid_t gid = nobody ? nobody->pw_gid : 0;
    int code = InChild([&] {
        // The user id goes last, because after giving it up the process may no longer change its
        // groups. Code 3 marks a failed switch.
        if (asRoot && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) return 3;
        LinuxFile f;
        // Without this control, an unreachable folder would make the unreadable file look
        // correctly refused.
        if (!f.Exists(Q(dir.File("open")))) return 2;  // the folder is reachable
        return f.Exists(Q(dir.File("secret"))) ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
