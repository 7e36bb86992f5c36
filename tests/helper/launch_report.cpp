#include "launch_report.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace QVTest {

void WriteReport(const char* stem, const std::string& text) {
    char const* out = std::getenv("TAMSEL_TEST_OUT");
    std::string const path = std::string(out ? out : "/tmp") + "/" + stem + "." + std::to_string(getpid());
    std::string const temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::rename(temp.c_str(), path.c_str());
}

void WriteLaunchReport() {
    std::string text = "uid=" + std::to_string(getuid()) + "\ngid=" + std::to_string(getgid()) + "\ngroups=";
    gid_t groups[64];
    int const n = getgroups(64, groups);
    for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string(groups[i]);
    char exe[PATH_MAX + 1] = {};
    ssize_t len = readlink("/proc/self/exe", exe, PATH_MAX);
    std::string const exePath = len > 0 ? std::string(exe, static_cast<size_t>(len)) : "";
    text += "\nexe=" + exePath + "\nversion=";
    std::string const bundle = exePath.substr(0, exePath.rfind("/bin/"));
    if (FILE* f = std::fopen((bundle + "/share/version").c_str(), "r")) {
        char v[64] = {};
        if (std::fgets(v, sizeof v, f)) text += std::string(v).substr(0, std::strcspn(v, "\n"));
        std::fclose(f);
    }
    text += "\n";
    for (char** e = environ; *e; ++e) text += std::string(*e) + "\n";
    WriteReport("launched", text);
}

}  // namespace QVTest
