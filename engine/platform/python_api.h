#pragma once
// The Python 3 entry points the VPN-client bridge calls, bound at run time from the shared
// library of an installed Python 3 (dlopen, never linked), and how that library is found.
// Every function throws vpnbridge::StrException with the bridge's texts on failure.

#include <string>
#include <vector>

namespace vpnbridge {

// Python's object, opaque here.
struct PyObj;

struct PythonApi {
    // Interpreter life.
    void (*Py_SetPythonHome)(wchar_t const*) = nullptr;
    void (*Py_SetProgramName)(wchar_t const*) = nullptr;
    wchar_t* (*Py_DecodeLocale)(char const*, size_t*) = nullptr;
    void (*PyMem_RawFree)(void*) = nullptr;
    void (*Py_InitializeEx)(int) = nullptr;
    int (*Py_IsInitialized)() = nullptr;
    int (*Py_FinalizeEx)() = nullptr;
    int* Py_OptimizeFlag = nullptr;  // a variable
    int* Py_NoSiteFlag = nullptr;    // a variable
    void* (*PyEval_SaveThread)() = nullptr;
    void (*PyEval_RestoreThread)(void*) = nullptr;
    int (*PyGILState_Ensure)() = nullptr;
    void (*PyGILState_Release)(int) = nullptr;
    // References and values.
    void (*Py_IncRef)(PyObj*) = nullptr;
    void (*Py_DecRef)(PyObj*) = nullptr;
    PyObj* (*Py_BuildValue)(char const*, ...) = nullptr;
    PyObj* (*PyRun_StringFlags)(char const*, int, PyObj*, PyObj*, void*) = nullptr;
    PyObj* (*PyImport_AddModule)(char const*) = nullptr;
    PyObj* (*PyModule_GetDict)(PyObj*) = nullptr;
    PyObj* (*PyDict_New)() = nullptr;
    PyObj* (*PyDict_GetItemString)(PyObj*, char const*) = nullptr;
    int (*PyDict_SetItemString)(PyObj*, char const*, PyObj*) = nullptr;
    PyObj* (*PyObject_CallObject)(PyObj*, PyObj*) = nullptr;
    PyObj* (*PyObject_GetAttrString)(PyObj*, char const*) = nullptr;
    PyObj* (*PyObject_Repr)(PyObj*) = nullptr;
    PyObj* (*PyObject_Str)(PyObj*) = nullptr;
    int (*PyObject_IsInstance)(PyObj*, PyObj*) = nullptr;
    int (*PyObject_IsTrue)(PyObj*) = nullptr;
    char const* (*PyUnicode_AsUTF8)(PyObj*) = nullptr;
    PyObj* (*PyUnicode_AsUTF8String)(PyObj*) = nullptr;
    PyObj* (*PyUnicode_FromString)(char const*) = nullptr;
    long (*PyLong_AsLong)(PyObj*) = nullptr;
    PyObj* (*PyLong_FromLong)(long) = nullptr;
    PyObj* (*PyBool_FromLong)(long) = nullptr;
    int (*PyList_Append)(PyObj*, PyObj*) = nullptr;
    int (*PySequence_Contains)(PyObj*, PyObj*) = nullptr;
    PyObj* (*PySys_GetObject)(char const*) = nullptr;
    void (*PyErr_Fetch)(PyObj**, PyObj**, PyObj**) = nullptr;
    PyObj* (*PyErr_Occurred)() = nullptr;
    void (*PyErr_Clear)() = nullptr;
    // Type objects, for the checks the client's extra library used to make.
    PyObj* PyDict_Type = nullptr;
    PyObj* PyUnicode_Type = nullptr;
    PyObj* PyLong_Type = nullptr;
    PyObj* PyBool_Type = nullptr;
};

// PyRun_StringFlags's start symbol for a module's statements.
inline constexpr int kPyFileInput = 257;

// `base` + "/" + `part`, with exactly one "/" between them.
std::string path_join(std::string const& base, std::string const& part);
// True when something exists at `path`.
bool path_exists(std::string const& path);

// The first existing `home`/`prefix` + version + `suffix`, trying each version in order and, for
// each, each (prefix, suffix) pair in order. Throws "Cannot locate OpenVPN client install".
std::string locate_py_versioned_file(std::string const& home, std::vector<std::string> const& versions,
                                     std::vector<std::pair<std::string, std::string>> const& forms);

// The Python library under `home` for one of `versions` ("python3.13", ...): lib/ or the
// system's multiarch lib/ folder, the development name ("libpython3.13.so") before the run-time
// one ("libpython3.13.so.1.0").
// `version` receives the version found.
std::string LocatePythonLibrary(std::string const& home, std::vector<std::string> const& versions, std::string* version);

// Opens the library (immediate binding, global symbols so the standard library's extension
// modules find the interpreter) and binds every entry point. The library stays loaded for the
// life of the process. Throws "Cannot load Python API DLL: <path>" or "dlsym failed on symbol: <name>".
void LoadPythonApi(std::string const& libraryPath, PythonApi& api);

}  // namespace vpnbridge
