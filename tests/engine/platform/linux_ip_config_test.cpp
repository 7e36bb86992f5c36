// test-label: threads
// IP configuration and change notifications inside network namespaces the test creates (a veth
// pair with an address and a default route); skipped where namespaces are not permitted. Name
// lookups use numeric addresses and "localhost" from /etc/hosts only.

#include "platform/linux_ip_config.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/linux_gateway_monitor.h"
#include "platform/linux_wifi_card_adapter.h"
#include "platform/linux_wifi_listener.h"
#include "platform/simulated_wifi_backend.h"
#include "platform/wifi_utils.h"

// Checks address, mask, gateway and DNS reading, local name lookup, and the order of change
// notifications, against real kernel state. A test that needs a network moves its own thread into
// an empty namespace and shapes it by running the ip tool as child processes, which start in that
// same namespace. The objects under test are built on that thread after the move, while their
// Wi-Fi side comes from a simulated world given as text. The last test feeds the gateway sink and
// a wrapper around the Wi-Fi backend into one log, so that a single sequence shows who was reached
// first.
extern char** environ;

namespace {

using QV::IPConfig;
using QV::LinuxIPConfig;

// Moves the calling thread into a fresh, empty network namespace for the object's lifetime.
class ScopedNetns {
public:
    ScopedNetns() {
        // A network namespace belongs to a thread, so the path names the calling thread and not
        // the process. The open descriptor is the way back in the destructor; close-on-exec keeps
        // it out of the ip children.
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        // Without a descriptor for the old namespace the thread stays where it is, since it could
        // not return. A refused unshare leaves entered_ false, and the test is skipped.
        entered_ = original_ >= 0 && ::unshare(CLONE_NEWNET) == 0;
    }
    ~ScopedNetns() {
        // The return must come before the close because setns needs the descriptor. A thread left
        // behind would run the following tests in the wrong namespace.
        if (entered_) {
            EXPECT_EQ(::setns(original_, CLONE_NEWNET), 0);
        }
        if (original_ >= 0) ::close(original_);
    }
    bool Entered() const { return entered_; }

private:
    int original_ = -1;
    bool entered_ = false;
};

// Runs `ip` with fixed arguments in the calling thread's namespace; true when it exits with 0.
bool Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    std::vector<char*> argv;
    // The pointers refer into the strings of args, so args must not change from here until the
    // child has been started.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawnp returns an error number directly instead of -1, so anything but 0 means that no
    // child exists to wait for.
    if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A veth pair with 198.18.7.2/24 on tv0 and a default route through 198.18.7.1.
bool ConfigureLan() {
    return Ip({"link", "set", "lo", "up"}) && Ip({"link", "add", "tv0", "type", "veth", "peer", "name", "tv1"}) &&
           Ip({"addr", "add", "198.18.7.2/24", "dev", "tv0"}) && Ip({"link", "set", "tv0", "up"}) &&
           Ip({"link", "set", "tv1", "up"}) && Ip({"route", "add", "default", "via", "198.18.7.1", "dev", "tv0"});
}

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave just the helper. The namespace object also has to live until the end of the test body.
#define ENTER_NETNS(ns)                                                             \
    ScopedNetns ns;                                                                 \
    if (!ns.Entered()) GTEST_SKIP() << "network namespaces are not permitted here"

struct TempFile {
    explicit TempFile(std::string const& text) {
        // mkstemp writes the final name over the X characters, so this must be a writable array,
        // and path is copied from it afterwards.
        char name[] = "/tmp/tamsel-resolv-XXXXXX";
        int fd = ::mkstemp(name);
        path = name;
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }
    ~TempFile() { ::unlink(path.c_str()); }
    std::string path;
};

std::unique_ptr<QV::WifiUtils> Wifi(char const* world) {
    std::string error;
    auto backend = QV::SimulatedWifiBackend::FromText(world, error);
    EXPECT_TRUE(backend) << error;
    return std::make_unique<QV::WifiUtils>(std::move(backend));
}

// The hardware address uses single digits on purpose: the test expects each to be padded and in
// upper case, a becoming 0A.
constexpr char kLinkedWorld[] = R"(
dhcp-server 198.18.7.1
ap ssid=Lobby bssid=a:b:c:d:e:f security=open
link a:b:c:d:e:f
)";

TEST(LinuxIPConfigTest, ReportsAddressMaskGatewayDnsAndLink) {
    ENTER_NETNS(ns);
    ASSERT_TRUE(ConfigureLan());
    TempFile resolv("# generated\nsearch example\nnameserver fe80::1\nnameserver\t198.18.9.53 # first IPv4\nnameserver 198.18.9.54\n");
    struct Case {
        char const* world;
        char const* dhcp;
        char const* ssid;
        char const* bssid;
    };
    Case const cases[] = {
        {kLinkedWorld, "198.18.7.1", "Lobby", "0A:0B:0C:0D:0E:0F"},
        {"ap ssid=Lobby bssid=a:b:c:d:e:f", "", "", ""},  // no link, no lease: those fields stay empty
    };
    for (Case const& c : cases) {
        auto wifi = Wifi(c.world);
        LinuxIPConfig config(*wifi, LinuxIPConfig::Settings{LinuxIPConfig::kDefaultProbeAddress, resolv.path});
        IPConfig::IPConfigParams p;
        ASSERT_EQ(config.GetConfigParameters(p), QV::QV_OK);
        EXPECT_EQ(std::string(p.IPAddress), "198.18.7.2");
        EXPECT_EQ(std::string(p.NetMask), "255.255.255.0");
        EXPECT_EQ(std::string(p.GatewayIPAddress), "198.18.7.1");  // the route's gateway, not the broadcast
        EXPECT_EQ(std::string(p.DNSIPAddress), "198.18.9.53");
        EXPECT_EQ(std::string(p.DHCPIPAddress), c.dhcp);
        EXPECT_EQ(std::string(p.Ssid), c.ssid);
        EXPECT_EQ(std::string(p.APMac), c.bssid);
        EXPECT_EQ(std::string(p.Extra), "");
    }
}

TEST(LinuxIPConfigTest, WithoutARouteTheQueryFailsAndTheRecordIsUntouched) {
    ENTER_NETNS(ns);
    auto wifi = Wifi(kLinkedWorld);
    // The namespace is left without addresses or routes, while the simulated Wi-Fi does have a
    // link. The SSID could therefore be filled in, and the kept values show that a failed query
    // writes none of these three fields.
    LinuxIPConfig config(*wifi, {});
    IPConfig::IPConfigParams p;
    p.IPAddress = "keep";
    p.Ssid = "keep";
    p.DNSIPAddress = "keep";
    EXPECT_EQ(config.GetConfigParameters(p), QV::QV_E_FAIL);
    EXPECT_EQ(std::string(p.IPAddress), "keep");
    EXPECT_EQ(std::string(p.Ssid), "keep");
    EXPECT_EQ(std::string(p.DNSIPAddress), "keep");
}

TEST(LinuxIPConfigTest, ResolvesNamesAndAddressesLocally) {
    auto wifi = Wifi("radio on");
    LinuxIPConfig config(*wifi, {});
    // The provider is a process-wide pointer to a local object, so it has to be cleared before
    // config goes out of scope.
    IPConfig::SetProvider(&config);
    struct Case {
        char const* in;
        QVRESULT result;
        char const* out;
    };
    Case const cases[] = {
        {"localhost", QV::QV_OK, "127.0.0.1"},  // a name gives its address
        {"127.0.0.1", QV::QV_OK, "localhost"},  // an address gives its name
        {"", QV::QV_E_FAIL, "untouched"},
    };
    for (Case const& c : cases) {
        // Set anew for each case, so the failing lookup of an empty name also proves that the
        // output is left alone.
        QV::QvString out = "untouched";
        EXPECT_EQ(IPConfig::DnsResolve(c.in, 2000, out), c.result) << c.in;
        EXPECT_EQ(std::string(out), c.out) << c.in;
    }
    IPConfig::IPConfigParams p;
    EXPECT_EQ(IPConfig::SetIP(p, -1), QV::QV_OK);
    EXPECT_EQ(std::string(p.IPAddress), "");
    IPConfig::SetProvider(nullptr);
    EXPECT_EQ(IPConfig::GetConfigParameters(p), QV::QV_E_FAIL);  // no platform installed
}

// Logs the gateway sink's calls and the adapter's first query of each dispatch in one sequence.
class OrderLog : public QV::DefaultGatewayEvents, public QV::WiFiCardAdapterEvents {
public:
    void OnStatusChanged() override { Add("gateway"); }
    void OnAssociateStatus(Status) override {}
    void OnPowerChange(bool) override {}
    void OnAvailableNetworks(QV::QvArray<QV::WiFiNetwork>&) override {}
    void Add(char const* what) {
        std::lock_guard<std::mutex> lock(mu_);
        // Events from before the first Start, such as those caused by setting up the listener and
        // adapter, are dropped.
        if (recording_) log_.push_back(what);
        cv_.notify_all();
    }
    void Start() {
        std::lock_guard<std::mutex> lock(mu_);
        log_.clear();
        recording_ = true;
    }
    std::vector<std::string> WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mu_);
        // On a timeout the log is returned as it stands, so the caller has to check its size
        // before indexing.
        cv_.wait_for(lock, std::chrono::seconds(5), [&] { return log_.size() >= n; });
        return log_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> log_;
    bool recording_ = false;
};

// The adapter's handling of a change starts by reading the radio state.
class PowerQueryLogger final : public QV::WifiBackend {
public:
    PowerQueryLogger(std::unique_ptr<QV::WifiBackend> inner, OrderLog& log) : inner_(std::move(inner)), log_(log) {}
    bool AcquireInterface() override { return inner_->AcquireInterface(); }
    bool HasInterface() override { return inner_->HasInterface(); }
    std::optional<bool> IsPowerOn() override {
        // Logged before forwarding, so the entry marks the start of the adapter's handling and not
        // its end.
        log_.Add("adapter");
        return inner_->IsPowerOn();
    }
    int SetPower(bool on) override { return inner_->SetPower(on); }
    bool CurrentLink(QV::WifiLinkInfo& link) override { return inner_->CurrentLink(link); }
    int Scan(std::vector<QV::WifiScanEntry>& out) override { return inner_->Scan(out); }
    bool Associate(QV::WifiScanEntry const& target, char const* key) override { return inner_->Associate(target, key); }
    void SetChangeHandler(ChangeHandler handler) override { inner_->SetChangeHandler(std::move(handler)); }

private:
    std::unique_ptr<QV::WifiBackend> inner_;
    OrderLog& log_;
};

TEST(LinuxIPConfigTest, AddressAndRouteChangesReachTheGatewaySinkBeforeTheAdapter) {
    ENTER_NETNS(ns);
    ASSERT_TRUE(Ip({"link", "add", "tv0", "type", "veth", "peer", "name", "tv1"}));
    OrderLog log;
    std::string error;
    QV::WifiUtils wifi(std::make_unique<PowerQueryLogger>(QV::SimulatedWifiBackend::FromText("radio on", error), log));
    QV::LinuxWifiListener listener(wifi);  // subscribes in this namespace
    QV::LinuxGatewayMonitor monitor(listener);
    QV::LinuxWiFiCardAdapter adapter(wifi, listener, {});
    monitor.Initialize(&log);
    adapter.Init(&log);

    // Each step builds on the one before: the route needs the address and the raised link, and the
    // deletion needs the route.
    std::vector<std::vector<std::string>> steps = {
        {"addr", "add", "198.18.7.2/24", "dev", "tv0"},
        {"link", "set", "tv0", "up"},
        {"route", "add", "default", "via", "198.18.7.1", "dev", "tv0"},
        {"route", "del", "default"},
    };
    for (auto const& step : steps) {
        // Drains what the previous step caused before the log is cleared; a late adapter entry
        // could otherwise come first in the new sequence.
        ASSERT_TRUE(listener.Flush());
        log.Start();
        ASSERT_TRUE(Ip(step)) << step[0];
        auto seen = log.WaitFor(2);
        // One command can raise several kernel messages and so more than one dispatch, hence at
        // least two entries and a check of just the first two.
        ASSERT_GE(seen.size(), 2u) << step[0];
        EXPECT_EQ(seen[0], "gateway") << step[0];
        EXPECT_EQ(seen[1], "adapter") << step[0];
    }
    adapter.Shutdown();
    monitor.Uninitialize();
}

}  // namespace
