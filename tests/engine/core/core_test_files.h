#pragma once
// Helpers of the engine-core tests: a temporary data folder, whole-file reads and writes,
// and the seed directory with its placeholder host and port filled in.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

inline std::string ReadFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(std::string const& path, std::string const& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// tests/engine/core/data/<name>.
inline std::string DataPath(std::string const& name) {
    if (char const* root = std::getenv("TAMSEL_SOURCE_DIR")) {
        return std::string(root) + "/tests/engine/core/data/" + name;
    }
    return (std::filesystem::path(__FILE__).parent_path() / "data" / name).string();
}

inline std::string ReplaceAll(std::string text, std::string const& from, std::string const& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The seed directory, its operator URLs pointing at `hostPort` (say "127.0.0.1:8080") and its
// captive-portal network's at `portalHostPort`.
inline std::string SeedText(std::string const& hostPort = "127.0.0.1:9",
                            std::string const& portalHostPort = "127.0.0.1:9") {
    return ReplaceAll(ReplaceAll(ReadFile(DataPath("def.xml")), "@HOST@:@PORT@", hostPort), "@PORTAL@",
                      portalHostPort);
}

}  // namespace CoreTest
