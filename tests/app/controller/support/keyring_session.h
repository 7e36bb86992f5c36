#pragma once
// A private secret service for one test program: its own D-Bus session bus (no service
// activation, so nothing else is started behind the test's back) and a gnome-keyring-daemon on
// it with the secrets component, unlocked with a test password. Both are ended by pid.
//
// The bus address goes into DBUS_SESSION_BUS_ADDRESS before any GLib code reads it, so create
// the session before the first credential call of the program. The keyring daemon can be
// stopped and started again (same folders, same password) to check a restart.

#include <sys/types.h>

#include <string>

namespace SkyletAppTest {

class KeyringSession {
public:
    // Runs under `folder` (bus socket and config); keyrings go to $XDG_DATA_HOME/keyrings.
    explicit KeyringSession(std::string folder);
    ~KeyringSession();
    KeyringSession(KeyringSession const&) = delete;
    KeyringSession& operator=(KeyringSession const&) = delete;

    // Starts the bus and the keyring daemon and waits until the secret service answers; false
    // (with Error()) when either did not come up within 10 s.
    bool Start();
    bool StartKeyring();
    void StopKeyring();
    void Stop();
    std::string const& Error() const { return error_; }
    // The password the login keyring is unlocked with (never a credential under test).
    static constexpr char const* kKeyringPassword = "keyring test password";

private:
    bool WaitForName(char const* name);

    std::string folder_;
    std::string address_;
    std::string error_;
    pid_t busPid_ = -1;
    pid_t keyringPid_ = -1;
};

}  // namespace SkyletAppTest
