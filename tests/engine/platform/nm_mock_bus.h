#pragma once
// A private system bus with python3-dbusmock's NetworkManager and logind templates on it, for the
// NetworkManager backend's tests. Start() makes a folder, writes a bus configuration that listens
// on a socket in it, starts dbus-daemon on it, points DBUS_SYSTEM_BUS_ADDRESS there and starts
// both mocks; the destructor stops everything it started and puts the variable back. Nothing
// reaches the machine's own system bus.
//
// Used by one test thread; the mocks are driven over the bus with the mock interface
// (org.freedesktop.DBus.Mock) of the templates.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <thread>
#include <vector>

#include "support/private_system_bus.h"

extern char** environ;

namespace QVTest {

class NmMockBus {
public:
    static constexpr char kNmService[] = "org.freedesktop.NetworkManager";
    static constexpr char kNmMain[] = "/org/freedesktop";
    static constexpr char kNmPath[] = "/org/freedesktop/NetworkManager";
    static constexpr char kLoginService[] = "org.freedesktop.login1";
    static constexpr char kLoginPath[] = "/org/freedesktop/login1";
    static constexpr char kMockIface[] = "org.freedesktop.DBus.Mock";
    static constexpr char kDeviceIface[] = "org.freedesktop.NetworkManager.Device";
    static constexpr char kWirelessIface[] = "org.freedesktop.NetworkManager.Device.Wireless";
    static constexpr char kApIface[] = "org.freedesktop.NetworkManager.AccessPoint";

    // Device and access-point numbers of the template.
    static constexpr int32_t kDeviceDisconnected = 30;
    static constexpr uint32_t kModeAdhoc = 1;
    static constexpr uint32_t kModeInfra = 2;

    NmMockBus() = default;
    NmMockBus(NmMockBus const&) = delete;
    NmMockBus& operator=(NmMockBus const&) = delete;

    ~NmMockBus() {
        bus_.reset();
        PrivateSystemBus::Stop(nmPid_);
        PrivateSystemBus::Stop(loginPid_);
        PrivateSystemBus::Stop(polkitPid_);
        if (hadAddress_) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress_.c_str(), 1);
        } else {
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }

    // Empty when the bus and both mocks run; otherwise why not (a missing program is `missing`).
    std::string Start(bool& missing) {
        std::string const why = system_.Start(missing);
        if (!why.empty()) return why;

        char const* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        hadAddress_ = old != nullptr;
        if (old) oldAddress_ = old;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", system_.Address().c_str(), 1);
        address_ = system_.Address();
        try {
            bus_ = sdbus::createSystemBusConnection();
        } catch (std::exception const& e) {
            return std::string("cannot connect to the private bus: ") + e.what();
        }
        if (!StartNetworkManager()) return "the NetworkManager mock did not start";
        loginPid_ = system_.StartMock({"logind"}, "logind.log");
        if (!WaitForName(kLoginService, true)) return "the logind mock did not start";
        return {};
    }

    std::string const& Address() const { return address_; }
    std::string const& Folder() const { return system_.Folder(); }

    // Starts (again) the NetworkManager mock; `parameters` is the template's JSON parameters.
    bool StartNetworkManager(std::string const& parameters = "{}") {
        nmPid_ = system_.StartMock({"networkmanager", "--parameters", parameters}, "networkmanager.log");
        return WaitForName(kNmService, true);
    }
    // Starts python3-dbusmock's polkitd template on the same bus (every action denied until
    // SetAllowed through Service()).
    bool StartPolkit() {
        polkitPid_ = system_.StartMock({"polkitd"}, "polkitd.log");
        return WaitForName("org.freedesktop.PolicyKit1", true);
    }
    // A proxy on any service of the bus; kept until the next call so a chained call can run.
    sdbus::IProxy& Service(std::string const& service, std::string const& path) {
        proxy_ = sdbus::createProxy(*bus_, service, path);
        return *proxy_;
    }

    // Kills the NetworkManager mock (its objects are gone with it).
    bool KillNetworkManager() {
        if (nmPid_ > 0) kill(nmPid_, SIGKILL);
        PrivateSystemBus::Reap(nmPid_);
        return WaitForName(kNmService, false);
    }

    // Waits (real time) until `name` is owned (or not); true when it is as asked.
    bool WaitForName(std::string const& name, bool owned, int64_t timeoutMs = 30000) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            bool has = false;
            try {
                sdbus::createProxy(*bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus")
                    ->callMethod("NameHasOwner")
                    .onInterface("org.freedesktop.DBus")
                    .withArguments(name)
                    .storeResultsTo(has);
            } catch (std::exception const&) {
                has = false;
            }
            if (has == owned) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // --- NetworkManager mock ---

    std::string AddWifiDevice(std::string const& name = "wlan0", int32_t state = kDeviceDisconnected) {
        std::string path;
        Mock(kNmMain).callMethod("AddWiFiDevice").onInterface(kMockIface).withArguments(name, name, state).storeResultsTo(path);
        return path;
    }
    std::string AddEthernetDevice(std::string const& name = "eth0") {
        std::string path;
        Mock(kNmMain).callMethod("AddEthernetDevice").onInterface(kMockIface).withArguments(name, name, int32_t{100}).storeResultsTo(path);
        return path;
    }

    struct Ap {
        std::string name;    // object name
        std::string ssid;    // raw bytes
        std::string bssid;
        uint8_t strength = 70;
        uint32_t flags = 0;  // privacy
        uint32_t wpaFlags = 0;
        uint32_t rsnFlags = 0;
        uint32_t mode = kModeInfra;
    };
    // Adds an access point with exactly these properties; its path.
    std::string AddAp(std::string const& device, Ap const& ap) {
        std::string path;
        // The template's method takes the name as text (and finds the access point of an
        // association by it) and one security word; other bytes and the exact flag words are
        // written afterwards.
        bool const printable = std::all_of(ap.ssid.begin(), ap.ssid.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
        Mock(kNmMain)
            .callMethod("AddAccessPoint")
            .onInterface(kMockIface)
            .withArguments(device, ap.name, printable ? ap.ssid : std::string("x"), ap.bssid, ap.mode, uint32_t{2412},
                           uint32_t{54000}, ap.strength, uint32_t{0})
            .storeResultsTo(path);
        if (!printable) {
            SetProperty(path, kApIface, "Ssid", sdbus::Variant(std::vector<uint8_t>(ap.ssid.begin(), ap.ssid.end())));
        }
        SetProperty(path, kApIface, "Flags", sdbus::Variant(ap.flags));
        SetProperty(path, kApIface, "WpaFlags", sdbus::Variant(ap.wpaFlags));
        SetProperty(path, kApIface, "RsnFlags", sdbus::Variant(ap.rsnFlags));
        return path;
    }
    void RemoveAp(std::string const& device, std::string const& ap) {
        Mock(kNmMain).callMethod("RemoveAccessPoint").onInterface(kMockIface).withArguments(device, ap);
    }

    // Sets a property and announces it the way older managers do (a PropertiesChanged signal on
    // the object's own interface).
    void SetProperty(std::string const& path, std::string const& iface, std::string const& name, sdbus::Variant value) {
        Mock(kNmMain).callMethod("SetProperty").onInterface(kMockIface).withArguments(path, iface, name, value);
    }
    // Sets a property through org.freedesktop.DBus.Properties.Set, which announces it the way
    // current managers do (org.freedesktop.DBus.Properties.PropertiesChanged).
    void SetStandard(std::string const& path, std::string const& iface, std::string const& name, sdbus::Variant value) {
        Mock(path).callMethod("Set").onInterface("org.freedesktop.DBus.Properties").withArguments(iface, name, value);
    }
    void AddProperty(std::string const& path, std::string const& iface, std::string const& name, sdbus::Variant value) {
        Mock(path).callMethod("AddProperty").onInterface(kMockIface).withArguments(iface, name, value);
    }
    void AddObject(std::string const& path, std::string const& iface, std::map<std::string, sdbus::Variant> const& props) {
        std::vector<sdbus::Struct<std::string, std::string, std::string, std::string>> methods;
        Mock(kNmMain).callMethod("AddObject").onInterface(kMockIface).withArguments(path, iface, props, methods);
    }
    // Replaces (or adds) a method of the object at `path` by Python code (the template's rules:
    // `args`, `self`, `ret`).
    void AddMethod(std::string const& path, std::string const& iface, std::string const& name, std::string const& in,
                   std::string const& out, std::string const& code) {
        Mock(path).callMethod("AddMethod").onInterface(kMockIface).withArguments(iface, name, in, out, code);
    }
    void EmitSignal(std::string const& path, std::string const& iface, std::string const& name, std::string const& signature,
                    std::vector<sdbus::Variant> const& args) {
        Mock(path).callMethod("EmitSignal").onInterface(kMockIface).withArguments(iface, name, signature, args);
    }
    void ClearCalls(std::string const& path) { Mock(path).callMethod("ClearCalls").onInterface(kMockIface); }

    // The arguments of every call of `method` on the object at `path`, oldest first.
    std::vector<std::vector<sdbus::Variant>> Calls(std::string const& path, std::string const& method) {
        std::vector<sdbus::Struct<uint64_t, std::vector<sdbus::Variant>>> rows;
        Mock(path).callMethod("GetMethodCalls").onInterface(kMockIface).withArguments(method).storeResultsTo(rows);
        std::vector<std::vector<sdbus::Variant>> calls;
        for (auto& row : rows) calls.push_back(std::get<1>(row));
        return calls;
    }

    template <typename T>
    T Get(std::string const& service, std::string const& path, std::string const& iface, std::string const& name) {
        sdbus::Variant v;
        sdbus::createProxy(*bus_, service, path)
            ->callMethod("Get")
            .onInterface("org.freedesktop.DBus.Properties")
            .withArguments(iface, name)
            .storeResultsTo(v);
        return v.get<T>();
    }

    // --- logind mock ---

    void PrepareForSleep(bool sleeping) {
        auto proxy = sdbus::createProxy(*bus_, kLoginService, kLoginPath);
        proxy->callMethod("EmitSignal")
            .onInterface(kMockIface)
            .withArguments(std::string("org.freedesktop.login1.Manager"), std::string("PrepareForSleep"), std::string("b"),
                           std::vector<sdbus::Variant>{sdbus::Variant(sleeping)});
    }

private:
    // A proxy on the NetworkManager mock; kept until the next call so a chained call can run.
    sdbus::IProxy& Mock(std::string const& path) {
        proxy_ = sdbus::createProxy(*bus_, kNmService, path);
        return *proxy_;
    }

    PrivateSystemBus system_;
    std::string address_;
    bool hadAddress_ = false;
    std::string oldAddress_;
    pid_t nmPid_ = -1;
    pid_t loginPid_ = -1;
    pid_t polkitPid_ = -1;
    std::unique_ptr<sdbus::IConnection> bus_;
    std::unique_ptr<sdbus::IProxy> proxy_;
};

}  // namespace QVTest
