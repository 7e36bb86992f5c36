/*
 * Stores string settings per application as escaped key=value text, going through the whole file
 * for each change. A change turns the application name into a path, resolves the group, prepares
 * the folder, then reads, edits and rewrites the map under one process-wide mutex. A lookup takes
 * the same path and read steps without the mutex. The two text functions must stay inverse to each
 * other, and the key check guards the characters that the text form cannot escape.
 */
#include "platform/shared_preferences.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

#include "foundation/tracer.h"
#include "platform/guarded_file.h"

namespace QV {

namespace {

constexpr size_t kMaxFileSize = 1 << 20;

// Serialises every read-change-write of this process, so changes made by its threads never
// undo one another.
std::mutex gChangeMutex;
constexpr mode_t kFileMode = 0664;

// The name becomes part of a path, so a slash is refused and a leading dot is too, which rules out
// ".." and hidden files. The cap of 200 leaves room for the ".conf" suffix within the usual
// 255-byte limit on file names.
bool IsAppName(std::string const& app) {
    if (app.empty() || app.size() > 200 || app[0] == '.') return false;
    for (char c : app) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Refuses keys that Parse would read back differently, since Format writes keys unescaped. A key
// "a=b" with value "c" would come back as key "a" with value "b=c", and a leading '#' would make
// the line a comment.
bool IsKey(std::string const& key) {
    if (key.empty() || key[0] == '#') return false;
    for (char c : key) {
        if (c == '=' || c == '\n' || c == '\r' || c == '\0') return false;
    }
    return true;
}

// Gives -1 for an empty, unknown or unreadable group; chown takes that same value as "leave the
// group alone". Set tells the empty name from the failed lookup by testing group_ as well.
gid_t GroupId(std::string const& name) {
    if (name.empty()) return static_cast<gid_t>(-1);
    std::vector<char> buf(16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name.c_str(), &entry, buf.data(), buf.size(), &found) != 0 || !found) return static_cast<gid_t>(-1);
    return found->gr_gid;
}

// Works in one pass from left to right, so an escaped backslash followed by 'n' yields a backslash
// and an 'n', not a line break. A lone backslash at the very end is kept as it is.
std::string Unescape(std::string const& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            out += text[i] == 'n' ? '\n' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

SharedPreferences::SharedPreferences(std::string folder, std::string group)
    : folder_(std::move(folder)), group_(std::move(group)) {}

std::string SharedPreferences::FilePath(std::string const& app) const {
    if (!IsAppName(app) || folder_.empty()) return {};
    return folder_ + "/" + app + ".conf";
}

// Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; of duplicate keys the last
// one wins. Comment lines and lines without a key are skipped, and so vanish from the file at the
// next Set.
std::map<std::string, std::string> SharedPreferences::Parse(std::string const& text) {
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string const line = text.substr(start, end - start);
        start = end + 1;
        size_t const eq = line.find('=');
        if (eq == std::string::npos || eq == 0 || line[0] == '#') continue;
        values[line.substr(0, eq)] = Unescape(line.substr(eq + 1));
    }
    return values;
}

std::string SharedPreferences::Format(std::map<std::string, std::string> const& values) {
    std::string text;
    for (auto const& [key, value] : values) {
        text += key;
        text += '=';
        for (char c : value) {
            if (c == '\\') {
                text += "\\\\";
            } else if (c == '\n') {
                text += "\\n";
            } else {
                text += c;
            }
        }
        text += '\n';
    }
    return text;
}

// A result other than Failed counts as success, even with empty text, so the first Set can start
// from an empty map.
bool SharedPreferences::Read(std::string const& path, std::map<std::string, std::string>& values) const {
    values.clear();
    std::string text;
    // A link planted at the path reads as no file: its target is never ours to read.
    GuardedRead const rc = ReadFileNoFollow(path, kMaxFileSize, text);
    if (rc == GuardedRead::Failed) return false;
    values = Parse(text);
    return true;
}

bool SharedPreferences::Set(std::string const& app, std::string const& key, std::string const& value) const {
    std::string const path = FilePath(app);
    if (path.empty() || !IsKey(key)) return false;
    // The group is resolved before anything is created, so an unknown name leaves the disk
    // untouched.
    gid_t const gid = GroupId(group_);
    if (!group_.empty() && gid == static_cast<gid_t>(-1)) {
        QV_TRACE_ERROR(static_cast<int>(QV_E_FAIL), "QSHT", "Unknown group of the Preferences file: %s", group_.c_str());
        return false;
    }
    struct stat st;
    // Must be asked before MakeFolders runs; afterwards a new folder looks like an old one, and an
    // existing folder would have its group and mode changed.
    bool const hadFolder = ::stat(folder_.c_str(), &st) == 0;
    if (!MakeFolders(folder_, 0755)) {
        QV_TRACE_ERROR(static_cast<int>(QV_E_FAIL), "QSHT", "Failed to make the Preferences folder");
        return false;
    }
    // A failure in here is traced but does not stop the change.
    if (!hadFolder && gid != static_cast<gid_t>(-1)) {
        // A folder made here is shared with the group, and new files in it keep the group.
        if (::chown(folder_.c_str(), static_cast<uid_t>(-1), gid) != 0 || ::chmod(folder_.c_str(), 02775) != 0) {
            QV_TRACE_ERROR(static_cast<int>(QV_E_FAIL), "QSHT", "Failed to change the permission the Preferences folder");
        }
    }
    // Held from the read to the rewrite; releasing it in between would let another thread's change
    // be overwritten with older values.
    std::lock_guard<std::mutex> lock(gChangeMutex);
    std::map<std::string, std::string> values;
    if (!Read(path, values)) {
        QV_TRACE_ERROR(static_cast<int>(QV_E_FAIL), "QSHT", "Failed to read in the Preferences file");
        return false;
    }
    if (value.empty()) {
        values.erase(key);
    } else {
        values[key] = value;
    }
    QVRESULT const rc = WriteFileWithMode(path, Format(values), kFileMode, gid);
    if (rc != QV_OK) {
        QV_TRACE_ERROR(static_cast<int>(rc), "QSHT", "Failed to write back the Preferences file");
        return false;
    }
    return true;
}

// Takes no lock and relies on the file being replaced as a whole. The key is not checked, because
// an impossible one is simply not found.
std::string SharedPreferences::Get(std::string const& app, std::string const& key) const {
    std::string const path = FilePath(app);
    std::map<std::string, std::string> values;
    if (path.empty() || !Read(path, values)) return {};
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

}  // namespace QV
