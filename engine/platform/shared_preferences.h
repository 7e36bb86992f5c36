#pragma once
// Preferences shared by every user of the machine: one small key file per application
// ("<application>.conf", lines "key=value") in a shared folder. Each change reads the file,
// changes one key and rewrites the whole file atomically with mode 0664 and, when one is
// configured, a dedicated group, so its members may write it while other users only read it.
// Nothing here follows a symbolic link planted at a file's path.
//
// Safe from any thread: the changes of one process are serialised under one mutex. Two processes
// changing different keys at once may lose one change (the last rewrite wins), never the file.

#include <map>
#include <string>

namespace QV {

class SharedPreferences {
public:
    // `folder` holds the files; `group` names the group given to them (empty: none).
    SharedPreferences(std::string folder, std::string group);

    // Sets `key` of `app` to `value`; an empty value removes the key. False for a name that
    // cannot be a file or key name, or when the file cannot be written.
    bool Set(std::string const& app, std::string const& key, std::string const& value) const;
    // The value, or empty when the file or key is missing.
    std::string Get(std::string const& app, std::string const& key) const;
    // The file of `app`; empty when `app` cannot be a file name.
    std::string FilePath(std::string const& app) const;

    // Reads and writes the key file text (values with "\\" and "\n" escaped).
    static std::map<std::string, std::string> Parse(std::string const& text);
    static std::string Format(std::map<std::string, std::string> const& values);

private:
    bool Read(std::string const& path, std::map<std::string, std::string>& values) const;

    std::string folder_;
    std::string group_;
};

}  // namespace QV
