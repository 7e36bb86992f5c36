#pragma once
// Description of the operating system the engine runs on, in the formats servers and scripts
// know: "<name>;<major>.<minor>.<build>;<processor>" with two, two and four digits, for
// example "Linux debian 12;06.01.0000;x86_64". The name is the platform name followed by the
// distribution's ID and VERSION_ID from os-release(5) when they can be read; the numbers are
// those of the kernel release (uname); the processor is uname's machine.
//
// The live values are read once, on first use; every operation is static and safe from any
// thread. The pure Parse/Format functions let tests describe any system.

#include <string>

#include "foundation/qv_string.h"

namespace QV {

struct KernelVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
};

class OSInfo {
public:
    // Operating-system kind of this platform (kPlatformOsKind, non-zero).
    static int GetOS();
    // Device text ("Linux"); scripts read it as "_DEVICE".
    static void GetDevice(QvString& out);
    static QvString GetDevice();
    static unsigned MajorVersion();
    static unsigned MinorVersion();
    static unsigned BuildNumber();
    // uname's machine (x86_64, aarch64), or " Unknown" when uname fails.
    static QvString Processor();
    // The OS description, never longer than kMaxOsInfoLength characters.
    static void GetOSInfo(QvString& out);
    static QvString GetOSInfo();

    // Leading numbers of a kernel release such as "6.1.0-18-amd64" (6, 1, 0); missing or
    // unreadable numbers are 0.
    static KernelVersion ParseKernelRelease(const char* release);
    // "<ID> <VERSION_ID>" from the text of an os-release file (either may be absent; quotes
    // removed; only letters, digits, ".", "_", "-" and "+" kept), or "" when neither is there.
    static std::string DistributionFromOsRelease(const std::string& contents);
    // The description from its parts. The distribution is cut (never the numbers or the
    // processor) so the text stays within kMaxOsInfoLength; the processor is cut as a last
    // resort. Characters that would break the fields (";" and controls) are left out.
    static std::string FormatOSInfo(const std::string& distribution, const KernelVersion& version,
                                    const std::string& processor);
};

}  // namespace QV
