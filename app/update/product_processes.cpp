/*
 * Walks a proc tree and gathers the processes whose name is on the family list.
 * FindProductProcesses narrows by folder name, pid and real uid before it looks at names, using
 * RealUid and FirstLine to read the small text files. A process that vanishes before its status is
 * read is left out.
 */
#include "product_processes.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace SkyletApp {
namespace {

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The real uid from the "Uid:" line of a status file; false when there is none.
bool RealUid(const std::string& statusPath, uid_t& uid) {
    std::ifstream in(statusPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        // For a line "Uid:", tab, 1000, tab, 1001, substr(4) drops the label and >> skips the tab
        // and reads 1000, the real uid, which comes first.
        std::istringstream words(line.substr(4));
        unsigned long value = 0;
        if (!(words >> value)) return false;
        uid = static_cast<uid_t>(value);
        return true;
    }
    return false;
}

}  // namespace

std::vector<ProductProcess> FindProductProcesses(const std::string& procRoot, uid_t uid, pid_t self) {
    std::vector<ProductProcess> found;
    DIR* dir = opendir(procRoot.c_str());
    if (!dir) return found;
    auto const& names = ProductProcessNames();
    while (dirent* e = readdir(dir)) {
        std::string const entry = e->d_name;
        // At most nine digits pass, so the value stays below 1000000000 and fits pid_t; names such
        // as "meminfo" drop out as well.
        if (entry.empty() || !std::all_of(entry.begin(), entry.end(), ::isdigit) || entry.size() > 9) continue;
        pid_t const pid = static_cast<pid_t>(std::stol(entry));
        if (pid == self) continue;
        std::string const base = procRoot + "/" + entry;
        uid_t owner = 0;
        if (!RealUid(base + "/status", owner) || owner != uid) continue;
        std::string name = FirstLine(base + "/comm");
        char exe[PATH_MAX + 1] = {};
        ssize_t const n = readlink((base + "/exe").c_str(), exe, PATH_MAX);
        // readlink adds no terminator, so the length comes from n. A link that cannot be read
        // gives an empty name, which matches nothing in the list.
        std::string const exeName = n > 0 ? std::string(exe, static_cast<size_t>(n)) : "";
        std::string const exeBase = exeName.substr(exeName.rfind('/') + 1);
        auto const named = [&](const std::string& candidate) {
            return std::find(names.begin(), names.end(), candidate) != names.end();
        };
        if (named(name) || named(exeBase)) found.push_back({pid, named(name) ? name : exeBase});
    }
    closedir(dir);
    // readdir has no fixed order; sorting makes the result, and so the order of the signals,
    // repeatable.
    std::sort(found.begin(), found.end(), [](const ProductProcess& a, const ProductProcess& b) { return a.pid < b.pid; });
    return found;
}

}  // namespace SkyletApp
