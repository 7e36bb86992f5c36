/*
 * Finds an installed Python shared library and fills a table of function and data pointers from
 * it. LocatePythonLibrary builds the candidate names and has locate_py_versioned_file probe them
 * on disk; the resulting path is what LoadPythonApi opens and binds. Failures to find, open or
 * bind are thrown as StrException, and the caller's table is written only once every symbol has
 * been found.
 */
#include "platform/python_api.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/vpn_bridge_errors.h"

namespace vpnbridge {

namespace {

// The Debian multiarch folder of this build's architecture.
constexpr char const* kMultiarch =
#if defined(__x86_64__)
    "x86_64-linux-gnu";
#elif defined(__aarch64__)
    "aarch64-linux-gnu";
#elif defined(__i386__)
    "i386-linux-gnu";
#elif defined(__arm__)
    "arm-linux-gnueabihf";
#else
    "";
#endif

// Looks up one symbol and stores its address as whatever pointer type the slot has, so the slot's
// declaration in PythonApi is the sole statement of the signature; a mismatch there is not
// detected. A null address counts as a missing symbol.
template <typename T>
void Bind(void* library, char const* name, T& slot) {
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol) throw StrException(std::string("dlsym failed on symbol: ") + name);
    slot = reinterpret_cast<T>(symbol);
}

}  // namespace

// An empty side returns the other unchanged, with no slash added. Otherwise "/usr/" and "/lib"
// give "/usr/lib", as do "/usr" and "lib".
std::string path_join(std::string const& base, std::string const& part) {
    if (base.empty()) return part;
    if (part.empty()) return base;
    bool const baseSlash = base.back() == '/';
    bool const partSlash = part.front() == '/';
    if (baseSlash && partSlash) return base + part.substr(1);
    if (baseSlash || partSlash) return base + part;
    return base + "/" + part;
}

bool path_exists(std::string const& path) {
    struct stat st;
    // stat follows symbolic links, so a dangling link counts as absent, while a directory counts
    // as present.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string locate_py_versioned_file(std::string const& home, std::vector<std::string> const& versions,
                                     std::vector<std::pair<std::string, std::string>> const& forms) {
    // Versions form the outer loop, so an earlier version in its last form wins over a later
    // version in its first. An empty list of versions or forms ends in the throw.
    for (auto const& version : versions) {
        for (auto const& [prefix, suffix] : forms) {
            std::string const path = path_join(home, prefix + version + suffix);
            if (path_exists(path)) return path;
        }
    }
    throw StrException("Cannot locate OpenVPN client install");
}

std::string LocatePythonLibrary(std::string const& home, std::vector<std::string> const& versions, std::string* version) {
    // The order is the preference. On x86-64, home "/usr" and version "python3.13" try
    // /usr/lib/libpython3.13.so, /usr/lib/x86_64-linux-gnu/libpython3.13.so, then the same two
    // folders with ".so.1.0".
    std::vector<std::pair<std::string, std::string>> forms = {{"lib/lib", ".so"}};
    std::string const multiarch = std::string("lib/") + kMultiarch + "/lib";
    if (kMultiarch[0]) forms.emplace_back(multiarch, ".so");
    forms.emplace_back("lib/lib", ".so.1.0");
    if (kMultiarch[0]) forms.emplace_back(multiarch, ".so.1.0");
    std::string const path = locate_py_versioned_file(home, versions, forms);
    if (version) {
        for (auto const& v : versions) {
            // The leading "/lib" and trailing ".so" delimit the version, so "python3.1" does not
            // match "libpython3.13.so". The test fits both suffixes, as ".so.1.0" begins with
            // ".so".
            if (path.find("/lib" + v + ".so") != std::string::npos) {
                *version = v;
                break;
            }
        }
    }
    return path;
}

void LoadPythonApi(std::string const& libraryPath, PythonApi& api) {
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!library) throw StrException("Cannot load Python API DLL: " + libraryPath);
    // Binding goes into a local table, so a throw halfway leaves the caller's `api` as it was.
    PythonApi bound;
    try {
        // Every symbol is required: the first one missing abandons the whole library, even if the
        // bridge would seldom call it.
        Bind(library, "Py_SetPythonHome", bound.Py_SetPythonHome);
        Bind(library, "Py_SetProgramName", bound.Py_SetProgramName);
        Bind(library, "Py_DecodeLocale", bound.Py_DecodeLocale);
        Bind(library, "PyMem_RawFree", bound.PyMem_RawFree);
        Bind(library, "Py_InitializeEx", bound.Py_InitializeEx);
        Bind(library, "Py_IsInitialized", bound.Py_IsInitialized);
        Bind(library, "Py_FinalizeEx", bound.Py_FinalizeEx);
        // For a variable, dlsym yields its address, so the slot points at the interpreter's own
        // int, and reading or writing through it acts on the live flag.
        Bind(library, "Py_OptimizeFlag", bound.Py_OptimizeFlag);
        Bind(library, "Py_NoSiteFlag", bound.Py_NoSiteFlag);
        Bind(library, "PyEval_SaveThread", bound.PyEval_SaveThread);
        Bind(library, "PyEval_RestoreThread", bound.PyEval_RestoreThread);
        Bind(library, "PyGILState_Ensure", bound.PyGILState_Ensure);
        Bind(library, "PyGILState_Release", bound.PyGILState_Release);
        Bind(library, "Py_IncRef", bound.Py_IncRef);
        Bind(library, "Py_DecRef", bound.Py_DecRef);
        Bind(library, "Py_BuildValue", bound.Py_BuildValue);
        Bind(library, "PyRun_StringFlags", bound.PyRun_StringFlags);
        Bind(library, "PyImport_AddModule", bound.PyImport_AddModule);
        Bind(library, "PyModule_GetDict", bound.PyModule_GetDict);
        Bind(library, "PyDict_New", bound.PyDict_New);
        Bind(library, "PyDict_GetItemString", bound.PyDict_GetItemString);
        Bind(library, "PyDict_SetItemString", bound.PyDict_SetItemString);
        Bind(library, "PyObject_CallObject", bound.PyObject_CallObject);
        Bind(library, "PyObject_GetAttrString", bound.PyObject_GetAttrString);
        Bind(library, "PyObject_Repr", bound.PyObject_Repr);
        Bind(library, "PyObject_Str", bound.PyObject_Str);
        Bind(library, "PyObject_IsInstance", bound.PyObject_IsInstance);
        Bind(library, "PyObject_IsTrue", bound.PyObject_IsTrue);
        Bind(library, "PyUnicode_AsUTF8", bound.PyUnicode_AsUTF8);
        Bind(library, "PyUnicode_AsUTF8String", bound.PyUnicode_AsUTF8String);
        Bind(library, "PyUnicode_FromString", bound.PyUnicode_FromString);
        Bind(library, "PyLong_AsLong", bound.PyLong_AsLong);
        Bind(library, "PyLong_FromLong", bound.PyLong_FromLong);
        Bind(library, "PyBool_FromLong", bound.PyBool_FromLong);
        Bind(library, "PyList_Append", bound.PyList_Append);
        Bind(library, "PySequence_Contains", bound.PySequence_Contains);
        Bind(library, "PySys_GetObject", bound.PySys_GetObject);
        Bind(library, "PyErr_Fetch", bound.PyErr_Fetch);
        Bind(library, "PyErr_Occurred", bound.PyErr_Occurred);
        Bind(library, "PyErr_Clear", bound.PyErr_Clear);
        // The type objects are data as well: the symbol's address is itself the object pointer,
        // ready to pass to PyObject_IsInstance without another dereference.
        Bind(library, "PyDict_Type", bound.PyDict_Type);
        Bind(library, "PyUnicode_Type", bound.PyUnicode_Type);
        Bind(library, "PyLong_Type", bound.PyLong_Type);
        Bind(library, "PyBool_Type", bound.PyBool_Type);
    } catch (...) {
        // A library that is not a usable Python stays unused; one that is keeps its handle.
        dlclose(library);
        throw;
    }
    // The handle is kept nowhere, so nothing can close the library later and the copied pointers
    // stay valid. A second successful call overwrites the table and adds another reference to the
    // library.
    api = bound;
}

}  // namespace vpnbridge
