#pragma once
// Fresh HOME and XDG folders for one test program under a new temporary root (also given as
// SKYLET_TEST_ROOT); the caller removes the root at the end. Empty on failure.

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace SkyletAppTest {

inline std::string MakeTestFolders(char const* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    char* root = mkdtemp(pattern.data());
    if (root == nullptr) return std::string();
    std::string const base = root;
    for (char const* sub : {"/home", "/config", "/data", "/cache", "/runtime"}) {
        mkdir((base + sub).c_str(), 0700);
    }
    setenv("HOME", (base + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
    setenv("SKYLET_TEST_ROOT", base.c_str(), 1);
    return base;
}

}  // namespace SkyletAppTest
