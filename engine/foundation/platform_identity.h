#pragma once
// Every value through which the engine names the platform it runs on, in one place.
// Servers and scripts receive these texts in the formats they have always known; the
// values themselves describe Linux truthfully.

namespace QV {

// Operating-system kind reported by OSInfo::GetOS (non-zero: this desktop platform).
inline constexpr int kPlatformOsKind = 1;

// Device text of OSInfo::GetDevice; scripts read it as "_DEVICE".
inline constexpr const char kPlatformDevice[] = "Linux";

// First field of the OS description "<name>;<major>.<minor>.<build>;<processor>"
// (OSInfo::GetOSInfo), used when the distribution cannot be read.
inline constexpr const char kPlatformOsName[] = "Linux";

// Processor text when uname fails; the leading blank is part of the established format.
inline constexpr const char kPlatformUnknownProcessor[] = " Unknown";

// Platform value of the application's init record.
inline constexpr const char kPlatformInitName[] = "linux";

// Platform value of operator-message and account queries ("win" is the other platform).
inline constexpr const char kPlatformQueryName[] = "linux";

// Platform value of the software-update check.
inline constexpr const char kPlatformUpdateName[] = "linux";

// Longest OS description the report senders accept; OSInfo keeps its text within it.
inline constexpr unsigned kMaxOsInfoLength = 64;

}  // namespace QV
