#pragma once
// Credentials a downloaded disk image carried in its file name: "<product>_<user>_<password>.
// <ext>", user and password each Base64 of UTF-16LE text. On Linux a mounted image is a loop
// device; its backing file's name is read from /sys/block/loop*/loop/backing_file.
//
// Plain functions, safe from any thread.

#include <optional>
#include <string>
#include <vector>

namespace SkyletApp {

struct ImageCredentials {
    std::string user;      // UTF-8
    std::string password;  // UTF-8
};

// The credentials in `imagePath`: the first path component that, split at every '_' and '.',
// has at least three parts and starts with "Quillet", "Tamsel Wi-Fi" or "Tamsel Skylet".
// Nothing when no component matches or a part does not decode.
std::optional<ImageCredentials> CredentialsFromImagePath(const std::string& imagePath);

// Base64 (standard alphabet, padding optional) of UTF-16LE text, as UTF-8; nothing when either
// layer is malformed (bad Base64, odd length, unpaired surrogate).
std::optional<std::string> DecodeUtf16Base64(const std::string& text);

// Backing files of the loop devices under `sysBlockRoot` ("/sys/block"), in device order.
std::vector<std::string> LoopBackingFiles(const std::string& sysBlockRoot);

}  // namespace SkyletApp
