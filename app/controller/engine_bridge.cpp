/*
 * Turns the engine's last login code into display text; an unlisted code such as 7 gives "Unknown
 * Error (7)".
 */
#include "controller/engine_bridge.h"

namespace SkyletApp {

QString LastLoginErrorText(int lastLoginError) {
    switch (lastLoginError) {
    case 100:
        return QStringLiteral("Radius Reject (100)");
    case 150:
        return QStringLiteral("Success (150)");
    default:
        return QStringLiteral("Unknown Error (%1)").arg(lastLoginError);
    }
}

}  // namespace SkyletApp
