#pragma once
// Installing the helper on the system (what "patchling --install" does, run as root through
// pkexec by the application's installer): the program itself, its systemd socket and service
// units and its polkit policy, each written atomically under a root folder. Only when that
// root is "/" is systemd told to reload and (re)start the socket; tests install into a
// temporary root and touch nothing of the running system.

#include <string>

#include "helper_config.h"

namespace TamselHelper {

// Where the installed helper and its files live, relative to the root.
inline constexpr char kInstalledProgram[] = "/usr/local/libexec/com.tamsel.Patchling";
inline constexpr char kSocketUnit[] = "/etc/systemd/system/com.tamsel.Patchling.socket";
inline constexpr char kServiceUnit[] = "/etc/systemd/system/com.tamsel.Patchling.service";
inline constexpr char kPolicyFile[] = "/usr/share/polkit-1/actions/com.tamsel.Patchling.policy";

// The texts of the three system files for a helper configured with `config`.
std::string SocketUnitText(const HelperConfig& config);
std::string ServiceUnitText(const HelperConfig& config);
std::string PolicyText();

// Writes the socket unit, the service unit and the policy, under their own file names, into
// the folder `dir` (the application bundle ships them in share/patchling).
bool WriteSystemFiles(const std::string& dir, const HelperConfig& config, std::string& why);

// Copies `program` (this helper's own executable) and writes the units and the policy under
// `root`. When `root` is "/", reloads systemd, enables the socket and restarts it (a running
// older helper is stopped first). False with `why` on the first failure.
bool InstallHelper(const std::string& root, const std::string& program, const HelperConfig& config, std::string& why);

}  // namespace TamselHelper
