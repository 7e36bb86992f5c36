/*
 * Clears and rewrites the application's entry in the desktop autostart folder. SetLoginItem
 * removes the family's entries, recognised by file name or Exec line, and then, when wanted, makes
 * the folder and writes a new entry through WritePrivateFile. DesktopExecQuote prepares the
 * program path for that entry.
 */
#include "login_item.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "private_file.h"

namespace SkyletApp {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool IsFamilyEntry(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Exec=", 0) != 0) continue;
        // Lowering the line lets one lower-case list match any spelling, so
        // "Exec=/opt/Quillet/run" is found by "quillet".
        std::string const exec = Lower(line);
        for (const char* name : {"quillet", "tamsel wi-fi", "tamsel skylet", "tamsel-skylet"}) {
            if (exec.find(name) != std::string::npos) return true;
        }
    }
    return false;
}

}  // namespace

std::string DefaultAutostartDir() {
    char const* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the base directory specification asks.
    if (config && *config == '/') return std::string(config) + "/autostart";
    char const* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/autostart";
}

std::string DesktopExecQuote(const std::string& text) {
    bool const plain = !text.empty() && text.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos;
    if (plain) return text;
    std::string out = "\"";
    // The text a$b becomes "a\$b" in this pass, and the second pass doubles the backslash to
    // "a\\$b"; a backslash in the text ends up as four. A space needs the quotes but no backslash.
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    // The key's value is itself an escaped string: each backslash is doubled once more.
    std::string escaped;
    for (char c : out) {
        if (c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

bool SetLoginItem(const std::string& autostartDir, const std::string& program, bool launchAtLogin) {
    // This pass has to precede the write below, as it would delete the new entry by its file name.
    if (DIR* dir = opendir(autostartDir.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string const name = e->d_name;
            // ".desktop" is 8 characters; the length test keeps size() - 8 from wrapping below
            // zero on shorter names.
            if (name.size() < 8 || name.compare(name.size() - 8, 8, ".desktop") != 0) continue;
            std::string const path = autostartDir + "/" + name;
            if (name == kLoginItemFile || IsFamilyEntry(path)) unlink(path.c_str());
        }
        closedir(dir);
    }
    if (!launchAtLogin) return true;
    if (!MakeFolders(autostartDir, 0700)) return false;
    std::string const entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tamsel Skylet\n"
        "Exec=" + DesktopExecQuote(program) + "\n"
        "X-GNOME-Autostart-enabled=true\n";
    return WritePrivateFile(autostartDir + "/" + kLoginItemFile, entry);
}

}  // namespace SkyletApp
