#pragma once
// A folder of the fuzz run's own for targets that load their input from a file, emptied before
// each input and removed when the run ends. Plain storage: the exit handler may run after static
// objects are gone. Single-threaded, as libFuzzer calls the target.

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace TamselFuzz {

inline char gFolder[] = "/tmp/tamsel-fuzz-XXXXXX";

// Removes every file the last input left (data files, backups, temporaries of atomic writes).
inline void EmptyFolder() {
    if (DIR* dir = ::opendir(gFolder)) {
        while (dirent* entry = ::readdir(dir)) {
            std::string const name = entry->d_name;
            if (name != "." && name != "..") {
                ::unlink((std::string(gFolder) + "/" + name).c_str());
            }
        }
        ::closedir(dir);
    }
}

inline void RemoveFolder() {
    EmptyFolder();
    ::rmdir(gFolder);
}

// The folder's path with a trailing "/", made on first use.
inline std::string Folder() {
    static bool const made = [] {
        if (::mkdtemp(gFolder) == nullptr) {
            std::abort();
        }
        std::atexit(RemoveFolder);
        return true;
    }();
    (void)made;
    return std::string(gFolder) + "/";
}

inline void WriteFile(std::string const& path, uint8_t const* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

}  // namespace TamselFuzz
