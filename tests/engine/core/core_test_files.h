#pragma once
// Helpers of the engine-core tests: a temporary data folder, whole-file reads and writes, the
// items of a queue file, and the seed directory with its placeholder host and port filled in.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/xml_queue_of_strings_on_disk.h"
#include "foundation/background_file_writes.h"
#include "support/text_files.h"

namespace CoreTest {

// A fresh folder under /tmp, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/tamsel-core-XXXXXX";
        char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        QV::FlushBackgroundWrites();  // nothing lands in the folder while it is removed
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    // The folder with a trailing "/", as the engine takes its data path.
    std::string Dir() const { return path_ + "/"; }
    std::string File(std::string const& name) const { return Dir() + name; }

private:
    std::string path_;
};

inline bool Exists(std::string const& path) { return std::filesystem::exists(path); }

using QVTest::ReplaceAll;

// Whole-file reads and writes of the data folder. The engine leaves some rewrites to its
// background writer: a test looks at (or replaces) a file only once those have landed.
inline std::string ReadFile(std::string const& path) {
    QV::FlushBackgroundWrites();
    return QVTest::ReadFile(path);
}
inline void WriteFile(std::string const& path, std::string const& text) {
    QV::FlushBackgroundWrites();
    QVTest::WriteFile(path, text);
}

// tests/engine/core/data/<name>.
inline std::string DataPath(std::string const& name) {
    if (char const* root = std::getenv("TAMSEL_SOURCE_DIR")) {
        return std::string(root) + "/tests/engine/core/data/" + name;
    }
    return (std::filesystem::path(__FILE__).parent_path() / "data" / name).string();
}

// The seed directory, its operator URLs pointing at `hostPort` (say "127.0.0.1:8080") and its
// captive-portal network's at `portalHostPort`.
inline std::string SeedText(std::string const& hostPort = "127.0.0.1:9",
                            std::string const& portalHostPort = "127.0.0.1:9") {
    return ReplaceAll(ReplaceAll(ReadFile(DataPath("def.xml")), "@HOST@:@PORT@", hostPort), "@PORTAL@",
                      portalHostPort);
}

// The items of the queue file at `path` (the usage-report queue), in order.
inline std::vector<std::string> QueuedItems(std::string const& path) {
    QV::XmlQueueOfStringsOnDisk queue;
    queue.Init(QV::QvString(path.c_str()));
    std::vector<std::string> out;
    for (int i = 0; i < queue.Size(); ++i) out.emplace_back(queue[i].View());
    return out;
}

}  // namespace CoreTest
