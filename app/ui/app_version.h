#pragma once
// The application's version, as the about box and "--version" show it.

#include <QString>

namespace SkyletApp::Ui {

inline constexpr int kVersionMajor = 5;
inline constexpr int kVersionMinor = 8;
inline constexpr int kVersionBuild = 257;

// "5.8.0257".
inline QString VersionText() {
    return QString::asprintf("%d.%d.%04d", kVersionMajor, kVersionMinor, kVersionBuild);
}

}  // namespace SkyletApp::Ui
