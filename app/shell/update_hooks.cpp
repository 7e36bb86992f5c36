/*
 * Answers the update hooks where a build has no updater: each call logs the skipped step, and
 * install() returns false.
 */
#include "shell/update_hooks.h"

#include "controller/app_log.h"

namespace SkyletApp {

bool UnavailableUpdateHooks::install() {
    SKYLET_LOG(QStringLiteral("Software update is not in this build: nothing installed"));
    return false;
}

void UnavailableUpdateHooks::startBackgroundUpdater() {
    SKYLET_LOG(QStringLiteral("Software update is not in this build: no background update checks"));
}

}  // namespace SkyletApp
