#pragma once
// Ending a helper process a test started (dbus-daemon, gnome-keyring, Xvfb, trayer).

#include <sys/types.h>

namespace SkyletAppTest {

// Asks the process to end (SIGTERM), waits up to 2 s, then kills it; sets `pid` to -1. Does
// nothing for a pid that is not positive.
void EndChild(pid_t& pid);

}  // namespace SkyletAppTest
