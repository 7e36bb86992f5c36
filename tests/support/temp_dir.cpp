/*
 * Creates a uniquely named folder, offers small file helpers inside it and deletes the tree at the
 * end. An empty path marks a failed creation, and the destructor then does nothing.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace QVTest {

TempDir::TempDir(const std::string& base) {
    const char* env = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string folder = !base.empty() ? base : (env && *env ? env : "/tmp");
    std::string pattern = folder + "/tamsel-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp replaces the X characters in place, hence the writable, null-terminated buffer.
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // A test may have taken permissions away; give them back so everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A directory is visited before the iterator steps into it, so its permissions are back in
        // time to be listed. With nofollow, a link's target outside the folder is left alone.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add |
                                         std::filesystem::perm_options::nofollow,
                                     ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

bool TempDir::Write(const std::string& name, const std::string& contents) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // The flush forces buffered bytes out, so a write error such as a full disk shows in the
    // result.
    return static_cast<bool>(out.flush());
}

std::string TempDir::Read(const std::string& name, const std::string& missing) const {
    std::ifstream in(File(name), std::ios::binary);
    // Only a file that cannot be opened gives `missing`; an empty one gives an empty string.
    if (!in) return missing;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string TempDir::List() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(path_, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory order is unspecified; sorting gives a stable result, so entries b and a become "a
    // b".
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

}  // namespace QVTest
