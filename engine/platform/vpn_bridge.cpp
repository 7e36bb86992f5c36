/*
 * Hosts a Python interpreter bound at run time and calls a Python client object through it.
 * py_init fills gApi, starts the interpreter or adopts a running one, and gives it a generation
 * number; the Object factories and Proxy call it first. An Object holds one counted reference plus
 * the generation it was made under, and becomes inert once that generation ends. Its constructor
 * turns null results from Python into exceptions, so calls can be chained without separate checks.
 * Where both locks are needed, gMutex is taken before the interpreter lock.
 */
#include "platform/vpn_bridge.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace vpnbridge {

namespace {

std::mutex gMutex;            // guards the settings and the interpreter's life below
Settings gSettings;
PythonApi gApi;               // written once, before gBound is raised; read-only afterwards
std::atomic<bool> gBound{false};
bool gStartedHere = false;    // py_init started the interpreter (so py_finalize may end it)
void* gMainState = nullptr;   // the starting thread's state, given back by py_finalize
std::wstring gHome;           // handed to Python, kept while it runs
// Counts up under gMutex and is not reset by py_finalize. Over start, finalise and start again
// gGeneration goes 1, 0, 2, so an Object made under 1 stays dead.
unsigned gCounter = 0;
// The running interpreter's number (0: none). An Object of another number belongs to an
// interpreter already finalised and is not touched again.
std::atomic<unsigned> gGeneration{0};

// Holds the interpreter lock for its scope (nests on one thread).
class Gil {
public:
    // For a thread Python has not seen, Ensure creates a thread state and the last Release
    // destroys it together with any pending error. Callers therefore keep one Gil open from the
    // Python call until the error is read; the Gils inside Object and PyException then merely
    // nest.
    Gil() : state_(gApi.PyGILState_Ensure()) {}
    ~Gil() { gApi.PyGILState_Release(state_); }
    Gil(Gil const&) = delete;
    Gil& operator=(Gil const&) = delete;

private:
    int state_;
};

// Starting prev at a dot bars a digit at the start of each part and two dots in a row. With dotted
// set, a1.b passes while 1a, a.1b and a..b fail.
bool IsName(std::string const& name, bool dotted) {
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    char prev = '.';
    for (char c : name) {
        bool const letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool const digit = c >= '0' && c <= '9';
        if (c == '.') {
            if (!dotted || prev == '.') return false;
        } else if (!letter && !(digit && prev != '.')) {
            return false;
        }
        prev = c;
    }
    return true;
}

// str() of a raw object as UTF-8, "[NULL]" when it has none; under the interpreter lock.
std::string TextOf(PyObj* object, PyObj* (*convert)(PyObj*)) {
    if (!object) return "[NULL]";
    PyObj* text = convert(object);
    if (!text) {
        gApi.PyErr_Clear();
        return "[NULL]";
    }
    // The UTF-8 buffer belongs to text, so it is copied into out before that reference is dropped.
    char const* utf8 = gApi.PyUnicode_AsUTF8(text);
    std::string out = utf8 ? utf8 : "[NULL]";
    if (!utf8) gApi.PyErr_Clear();
    gApi.Py_DecRef(text);
    return out;
}

// Appends to the end of sys.path, so earlier entries keep precedence, and skips paths already
// listed because py_init runs this on every call. sysPath is borrowed and must not be released;
// the list takes its own reference to item, so ours is dropped.
void AddModulePaths(std::vector<std::string> const& paths) {
    if (paths.empty()) return;
    Gil gil;
    PyObj* sysPath = gApi.PySys_GetObject("path");
    if (!sysPath) return;
    for (auto const& path : paths) {
        PyObj* item = gApi.PyUnicode_FromString(path.c_str());
        if (!item) {
            gApi.PyErr_Clear();
            continue;
        }
        if (gApi.PySequence_Contains(sysPath, item) == 0 && gApi.PyList_Append(sysPath, item) != 0) gApi.PyErr_Clear();
        gApi.Py_DecRef(item);
    }
}

}  // namespace

PyException::PyException() {
    std::string text = "Python exception: ";
    if (!gBound.load(std::memory_order_acquire) || gGeneration.load() == 0) {
        SetText(text + "[NULL]");
        return;
    }
    Gil gil;
    PyObj* type = nullptr;
    PyObj* value = nullptr;
    PyObj* traceback = nullptr;
    // Fetching also clears the pending error and hands over up to three references, released
    // below. With nothing pending all are null and the text ends in [NULL].
    gApi.PyErr_Fetch(&type, &value, &traceback);
    text += TextOf(type, gApi.PyObject_Str);
    if (value) text += " " + TextOf(value, gApi.PyObject_Str);
    for (PyObj* part : {type, value, traceback}) {
        if (part) gApi.Py_DecRef(part);
    }
    SetText(text);
}

// Takes effect piecemeal: the Python home and versions count only while py_init binds or starts,
// the module paths at each py_init, and the proxy names and socket when a Proxy is built.
void SetSettings(Settings const& settings) {
    std::lock_guard<std::mutex> lock(gMutex);
    gSettings = settings;
}

Settings GetSettings() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gSettings;
}

// gMutex is held throughout, so two threads cannot both start the interpreter. Once it runs, a
// further call only adds module paths.
void py_init() {
    std::lock_guard<std::mutex> lock(gMutex);
    std::string version;
    if (!gBound.load(std::memory_order_acquire)) {
        std::string const library = LocatePythonLibrary(gSettings.pythonHome, gSettings.versions, &version);
        PythonApi api;
        LoadPythonApi(library, api);
        gApi = api;
        // The release store publishes the filled gApi: a thread that loads true with acquire order
        // also sees the whole table.
        gBound.store(true, std::memory_order_release);
    }
    if (!gApi.Py_IsInitialized()) {
        // Python ends the process when its home has no standard library, so that is checked first.
        if (version.empty()) LocatePythonLibrary(gSettings.pythonHome, gSettings.versions, &version);
        // The library stays bound across py_finalize, so on a restart version is empty and had to
        // be looked up again above.
        std::string const stdlib = path_join(gSettings.pythonHome, "lib/" + version + "/os.py");
        if (version.empty() || !path_exists(stdlib)) throw StrException("Cannot locate OpenVPN client install");
        wchar_t* home = gApi.Py_DecodeLocale(gSettings.pythonHome.c_str(), nullptr);
        if (!home) throw StrException("Cannot locate OpenVPN client install");
        gHome = home;
        gApi.PyMem_RawFree(home);
        *gApi.Py_OptimizeFlag = 2;
        gApi.Py_SetPythonHome(gHome.c_str());
        // Zero keeps Python from installing its signal handlers in the host process. The home has
        // to be set earlier because start-up reads it.
        gApi.Py_InitializeEx(0);
        gStartedHere = true;
        gGeneration.store(++gCounter);
        // Other threads take the interpreter lock per call; this one gives it up until py_finalize.
        gMainState = gApi.PyEval_SaveThread();
    } else if (gGeneration.load() == 0) {
        // Someone else's interpreter: used, never finalised here.
        gGeneration.store(++gCounter);
    }
    AddModulePaths(gSettings.modulePaths);
}

void py_finalize() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gBound.load(std::memory_order_acquire) || !gStartedHere || !gApi.Py_IsInitialized()) return;
    gApi.PyEval_RestoreThread(gMainState);
    // Cleared before the teardown, so an Object destroyed during or after it finds its generation
    // stale and leaves its pointer alone.
    gGeneration.store(0);
    gApi.Py_FinalizeEx();
    gStartedHere = false;
    gMainState = nullptr;
}

// With borrowed false the Object takes over the caller's reference; with true it adds its own.
// Null throws PyException if Python has an error pending, otherwise StrException.
Object::Object(PyObj* object, bool borrowed) : object_(object), generation_(gGeneration.load()) {
    if (!object_) {
        bool pending = false;
        if (gBound.load(std::memory_order_acquire) && generation_ != 0) {
            Gil gil;
            pending = gApi.PyErr_Occurred() != nullptr;
        }
        if (pending) throw PyException();
        throw StrException("Python object is NULL");
    }
    if (borrowed) {
        Gil gil;
        gApi.Py_IncRef(object_);
    }
}

// A stale copy counts nothing, which matches the destructor: that would not release it either.
Object::Object(Object const& other) : object_(other.object_), generation_(other.generation_) {
    if (object_ && generation_ == gGeneration.load()) {
        Gil gil;
        gApi.Py_IncRef(object_);
    }
}

Object::Object(Object&& other) noexcept
    : object_(std::exchange(other.object_, nullptr)), generation_(std::exchange(other.generation_, 0)) {}

// Taking other by value serves both copy and move. After the swap the parameter carries the old
// reference and releases it when it is destroyed.
Object& Object::operator=(Object other) noexcept {
    std::swap(object_, other.object_);
    std::swap(generation_, other.generation_);
    return *this;
}

Object::~Object() {
    if (object_ && generation_ == gGeneration.load()) {
        Gil gil;
        gApi.Py_DecRef(object_);
    }
}

bool Object::Live() const { return object_ && generation_ == gGeneration.load(); }

Object Object::String(std::string const& text) {
    // Comes before the Gil because py_init locks gMutex; the opposite order could deadlock with a
    // thread inside py_init.
    py_init();
    Gil gil;
    return Object(gApi.PyUnicode_FromString(text.c_str()), false);
}

Object Object::Integer(long value) {
    py_init();
    Gil gil;
    return Object(gApi.PyLong_FromLong(value), false);
}

Object Object::Boolean(bool value) {
    py_init();
    Gil gil;
    return Object(gApi.PyBool_FromLong(value ? 1 : 0), false);
}

std::string Object::AsText() const {
    if (!Live()) throw StrException("Python object is NULL");
    Gil gil;
    // A failed check (-1) is treated like a plain no, and its error is cleared so that it does not
    // surface in a later call.
    if (gApi.PyObject_IsInstance(object_, gApi.PyUnicode_Type) != 1) {
        gApi.PyErr_Clear();
        throw StrException("Object: item not a string");
    }
    char const* utf8 = gApi.PyUnicode_AsUTF8(object_);
    if (!utf8) throw PyException();
    return utf8;
}

long Object::AsInteger() const {
    if (!Live()) throw StrException("Python object is NULL");
    Gil gil;
    // A bool is an int in Python 3, as it was in the client's Python.
    if (gApi.PyObject_IsInstance(object_, gApi.PyLong_Type) != 1) {
        gApi.PyErr_Clear();
        throw StrException("Object: item not an integer");
    }
    long const value = gApi.PyLong_AsLong(object_);
    // -1 is also a legal value, so only a pending error tells a failure, such as a number too
    // large for long, from the integer -1.
    if (value == -1 && gApi.PyErr_Occurred()) throw PyException();
    return value;
}

bool Object::AsTruth() const {
    if (!Live()) throw StrException("Python object is NULL");
    Gil gil;
    int const truth = gApi.PyObject_IsTrue(object_);
    if (truth < 0) throw PyException();
    return truth == 1;
}

// The base copies the reference first; if the check then throws, the finished base is destroyed
// and gives it back.
DictRef::DictRef(Object const& object) : Object(object) {
    bool dict = false;
    if (Live()) {
        Gil gil;
        dict = gApi.PyObject_IsInstance((*this)(), gApi.PyDict_Type) == 1;
        if (!dict) gApi.PyErr_Clear();
    }
    if (!dict) throw StrException("DictRef: item not a dictionary");
}

DictRef DictRef::New() {
    py_init();
    Gil gil;
    return DictRef(Object(gApi.PyDict_New(), false));
}

Object DictRef::Get(std::string const& key) const {
    if (!Live()) throw StrException("Python object is NULL");
    Gil gil;
    // The look-up returns a borrowed reference, hence true. A missing key gives null, which the
    // constructor turns into an exception, so test optional keys with Has.
    return Object(gApi.PyDict_GetItemString((*this)(), key.c_str()), true);
}

bool DictRef::Has(std::string const& key) const {
    if (!Live()) return false;
    Gil gil;
    return gApi.PyDict_GetItemString((*this)(), key.c_str()) != nullptr;
}

void DictRef::Set(std::string const& key, Object const& value) {
    if (!Live() || !value.Live()) throw StrException("Python object is NULL");
    Gil gil;
    // The dictionary adds its own reference, so value still belongs to the caller.
    if (gApi.PyDict_SetItemString((*this)(), key.c_str(), value()) != 0) throw PyException();
}

Proxy::Proxy() {
    py_init();
    Settings const s = GetSettings();
    // The names become Python source: only plain dotted names may.
    if (!IsName(s.proxyModule, true) || !IsName(s.proxyClass, false)) {
        throw StrException("Invalid proxy name: " + s.proxyModule + "." + s.proxyClass);
    }
    // Module a.b and class C give "from a.b import C as ASClientProxy". The fixed alias lets the
    // look-up below use one name whatever the settings say.
    std::string const code = "from " + s.proxyModule + " import " + s.proxyClass + " as ASClientProxy\n";
    Gil gil;
    Object const main(gApi.PyImport_AddModule("__main__"), true);
    PyObj* globals = gApi.PyModule_GetDict(main());
    // The result is needed only for its null check: a failed import throws here.
    Object const ran(gApi.PyRun_StringFlags(code.c_str(), kPyFileInput, globals, globals, nullptr), false);
    Object const cls(gApi.PyDict_GetItemString(globals, "ASClientProxy"), true);
    Object const args(gApi.Py_BuildValue("(s)", s.controlSocket.c_str()), false);
    Object const client(gApi.PyObject_CallObject(cls(), args()), false);
    // The Proxy keeps call_api rather than the client, so call can invoke the held object
    // directly.
    Object::operator=(Object(gApi.PyObject_GetAttrString(client(), "call_api"), false));
}

// args must be a tuple with one element per Python argument, as the methods below build it.
Object Proxy::call(Object const& args) {
    if (!Live() || !args.Live()) throw StrException("Python object is NULL");
    Gil gil;
    return Object(gApi.PyObject_CallObject((*this)(), args()), false);
}

Object Proxy::Connect(Object const& profile) {
    if (!Live() || !profile.Live()) throw StrException("Python object is NULL");
    Gil gil;
    // The O format adds a reference for the tuple, so profile remains the caller's.
    return call(Object(gApi.Py_BuildValue("(sO)", "VPNConnect", profile()), false));
}

Object Proxy::Disconnect(int id) {
    if (!Live()) throw StrException("Python object is NULL");
    Gil gil;
    // Disconnect(7) reaches Python as call_api("VPNDisconnect", 7).
    return call(Object(gApi.Py_BuildValue("(si)", "VPNDisconnect", id), false));
}

Object Proxy::Status() {
    if (!Live()) throw StrException("Python object is NULL");
    Gil gil;
    return call(Object(gApi.Py_BuildValue("(s)", "VPNStatus"), false));
}

// A stale object, or one whose conversion fails, yields [NULL] instead of an exception.
std::string repr(Object const& object) {
    if (!object.Live()) return "[NULL]";
    Gil gil;
    return TextOf(object(), gApi.PyObject_Repr);
}

std::string str(Object const& object) {
    if (!object.Live()) return "[NULL]";
    Gil gil;
    return TextOf(object(), gApi.PyObject_Str);
}

}  // namespace vpnbridge
