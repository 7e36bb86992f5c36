#pragma once
// The application's login item: an XDG autostart entry "tamsel-skylet.desktop" in
// "$XDG_CONFIG_HOME/autostart". Entries of the product family (an Exec naming "quillet",
// "Tamsel Wi-Fi" or "Tamsel Skylet", any case) are removed first; then, when the user wants
// it, ours is written (atomically, 0600) naming the installed program.
//
// Plain functions; called on the install-mode thread.

#include <string>

namespace SkyletApp {

inline constexpr char kLoginItemFile[] = "tamsel-skylet.desktop";

// "$XDG_CONFIG_HOME/autostart", or "$HOME/.config/autostart".
std::string DefaultAutostartDir();

// Removes the family's entries in `autostartDir`, then writes ours for `program` when
// `launchAtLogin`. False when ours could not be written.
bool SetLoginItem(const std::string& autostartDir, const std::string& program, bool launchAtLogin);

// `text` as one argument of a desktop entry's Exec key (quoted and escaped when needed).
std::string DesktopExecQuote(const std::string& text);

}  // namespace SkyletApp
