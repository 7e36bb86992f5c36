#pragma once
// The helper's settings, all from its command line (the systemd unit names them); it has no
// configuration file.

#include <sys/types.h>

#include <map>
#include <string>

#include "update_request.h"

#ifndef TAMSEL_INSTALL_DIR
#define TAMSEL_INSTALL_DIR "/opt/tamsel"
#endif

namespace TamselHelper {

inline constexpr char kVersion[] = "2.0";

struct HelperConfig {
    // The one folder an update may install into.
    std::string installDir = TAMSEL_INSTALL_DIR;
    // Home folders that replace the password database's entry for a uid ("--home UID=DIR"):
    // accounts such as nobody have no usable home of their own.
    std::map<uid_t, std::string> homes;
    // Listening socket when not handed over by systemd.
    std::string socketPath = kSocketPath;
    // The service ends after this long without a request (socket activation starts it again).
    int idleExitSeconds = 60;
    // How long the requester may take to die after SIGKILL.
    int killWaitSeconds = 10;
};

}  // namespace TamselHelper
