#pragma once
// The VPN-client bridge: drives an installed VPN client through its Python API. It loads a
// Python 3 library at run time (never linked), imports the client's proxy class and calls its
// `call_api` to connect a profile, disconnect and ask for the status.
//
// Nothing in the engine uses it yet; it is built into the engine library with hidden symbols.
// Failures are thrown as the exceptions of vpn_bridge_errors.h; they stay inside the bridge's
// callers.
//
// Threads: safe from any thread. Loading and initialising sit under one mutex; every call into
// Python holds the interpreter lock (taken and given back by the bridge), so objects may be used
// and dropped on any thread. py_finalize must come from the thread that called the first py_init,
// after every bridge object is gone.

#include <string>
#include <vector>

#include "platform/python_api.h"
#include "platform/vpn_bridge_errors.h"

namespace vpnbridge {

struct Settings {
    // The Python installation the client runs in (its prefix: lib/ holds libpythonX.Y).
    std::string pythonHome = "/usr";
    // Python versions tried in order.
    std::vector<std::string> versions = {"python3.13", "python3.12", "python3.11"};
    // Folders added to the module search path (where the client's package lives, when not in the
    // installation's own).
    std::vector<std::string> modulePaths;
    // The client's control socket.
    std::string controlSocket = "/run/openvpn/sock/cliapi.sock";
    // The module and class of the client's proxy (dotted Python names).
    std::string proxyModule = "pyovpn.xml.saproxy";
    std::string proxyClass = "UnixClientProxy";
};
// Settings apply to the next py_init; the library and the interpreter are loaded only once.
void SetSettings(Settings const& settings);
Settings GetSettings();

// Binds the Python entry points (once per process) and, when Python is not running yet,
// initialises it (optimisation level 2, the configured home, no signal handlers); adds the
// configured module folders to the search path. A second call re-initialises nothing.
void py_init();
// Finalises the Python that py_init started; nothing when none runs.
void py_finalize();

// One reference to a Python object, released on destruction; copies take a reference of their own.
class Object {
public:
    Object() = default;
    // Takes `object` (a new reference), or a reference of its own when `borrowed`. A null object
    // throws the pending Python error, or "Python object is NULL" when none is pending.
    Object(PyObj* object, bool borrowed);
    Object(Object const& other);
    Object(Object&& other) noexcept;
    Object& operator=(Object other) noexcept;
    ~Object();

    // The raw object (still owned by this one); null for a default-made Object.
    PyObj* operator()() const { return object_; }

    static Object String(std::string const& text);
    static Object Integer(long value);
    static Object Boolean(bool value);

    // The value as text (a str object), integer or truth; throws when it is not one.
    std::string AsText() const;
    long AsInteger() const;
    bool AsTruth() const;
    // Holds an object of the running interpreter (not one finalised since).
    bool Live() const;

private:
    PyObj* object_ = nullptr;
    unsigned generation_ = 0;  // the interpreter it belongs to
};

// An Object that is a dictionary; anything else throws "DictRef: item not a dictionary".
class DictRef : public Object {
public:
    explicit DictRef(Object const& object);
    static DictRef New();
    // The item under `key`; throws when it is missing.
    Object Get(std::string const& key) const;
    bool Has(std::string const& key) const;
    void Set(std::string const& key, Object const& value);
};

// The bound `call_api` of the client's proxy object, made for the configured control socket.
class Proxy : public Object {
public:
    Proxy();
    // Calls `call_api` with the argument tuple `args`.
    Object call(Object const& args);
    Object Connect(Object const& profile);
    Object Disconnect(int id);
    Object Status();
};

// The object's repr() or str() text, or "[NULL]" when that fails.
std::string repr(Object const& object);
std::string str(Object const& object);

}  // namespace vpnbridge
