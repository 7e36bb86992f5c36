#pragma once
// The application's version, as the about box, the settings screen and "--version" show it.

#include <QString>

namespace SkyletApp::Ui {

inline constexpr int kVersionMajor = 5;
inline constexpr int kVersionMinor = 8;
inline constexpr int kVersionBuild = 257;

// "5.8.0257".
inline QString VersionText() {
    return QString::asprintf("%d.%d.%04d", kVersionMajor, kVersionMinor, kVersionBuild);
}

// "5.8.0257 (SCC: <code>)", or the version alone while the engine has no configuration code:
// empty brackets would read like a fault.
inline QString VersionLine(QString const& sccCode) {
    return sccCode.isEmpty() ? VersionText() : QStringLiteral("%1 (SCC: %2)").arg(VersionText(), sccCode);
}

}  // namespace SkyletApp::Ui
