// test-label: threads
// The VPN-client bridge on the system's Python 3 with a stand-in client package written by the
// test (pyovpn/xml/saproxy.py, whose UnixClientProxy records every call in "<socket>.log" and
// answers, or raises when its socket path ends in "refusing"): connect, disconnect, status,
// Python errors rendered and cleared, a missing module, locating and binding the library, and
// the interpreter's life.

#include "platform/vpn_bridge.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "support/temp_dir.h"

// Python keeps interned objects and its module state for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython3\n"; }

namespace {

using vpnbridge::DictRef;
using vpnbridge::Object;
using vpnbridge::Proxy;

// Each call is logged before it is answered or refused, so a refused call still shows in the log.
// Arguments are logged with repr, which keeps the Python type visible: 21 is a number and 'office'
// a text. VPNDisconnect doubles its argument, so a right answer proves that the value went in and
// the result came back.
constexpr char kClient[] = R"(
class UnixClientProxy:
    def __init__(self, path):
        self.path = path
        self._log('init', path)

    def _log(self, *parts):
        with open(self.path + '.log', 'a') as f:
            f.write(' '.join(parts) + '\n')

    def call_api(self, method, *args):
        self._log(method, *[repr(a) for a in args])
        if self.path.endswith('refusing'):
            raise RuntimeError('server refused ' + method)
        if method == 'VPNConnect':
            return {'ok': True, 'profile': args[0]}
        if method == 'VPNDisconnect':
            return args[0] * 2
        if method == 'VPNStatus':
            return {'state': 'CONNECTED', 'name': 'office'}
        return None
)";

// Runs f and turns the outcome into text, so one EXPECT_EQ checks both the type and the message.
// The handler for E has to come first: the one for the common base would otherwise take every
// bridge exception. A wrong type then shows up as "other exception: ..." and not as a match.
template <typename E, typename F>
std::string Thrown(F&& f) {
    try {
        f();
    } catch (E const& e) {
        return e.render();
    } catch (vpnbridge::Exception const& e) {
        return "other exception: " + e.render();
    }
    return "nothing thrown";
}

// The Python package is written once for the suite, while settings_ is fresh for each test. The
// bridge's own settings are shared by the whole process, so a change to settings_ has no effect
// until it is passed to SetSettings.
class VpnBridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QVTest::TempDir();
        ::mkdir(dir_->File("pyovpn").c_str(), 0700);
        ::mkdir(dir_->File("pyovpn/xml").c_str(), 0700);
        // The empty __init__.py files make pyovpn and pyovpn.xml regular packages, so the dotted
        // import of saproxy finds the client.
        dir_->Write("pyovpn/__init__.py", "");
        dir_->Write("pyovpn/xml/__init__.py", "");
        dir_->Write("pyovpn/xml/saproxy.py", kClient);
    }
    // A plain pointer lets the folder go when the suite ends and not at some point during static
    // destruction.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        std::string version;
        try {
            // Looks for a library with the default list of versions and uses only the outcome:
            // without Python 3 on the machine the tests are skipped and not failed.
            vpnbridge::LocatePythonLibrary("/usr", vpnbridge::Settings().versions, &version);
        } catch (vpnbridge::Exception const& e) {
            GTEST_SKIP() << "no Python 3 library: " << e.render();
        }
        ASSERT_TRUE(dir_->Ok());
        settings_.pythonHome = "/usr";
        settings_.modulePaths = {dir_->Path()};
        SetSocket("client");
    }
    void TearDown() override { vpnbridge::SetSettings({}); }

    // Has to be called before a Proxy is built, since the client gets its socket path when it is
    // created. Each test that reads a log takes a name of its own: the folder is shared by the
    // suite and the client appends, so a reused name would mix two logs.
    void SetSocket(std::string const& name) {
        settings_.controlSocket = dir_->File(name);
        vpnbridge::SetSettings(settings_);
    }
    std::string Log(std::string const& name) { return dir_->Read(name + ".log", ""); }

    static QVTest::TempDir* dir_;
    vpnbridge::Settings settings_;
};

QVTest::TempDir* VpnBridgeTest::dir_ = nullptr;

TEST_F(VpnBridgeTest, ConnectDisconnectAndStatusReachTheClient) {
    SetSocket("connect");
    Proxy proxy;
    // A text, a number and a truth value, to cover the three conversions into Python.
    DictRef profile = DictRef::New();
    profile.Set("name", Object::String("office"));
    profile.Set("port", Object::Integer(1194));
    profile.Set("autologin", Object::Boolean(true));

    DictRef const connected(proxy.Connect(profile));
    EXPECT_TRUE(connected.Get("ok").AsTruth());
    // The client sends the profile back unchanged, so its repr shows what Python received: the
    // keys in the order they were set, and autologin as True and not 1.
    EXPECT_EQ(vpnbridge::repr(connected.Get("profile")), "{'name': 'office', 'port': 1194, 'autologin': True}");
    EXPECT_EQ(proxy.Disconnect(21).AsInteger(), 42);
    DictRef const status(proxy.Status());
    EXPECT_EQ(status.Get("state").AsText(), "CONNECTED");
    EXPECT_TRUE(status.Has("name"));
    EXPECT_FALSE(status.Has("missing"));
    EXPECT_EQ(vpnbridge::str(status.Get("name")), "office");

    // The full log shows one init for three calls, in the order they were made, so the proxy keeps
    // one client object. VPNStatus stands alone because it is sent without arguments.
    EXPECT_EQ(Log("connect"), "init " + dir_->File("connect") +
                                  "\nVPNConnect {'name': 'office', 'port': 1194, 'autologin': True}"
                                  "\nVPNDisconnect 21\nVPNStatus\n");
}

TEST_F(VpnBridgeTest, ClientErrorsAreRenderedAndClearedOnce) {
    SetSocket("refusing");
    Proxy proxy;
    EXPECT_EQ(Thrown<vpnbridge::PyException>([&] { proxy.Status(); }),
              "Python exception: <class 'RuntimeError'> server refused VPNStatus");
    // The error was taken: the next call fails with its own error, not a stale one.
    EXPECT_EQ(Thrown<vpnbridge::PyException>([&] { proxy.Disconnect(3); }),
              "Python exception: <class 'RuntimeError'> server refused VPNDisconnect");
    // And nothing is left pending for calls that succeed.
    EXPECT_EQ(vpnbridge::str(Object::Integer(5)), "5");
    // Both refused calls reached the client, and there is one init line, so an error does not make
    // the proxy build a new client.
    EXPECT_EQ(Log("refusing"), "init " + dir_->File("refusing") + "\nVPNStatus\nVPNDisconnect 3\n");
}

TEST_F(VpnBridgeTest, MissingOrUnsafeProxyModule) {
    settings_.proxyModule = "pyovpn.xml.nosuch";
    vpnbridge::SetSettings(settings_);
    // This name is well formed, so it gets as far as Python's import, and the error is a
    // PyException. The malformed names below are stopped earlier with a StrException, so the type
    // tells at which stage it failed.
    EXPECT_EQ(Thrown<vpnbridge::PyException>([] { Proxy proxy; }),
              "Python exception: <class 'ModuleNotFoundError'> No module named 'pyovpn.xml.nosuch'");

    // Names become Python source: anything but a dotted name is refused before it runs.
    for (auto const& [module, cls] : std::vector<std::pair<std::string, std::string>>{
             {"os; import sys", "UnixClientProxy"}, {"pyovpn.xml.saproxy", "X as Y\nimport os"}, {"", "A"},
             {"pyovpn..xml", "A"}, {"1abc", "A"}}) {
        // Module and class are checked separately: the second pair has a good module and a bad
        // class. The others try a second statement, an empty name, an empty part between two dots
        // and a leading digit.
        settings_.proxyModule = module;
        settings_.proxyClass = cls;
        vpnbridge::SetSettings(settings_);
        // rfind with position 0 looks at the start of the text only, so this compares the prefix
        // and leaves the rest of the message open.
        EXPECT_EQ(Thrown<vpnbridge::StrException>([] { Proxy proxy; }).rfind("Invalid proxy name: ", 0), 0u) << module;
    }
    // Both names are set again because the loop left its last bad pair in settings_.
    settings_.proxyModule = "pyovpn.xml.saproxy";
    settings_.proxyClass = "NoSuchClass";
    vpnbridge::SetSettings(settings_);
    // Only the beginning is compared, because Python adds the module and its file after the class
    // name.
    EXPECT_EQ(Thrown<vpnbridge::PyException>([] { Proxy proxy; }).rfind("Python exception: <class 'ImportError'> cannot import name 'NoSuchClass'", 0),
              0u);
}

TEST_F(VpnBridgeTest, NullsAndTypeChecks) {
    // No Proxy is built here to start Python, so it has to be started before the first object is
    // made.
    vpnbridge::py_init();
    // Wrapping a null result is an error, whereas a default Object() is a valid empty handle. The
    // empty one renders as "[NULL]" below but is refused as a dictionary.
    EXPECT_EQ(Thrown<vpnbridge::StrException>([] { Object o(nullptr, false); }), "Python object is NULL");
    EXPECT_EQ(Thrown<vpnbridge::StrException>([] { DictRef d(Object::String("x")); }), "DictRef: item not a dictionary");
    EXPECT_EQ(Thrown<vpnbridge::StrException>([] { DictRef d{Object()}; }), "DictRef: item not a dictionary");
    // Get throws for an absent key and does not hand back an empty object, so code that is unsure
    // asks Has first.
    EXPECT_EQ(Thrown<vpnbridge::StrException>([] { DictRef::New().Get("absent"); }), "Python object is NULL");
    EXPECT_EQ(Thrown<vpnbridge::StrException>([] { Object::Integer(1).AsText(); }), "Object: item not a string");
    EXPECT_EQ(vpnbridge::repr(Object()), "[NULL]");
    EXPECT_EQ(vpnbridge::str(Object()), "[NULL]");
    // Python switches to double quotes when the text itself holds a single one.
    EXPECT_EQ(vpnbridge::repr(Object::String("it's")), "\"it's\"");

    // Copies hold references of their own.
    Object a = Object::String("shared");
    {
        // b comes from the copy constructor and c from assignment over an empty handle. Both point
        // at the same Python object as a.
        Object b = a;
        Object c;
        c = b;
        EXPECT_EQ(c(), a());
    }
    // b and c have released their references by now. If copying had not taken one for each, the
    // string would already be freed here.
    EXPECT_EQ(vpnbridge::str(a), "shared");
}

// The proxy is built on the main thread and used on another, so the worker has to take Python's
// global lock for itself.
TEST_F(VpnBridgeTest, CallsFromAnotherThread) {
    SetSocket("threaded");
    Proxy proxy;
    std::string state;
    std::thread worker([&] {
        // Caught inside the thread, because an exception leaving a thread function ends the
        // process. The text then appears in the failed comparison.
        try {
            state = DictRef(proxy.Status()).Get("state").AsText();
        } catch (vpnbridge::Exception const& e) {
            state = e.render();
        }
    });
    // The main thread waits here without running Python code. If it still held the global lock
    // from building the proxy, the worker could not go on and the test would hang. After join,
    // state can be read without a lock.
    worker.join();
    EXPECT_EQ(state, "CONNECTED");
}

TEST_F(VpnBridgeTest, InitialisesOnceAndFinalisesWhatItStarted) {
    vpnbridge::py_init();
    // Kept through every step: it must survive the second py_init, go dead at py_finalize, and be
    // destroyed at the end of the test while a later interpreter is running, to which its object
    // never belonged.
    Object const kept = Object::String("before");
    vpnbridge::py_init();
    EXPECT_TRUE(kept.Live()) << "a second py_init must not start Python again";
    EXPECT_EQ(vpnbridge::str(kept), "before");

    vpnbridge::py_finalize();
    EXPECT_FALSE(kept.Live());
    EXPECT_EQ(vpnbridge::str(kept), "[NULL]");
    vpnbridge::py_finalize();  // nothing left to end

    // Python starts again for the next user.
    SetSocket("again");
    // A new interpreter has nothing imported, so a working call shows that the import path and the
    // client module were set up again.
    Proxy proxy;
    EXPECT_EQ(DictRef(proxy.Status()).Get("state").AsText(), "CONNECTED");
}

TEST(VpnBridgeLibrary, LocatesTheNewestConfiguredVersion) {
    QVTest::TempDir home;
    ASSERT_EQ(::mkdir(home.File("lib").c_str(), 0700), 0);
    // Empty files will do, since locating a library goes by its name and does not load it. The two
    // names cover both accepted forms, with and without the ".1.0" ending.
    ASSERT_TRUE(home.Write("lib/libpython3.11.so.1.0", ""));
    ASSERT_TRUE(home.Write("lib/libpython3.12.so", ""));
    std::string version;
    // python3.13 has no file and is passed over; python3.12 is then taken although python3.11
    // exists too. The version that matched is reported along with the path.
    EXPECT_EQ(vpnbridge::LocatePythonLibrary(home.Path(), {"python3.13", "python3.12", "python3.11"}, &version),
              home.File("lib/libpython3.12.so"));
    EXPECT_EQ(version, "python3.12");
    EXPECT_EQ(vpnbridge::LocatePythonLibrary(home.Path(), {"python3.11"}, &version), home.File("lib/libpython3.11.so.1.0"));
    // The version pointer may be null. A version that is not there and a home folder that does not
    // exist give the same message.
    EXPECT_EQ(Thrown<vpnbridge::StrException>([&] { vpnbridge::LocatePythonLibrary(home.Path(), {"python3.13"}, nullptr); }),
              "Cannot locate OpenVPN client install");
    EXPECT_EQ(Thrown<vpnbridge::StrException>([&] { vpnbridge::LocatePythonLibrary(home.File("none"), {"python3.11"}, nullptr); }),
              "Cannot locate OpenVPN client install");
}

TEST(VpnBridgeLibrary, LoadFailuresNameTheFileOrSymbol) {
    QVTest::TempDir dir;
    // The file exists, so this gets past locating and fails when the loader finds that it is no
    // library.
    ASSERT_TRUE(dir.Write("libpython3.12.so", "not a library"));
    vpnbridge::PythonApi api;
    EXPECT_EQ(Thrown<vpnbridge::StrException>([&] { vpnbridge::LoadPythonApi(dir.File("libpython3.12.so"), api); }),
              "Cannot load Python API DLL: " + dir.File("libpython3.12.so"));
    // A real library without Python in it: the C library (found through a function no
    // sanitizer wraps).
    Dl_info info{};
    // dladdr tells which file a known function was loaded from, which gives the C library's path
    // without assuming where the system keeps it.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info), 0);
    // This library does load, so the failure comes from the symbol lookup, and the message names
    // the first symbol that is not there.
    EXPECT_EQ(Thrown<vpnbridge::StrException>([&] { vpnbridge::LoadPythonApi(info.dli_fname, api); }),
              "dlsym failed on symbol: Py_SetPythonHome");
    EXPECT_EQ(api.Py_InitializeEx, nullptr) << "a failed load binds nothing";
}

// The first py_init of a process finds no usable Python: each case runs in a process of its own
// (the death-test child re-runs only this test), since a process binds the library once.
TEST(VpnBridgeFreshProcess, NoUsablePythonAtTheHome) {
    // The threadsafe style starts the test program anew for the child. A plain fork would copy
    // this process, perhaps with a Python library already bound by an earlier test, and the
    // missing home would go unnoticed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vpnbridge::Settings s;
            s.pythonHome = "/nonexistent/tamsel-python-home";
            vpnbridge::SetSettings(s);
            std::fprintf(stderr, "%s\n", Thrown<vpnbridge::StrException>([] { Proxy proxy; }).c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^Cannot locate OpenVPN client install\n$");

    // A library without its standard library beside it would end the process inside Python.
    std::string real;
    // The child repeats this test from its start up to its own death-test block, so this search
    // runs there as well and gives real a value in both processes.
    try {
        real = vpnbridge::LocatePythonLibrary("/usr", vpnbridge::Settings().versions, nullptr);
    } catch (vpnbridge::Exception const&) {
        GTEST_SKIP() << "no Python 3 library";
    }
    // The inner scope destroys the temporary home before std::exit, which does not run destructors
    // of locals; text is declared outside so that it outlives the folder. The link keeps the real
    // file name, so the search for a version accepts it. Exit code 2 marks a link that could not
    // be made.
    EXPECT_EXIT(
        {
            std::string text;
            {
                QVTest::TempDir home;
                ::mkdir(home.File("lib").c_str(), 0700);
                std::string const name = real.substr(real.find_last_of('/'));
                if (::symlink(real.c_str(), (home.File("lib") + name).c_str()) != 0) std::exit(2);
                vpnbridge::Settings s;
                s.pythonHome = home.Path();
                vpnbridge::SetSettings(s);
                text = Thrown<vpnbridge::StrException>([] { Proxy proxy; });
            }
            std::fprintf(stderr, "%s\n", text.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^Cannot locate OpenVPN client install\n$");
}

TEST(VpnBridgeLibrary, PathJoin) {
    // Exactly one slash ends up between the two, whether neither, one or both bring it: "/usr/"
    // and "/lib/x" give "/usr/lib/x". When either side is empty the other comes back unchanged,
    // with no slash added.
    struct Case {
        char const* base;
        char const* part;
        char const* joined;
    } const cases[] = {
        {"/usr", "lib/x", "/usr/lib/x"}, {"/usr/", "lib/x", "/usr/lib/x"}, {"/usr/", "/lib/x", "/usr/lib/x"},
        {"/usr", "/lib/x", "/usr/lib/x"}, {"", "lib", "lib"},             {"/usr", "", "/usr"},
    };
    for (auto const& c : cases) EXPECT_EQ(vpnbridge::path_join(c.base, c.part), c.joined) << c.base << " + " << c.part;
    EXPECT_TRUE(vpnbridge::path_exists("/"));
    EXPECT_FALSE(vpnbridge::path_exists(""));
}

}  // namespace
