#pragma once
// Finding the running copies of the product family that install mode stops: a walk of /proc
// for processes of the same user whose name (comm, or the executable's file name) is one of
// the family's, never this process. Plain functions, safe from any thread.

#include <sys/types.h>

#include <string>
#include <vector>

namespace SkyletApp {

// The family's process names: the older products', the desktop name, and our program's.
inline const std::vector<std::string>& ProductProcessNames() {
    static const std::vector<std::string> names = {"Quillet", "Quillet!", "Tamsel Wi-Fi", "Tamsel Skylet",
                                                   "tamsel-skylet"};
    return names;
}

struct ProductProcess {
    pid_t pid;
    std::string name;
};

// Processes under `procRoot` ("/proc") whose real uid is `uid`, other than `self`, named as
// the family.
std::vector<ProductProcess> FindProductProcesses(const std::string& procRoot, uid_t uid, pid_t self);

}  // namespace SkyletApp
