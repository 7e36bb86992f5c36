// Install mode with a recording system (no real signals, elevation or exec): candidates, the
// stop walk over /proc (fake and real), the autostart entry, credentials from image names,
// whether the helper must be installed, and the request reaching a helper socket after the
// credentials and the login item were settled.
// test-label: threads

#include "installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "helper_client.h"
#include "image_credentials.h"
#include "login_item.h"
#include "product_processes.h"
#include "support/temp_dir.h"
#include "update_fakes.h"
#include "update_request.h"

namespace SkyletApp {
namespace {

namespace fs = std::filesystem;

// Stands in for the operating system in these tests. Signals, pkexec calls, program replacement
// and sleeps are recorded and answered at once, so a test can check what install mode would have
// done while its own process keeps running.
class RecordingSystem : public InstallerSystem {
public:
    bool Signal(pid_t pid, int signal) override {
        signals.emplace_back(pid, signal);
        return true;
    }
    // Only pkexec is intercepted, and its result is whatever the test put in pkexecStatus. Every
    // other command really runs, so a helper asked for its version is a real program giving a real
    // answer.
    int Run(const std::vector<std::string>& argv, std::string* output) override {
        if (!argv.empty() && argv[0] == "/usr/bin/pkexec") {
            elevated.push_back(argv);
            return pkexecStatus;
        }
        return RealInstallerSystem().Run(argv, output);
    }
    bool Replace(const std::string& program, const std::vector<std::string>&) override {
        replaced.push_back(program);
        return true;
    }
    // Returns immediately. Install's 30000 ms wait for the helper to end it costs the tests no
    // time and shows up only as an entry in slept.
    void Sleep(int ms) override { slept.push_back(ms); }

    std::vector<std::pair<pid_t, int>> signals;
    std::vector<std::vector<std::string>> elevated;
    std::vector<std::string> replaced;
    std::vector<int> slept;
    int pkexecStatus = 0;
};

// Keeps the account pairs in a map that tests preset and read directly. Copy gives nullopt for an
// account that was never stored, which stays distinct from one stored as an empty string.
class MemoryCredentials : public UpdateCredentials {
public:
    std::optional<std::string> Copy(const std::string& account) override {
        auto it = values.find(account);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    bool Store(const std::string& account, const std::string& value) override {
        values[account] = value;
        return true;
    }
    std::map<std::string, std::string> values;
};

// A helper stand-in: a SOCK_SEQPACKET listener that records one request packet, checks what
// was on disk when it arrived, and replies.
class HelperSocket {
public:
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns. The thread serves one connection and then ends. onRequest runs
    // on that thread, so whatever it captures by reference must outlive this object.
    explicit HelperSocket(std::string path, std::function<void()> onRequest = {}) : path_(std::move(path)) {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 4) == 0;
        thread_ = std::thread([this, onRequest] {
            int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) return;
            char buf[TamselHelper::kMaxPacketBytes];
            // SOCK_SEQPACKET keeps message boundaries, so one recv takes one whole request and no
            // loop is needed to gather pieces.
            ssize_t n = recv(conn, buf, sizeof buf, 0);
            if (n > 0) packet_.assign(buf, static_cast<size_t>(n));
            // Runs after the request arrived but before the reply goes out. The client is still
            // waiting for its answer, so the callback sees the disk as it was when the request was
            // sent.
            if (onRequest) onRequest();
            std::string const reply = TamselHelper::EncodeReply();
            // MSG_NOSIGNAL turns a client that already hung up into a failed send; without it
            // SIGPIPE would end the whole test program.
            send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(conn);
        });
    }
    ~HelperSocket() {
        // Shutting down the listener wakes a thread still blocked in accept4, which then returns
        // an error and lets the join finish. The descriptor is closed only after the join, so the
        // thread can't use a number that was already given to another file.
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    bool Ok() const { return ok_; }
    // Ends the listening and joins the thread before touching packet_, so the read can't race with
    // the write. An accepted connection has its own descriptor and is still served to its end. If
    // no client came, packet_ is empty and that is what gets decoded. No further client is served
    // after this call.
    std::optional<TamselHelper::UpdateRequest> Request() {
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        std::string why;
        return TamselHelper::DecodeRequest(packet_, why);
    }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::string packet_;
};

// Puts every path the installer works with below one temporary folder, and gives each test fresh
// recording objects. By default the installed helper equals the bundled one, so a test that wants
// elevation has to change the config or the files.
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        install_ = dir_.File("opt");
        fs::create_directories(install_);
        fs::create_directories(dir_.File("sys/block"));
        // The downloaded bundle, with the helper program inside.
        bundle_ = dir_.File("com.tamsel.tamselwifi.AbCdEf/Tamsel Skylet.app");
        fs::create_directories(bundle_ + "/libexec");
        fs::copy_file(PATCHLING_PROGRAM, bundle_ + "/libexec/patchling");
        // An installed helper identical to the bundled one: no elevation needed.
        helper_ = dir_.File("installed-helper");
        fs::copy_file(PATCHLING_PROGRAM, helper_);
    }
    // Returns a new value on each call. Tests that need another helper or process root change
    // their copy before building the Installer from it.
    Installer::Config Config() {
        Installer::Config c;
        c.installDir = install_;
        c.installedHelper = helper_;
        c.socketPath = dir_.File("helper.sock");
        c.dataDir = dir_.File("home/.local/share/Tamsel/Tamsel Skylet");
        c.autostartDir = dir_.File("autostart");
        c.sysBlockRoot = dir_.File("sys/block");
        c.requestTimeoutMs = 3000;
        return c;
    }
    // Creates a bundle with a harmless program in it. Call it once per name in a test, because
    // copy_file refuses to overwrite an existing file.
    void MakeInstalled(const std::string& name) {
        fs::create_directories(install_ + "/" + name + "/bin");
        std::string const program = install_ + "/" + name + "/bin/tamsel-skylet";
        fs::copy_file("/bin/true", program);
    }
    // Copies the layout of /sys/block, where a loop device names its image in loop/backing_file.
    // The line end is part of the imitation, so the reader has to strip it.
    void AddLoop(const std::string& device, const std::string& backing) {
        fs::create_directories(dir_.File("sys/block/" + device + "/loop"));
        ASSERT_TRUE(dir_.Write("sys/block/" + device + "/loop/backing_file", backing + "\n"));
    }

    QVTest::TempDir dir_;
    std::string install_, bundle_, helper_;
    FakeBridge bridge_;
    MemorySettings settings_;
    MemoryCredentials credentials_;
    RecordingSystem system_;
};

// Base64 of UTF-16LE text, as the image names carry it.
std::string Utf16Base64(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Packs three bytes into 24 bits and emits them as four 6-bit characters, highest first. For
    // "anna", 61 00 6E becomes "YQBu" and 00 6E 00 becomes "AG4A".
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int k = 3; k >= 0; --k) out.push_back(kAlphabet[(v >> (6 * k)) & 63]);
    }
    // One or two bytes are left over. Two give three characters and one "=", as 61 00 gives
    // "YQA="; one gives two characters and "==".
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

TEST(InstallerImageNames, CredentialsFromNames) {
    std::string const user = Utf16Base64("anna");
    std::string const pass = Utf16Base64("s3cret");
    // The cases vary one thing at a time: the product prefix, the extension, credentials in a
    // folder name instead of the file name, a foreign prefix, no credentials at all, and a user
    // part that isn't Base64.
    struct Case {
        std::string path;
        std::optional<std::string> user;
    } const cases[] = {
        {"/home/u/Downloads/Quillet_" + user + "_" + pass + ".dmg", "anna"},
        {"/media/Tamsel Skylet_" + user + "_" + pass + ".img", "anna"},
        {"/media/Tamsel Wi-Fi_" + user + "_" + pass + "/x.img", "anna"},
        {"/media/Other_" + user + "_" + pass + ".img", std::nullopt},
        {"/media/Quillet.img", std::nullopt},
        {"/media/Quillet_!!!_" + pass + ".img", std::nullopt},
    };
    for (auto const& c : cases) {
        auto const found = CredentialsFromImagePath(c.path);
        // An ASSERT, because the lines below dereference c.user, which is only valid when both
        // sides agree that there is a value.
        ASSERT_EQ(found.has_value(), c.user.has_value()) << c.path;
        if (found) {
            EXPECT_EQ(found->user, *c.user);
            EXPECT_EQ(found->password, "s3cret");
        }
    }
    EXPECT_EQ(DecodeUtf16Base64(Utf16Base64("caf") + ""), "caf");
    // Decodes to the bytes 00 D8, which is the unit D800 in little-endian order: the first half of
    // a pair with nothing after it.
    EXPECT_EQ(DecodeUtf16Base64("ANg="), std::nullopt);      // unpaired surrogate
    EXPECT_EQ(DecodeUtf16Base64("YQ"), std::nullopt);        // odd byte count
}

TEST_F(InstallerTest, Candidates) {
    Installer installer(Config(), bridge_, settings_, credentials_, system_);
    // Comparing whole vectors fixes the order too, and the order matters: Install tries the plain
    // name before the numbered ones.
    EXPECT_EQ(installer.Candidates(),
              (std::vector<std::string>{install_ + "/Tamsel Skylet.app", install_ + "/Tamsel Skylet2.app",
                                        install_ + "/Tamsel Skylet3.app", install_ + "/Tamsel Skylet4.app"}));
}

// The walk finds same-user family processes only, never this one; the stop signals exactly those.
TEST_F(InstallerTest, StopWalk) {
    // Writes the two files that describe a process. The Uid line holds the real, effective, saved
    // and filesystem ids; only the first two get the given uid, so a reader that took one of the
    // last two would see 0.
    auto proc = [&](int pid, const std::string& comm, int uid) {
        std::string const base = "proc/" + std::to_string(pid);
        fs::create_directories(dir_.File(base));
        ASSERT_TRUE(dir_.Write(base + "/comm", comm + "\n"));
        ASSERT_TRUE(dir_.Write(base + "/status", "Name:\t" + comm + "\nUid:\t" + std::to_string(uid) + "\t" +
                                                     std::to_string(uid) + "\t0\t0\n"));
    };
    uid_t const me = getuid();
    proc(100, "tamsel-skylet", me);
    proc(101, "Quillet!", me);
    // Processes 102 to 104 each miss on a single point: 102 on the user, 103 on the name, 104 on
    // being the pid passed in as this process.
    proc(102, "tamsel-skylet", me + 1);
    proc(103, "bash", me);
    proc(104, "tamsel-skylet", me);  // this process
    // The real /proc also has entries that aren't process numbers, and the walk must pass over
    // them.
    fs::create_directories(dir_.File("proc/self"));
    Installer::Config c = Config();
    c.procRoot = dir_.File("proc");
    Installer installer(c, bridge_, settings_, credentials_, system_);
    installer.StopOtherCopies(104);
    EXPECT_EQ(system_.signals, (std::vector<std::pair<pid_t, int>>{{100, SIGTERM}, {101, SIGTERM}}));
    EXPECT_TRUE(bridge_.Logged("Sending SIGTERM to 101: Quillet!"));
}

// On the real /proc: a child of this user named like the program is found; one of another user
// is not.
TEST_F(InstallerTest, StopWalkOnRealProcesses) {
    std::string const program = dir_.File("tamsel-skylet");
    // The kernel takes a process's comm from the name of the executed file, not from argv[0], so
    // sleep has to be copied under the product's name.
    fs::copy_file("/bin/sleep", program);
    // The child running as another user needs search permission on this folder to execute the
    // program in it.
    chmod(dir_.Path().c_str(), 0755);
    auto spawn = [&](uid_t uid) {
        pid_t pid = fork();
        if (pid == 0) {
            // The group must change first: once setuid has given up root, setgid would be refused.
            // On failure _exit leaves without running the exit handlers inherited from the test
            // program.
            if (uid != getuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(1);
            execl(program.c_str(), "tamsel-skylet", "30", nullptr);
            _exit(127);
        }
        return pid;
    };
    pid_t const mine = spawn(getuid());
    // Only root can start a child as someone else. Otherwise the pid stays -1, which matches no
    // process, and the check on sawOther passes trivially.
    pid_t const other = getuid() == 0 ? spawn(65534) : -1;
    std::vector<ProductProcess> found;
    // Until its exec succeeds, the child still carries the test program's name. The loop therefore
    // repeats the walk for up to 200 times 10 ms, about two seconds. It only searches, so no real
    // process gets a signal.
    for (int i = 0; i < 200; ++i) {
        found = FindProductProcesses("/proc", getuid(), getpid());
        bool seen = false;
        for (auto const& p : found) seen = seen || p.pid == mine;
        if (seen) break;
        usleep(10000);
    }
    bool sawMine = false;
    bool sawOther = false;
    for (auto const& p : found) {
        sawMine = sawMine || p.pid == mine;
        sawOther = sawOther || p.pid == other;
    }
    EXPECT_TRUE(sawMine);
    EXPECT_FALSE(sawOther);
    for (pid_t pid : {mine, other}) {
        // The guard is essential: kill with pid -1 would signal every process this user is allowed
        // to signal, the test run included.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

// The autostart entry replaces the family's old entries and names the given program; with
// launch-at-login off none is written; the flag is stored when absent.
TEST_F(InstallerTest, AutostartEntry) {
    fs::create_directories(dir_.File("autostart"));
    // The file name says nothing about the product, so the entry has to be recognised by its Exec
    // line, and regardless of case. The editor's entry is the control that must survive.
    ASSERT_TRUE(dir_.Write("autostart/old.desktop", "[Desktop Entry]\nExec=/opt/QUILLET/run\n"));
    ASSERT_TRUE(dir_.Write("autostart/editor.desktop", "[Desktop Entry]\nExec=/usr/bin/editor\n"));
    Installer installer(Config(), bridge_, settings_, credentials_, system_);
    installer.SetLoginLaunch(install_ + "/Tamsel Skylet.app");
    EXPECT_EQ(dir_.Read("autostart/old.desktop"), "<missing>");
    EXPECT_EQ(dir_.Read("autostart/editor.desktop"), "[Desktop Entry]\nExec=/usr/bin/editor\n");
    std::string const entry = dir_.Read("autostart/tamsel-skylet.desktop");
    EXPECT_NE(entry.find("Exec=\"" + install_ + "/Tamsel Skylet.app/bin/tamsel-skylet\"\n"), std::string::npos) << entry;
    // The fallback passed here is false, so a true result proves that the flag was really stored.
    EXPECT_TRUE(settings_.Flag("LaunchAtLogin", false));

    settings_.SetFlag("LaunchAtLogin", false);
    installer.SetLoginLaunch(install_ + "/Tamsel Skylet.app");
    EXPECT_EQ(dir_.Read("autostart/tamsel-skylet.desktop"), "<missing>");
    // Both the quote and the dollar sign end up behind two backslashes: the quoting of Exec
    // arguments adds one, and the general string escaping of desktop files doubles it.
    EXPECT_EQ(DesktopExecQuote("/a b/c\"d$"), "\"/a b/c\\\\\"d\\\\$\"");
}

// Credentials of a mounted image are stored only into an empty pair.
TEST_F(InstallerTest, ImportUserFromMount) {
    // The first device carries no credentials, so the import has to go on to the second one to
    // find them.
    AddLoop("loop0", "/home/u/disk.img");
    AddLoop("loop1", "/home/u/Downloads/Quillet_" + Utf16Base64("anna") + "_" + Utf16Base64("pw") + ".dmg");
    Installer installer(Config(), bridge_, settings_, credentials_, system_);
    installer.ImportUserFromMount();
    EXPECT_EQ(credentials_.values["Username"], "anna");
    EXPECT_EQ(credentials_.values["Password"], "pw");
    // The image still offers anna, but a filled pair must win, so bob has to remain.
    credentials_.values = {{"Username", "bob"}, {"Password", "x"}};
    installer.ImportUserFromMount();
    EXPECT_EQ(credentials_.values["Username"], "bob");
}

// The helper is installed when missing, of another version, or other bytes; not when equal.
TEST_F(InstallerTest, NeedToInstallHelper) {
    std::string const bundled = bundle_ + "/libexec/patchling";
    EXPECT_FALSE(NeedToInstallHelper(helper_, bundled, system_));
    EXPECT_TRUE(NeedToInstallHelper(dir_.File("missing"), bundled, system_));
    std::string const other = dir_.File("other-version");
    fs::copy_file(FAKE_SKYLET_APP, other);  // answers --version with an error
    EXPECT_TRUE(NeedToInstallHelper(other, bundled, system_));
    std::string const patched = dir_.File("patched");
    fs::copy_file(PATCHLING_PROGRAM, patched);
    {
        int fd = open(patched.c_str(), O_WRONLY | O_APPEND);
        // One extra byte at the end leaves the program runnable with the same version answer, so
        // only comparing the contents can tell the two apart.
        ASSERT_EQ(write(fd, "x", 1), 1);
        // Must be closed before the check, because Linux refuses to execute a file that is open
        // for writing.
        close(fd);
    }
    EXPECT_TRUE(NeedToInstallHelper(patched, bundled, system_));
}

// An update: the login item (naming the installed program) is written before the request
// arrives; the request names this bundle, the data folder, the install folder and this pid;
// then install mode waits for the helper to end it.
TEST_F(InstallerTest, UpdateSendsTheRequestAfterSettlingTheUser) {
    MakeInstalled("Tamsel Skylet.app");
    std::string entryAtRequest;
    HelperSocket helper(dir_.File("helper.sock"), [&] { entryAtRequest = dir_.Read("autostart/tamsel-skylet.desktop"); });
    ASSERT_TRUE(helper.Ok());
    Installer installer(Config(), bridge_, settings_, credentials_, system_);
    EXPECT_EQ(installer.Install(bundle_, 4242), Installer::Outcome::Handed);
    // Request joins the helper's thread, and only after that may entryAtRequest be read here,
    // since the callback writes it on that thread.
    auto const request = helper.Request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->operation, "update");
    EXPECT_EQ(request->updatePath, bundle_);
    EXPECT_EQ(request->dataDir, dir_.File("home/.local/share/Tamsel/Tamsel Skylet"));
    EXPECT_EQ(request->installDir, install_);
    EXPECT_EQ(request->installFileName, "Tamsel Skylet.app");
    EXPECT_EQ(request->appPID, "4242");
    EXPECT_NE(entryAtRequest.find(install_ + "/Tamsel Skylet.app/bin/tamsel-skylet"), std::string::npos) << entryAtRequest;
    // The downloaded bundle lies in a folder with this word in its name. A match would mean that
    // login starts the temporary copy instead of the installed one.
    EXPECT_EQ(entryAtRequest.find("tamselwifi"), std::string::npos);
    EXPECT_TRUE(system_.elevated.empty());
    EXPECT_EQ(system_.slept, std::vector<int>{30000});
}

// A missing or outdated helper is installed through pkexec first; a refusal fails the candidate.
TEST_F(InstallerTest, HelperInstalledThroughPkexec) {
    MakeInstalled("Tamsel Skylet.app");
    Installer::Config c = Config();
    c.installedHelper = dir_.File("missing");
    system_.pkexecStatus = 126;
    Installer installer(c, bridge_, settings_, credentials_, system_);
    // Calls the step for a single candidate directly, so exactly one elevation is expected;
    // Install would go through the candidates.
    EXPECT_FALSE(installer.UpdateAppWithHelper(bundle_, 1));
    ASSERT_EQ(system_.elevated.size(), 1u);
    // The program to elevate is the bundled helper, which installs itself; the installed path
    // can't be used because nothing exists there.
    EXPECT_EQ(system_.elevated[0],
              (std::vector<std::string>{"/usr/bin/pkexec", bundle_ + "/libexec/patchling", "--install"}));
}

// Run from the installed bundle: no request, the user's settings still handled.
TEST_F(InstallerTest, RunningFromTheInstalledBundle) {
    MakeInstalled("Tamsel Skylet.app");
    Installer installer(Config(), bridge_, settings_, credentials_, system_);
    // No helper socket is listening in this test, and the outcome must still be NotAnUpdate rather
    // than Failed.
    EXPECT_EQ(installer.Install(install_ + "/Tamsel Skylet.app", 1), Installer::Outcome::NotAnUpdate);
    EXPECT_TRUE(bridge_.Logged("install - This is a software update: 0"));
    EXPECT_NE(dir_.Read("autostart/tamsel-skylet.desktop"), "<missing>");
}

// Only the second candidate exists: the first pass fails with nothing to relaunch, the second
// sends the request for "Tamsel Skylet.app"; with the helper unreachable every pass fails.
TEST_F(InstallerTest, SecondCandidateAndNoHelper) {
    MakeInstalled("Tamsel Skylet2.app");
    {
        HelperSocket helper(dir_.File("helper.sock"));
        Installer installer(Config(), bridge_, settings_, credentials_, system_);
        EXPECT_EQ(installer.Install(bundle_, 7), Installer::Outcome::Handed);
        auto const request = helper.Request();
        ASSERT_TRUE(request);
        // Although only "Tamsel Skylet2.app" exists, the request carries the plain name, so the
        // update goes to the standard place.
        EXPECT_EQ(request->installFileName, "Tamsel Skylet.app");
        EXPECT_TRUE(system_.replaced.empty());
        EXPECT_TRUE(bridge_.Logged("install - Failed to install Tamsel to: " + install_ + "/Tamsel Skylet.app"));
    }
    unlink(dir_.File("helper.sock").c_str());
    // Drops the messages of the first run, so the log check at the end can only match what the
    // second run wrote.
    bridge_.Clear();
    Installer installer(Config(), bridge_, settings_, credentials_, system_);
    EXPECT_EQ(installer.Install(bundle_, 7), Installer::Outcome::Failed);
    EXPECT_TRUE(bridge_.Logged("install - Exiting, no install succeeded!"));
}

}  // namespace
}  // namespace SkyletApp
