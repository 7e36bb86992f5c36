#pragma once
// The installer's side of the update helper: whether the installed helper must be (re)installed,
// and sending it the one update request.
//
// Plain functions; called on the install-mode thread.

#include <string>

#include "installer_system.h"
#include "update_request.h"

namespace SkyletApp {

// The helper must be installed when it is missing, when "<installed> --version" differs from
// the bundled copy's, or when the two programs differ (SHA-256).
bool NeedToInstallHelper(const std::string& installedProgram, const std::string& bundledProgram,
                         InstallerSystem& system);

// SHA-256 of a file's contents in hexadecimal; empty when it cannot be read.
std::string FileSha256(const std::string& path);

// Connects to the helper's socket, sends `request` in one packet and waits (bounded) for the
// reply. True once the reply "Got request." arrived; false with `why` otherwise.
bool SendUpdateRequest(const std::string& socketPath, const TamselHelper::UpdateRequest& request, int timeoutMs,
                       std::string& why);

}  // namespace SkyletApp
