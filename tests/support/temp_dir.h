#pragma once
// A temporary folder for one test: made on construction, removed with everything in it on
// destruction.

#include <string>

namespace QVTest {

class TempDir {
public:
    // Makes a fresh folder under `base`, or under $TMPDIR (or /tmp) when `base` is empty,
    // mode 0700. Ok() says whether it worked.
    explicit TempDir(const std::string& base = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Ok() const { return !path_.empty(); }
    // The folder, without a trailing slash.
    const std::string& Path() const { return path_; }
    // Path() + "/" + name.
    std::string File(const std::string& name) const;

    // Writes `contents` to File(name) (replacing it); true on success.
    bool Write(const std::string& name, const std::string& contents) const;
    // The contents of File(name), or `missing` when it cannot be read.
    std::string Read(const std::string& name, const std::string& missing = "<missing>") const;
    // Names of the entries in the folder, sorted.
    std::string List() const;

private:
    std::string path_;
};

}  // namespace QVTest
