/*
 * Builds the client's User-Agent text and keeps the latest one in a process-wide string behind a
 * mutex. BuildUAS formats before it takes the lock, so the lock covers just the assignment, and
 * GetUAS copies the text out under the same lock. Every caller-supplied part passes through
 * WithoutControls before it is joined in.
 */
#include "foundation/uas_util.h"

#include <mutex>
#include <string>

#include "foundation/engine_version.h"
#include "foundation/os_info.h"

namespace QV {
namespace {

constexpr const char kProduct[] = "Tamsel Client";

std::mutex& UasLock() {
    static std::mutex* const lock = new std::mutex();  // never destroyed: requests may run at exit
    return *lock;
}

std::string& Uas() {
    static std::string* const text = new std::string();  // guarded by UasLock()
    return *text;
}

// Drops bytes below 0x20 and 0x7F. The unsigned cast keeps UTF-8 bytes from 0x80 up, which a
// signed char would turn negative and so below 0x20.
std::string WithoutControls(const char* text) {
    std::string kept;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) kept += *p;
    }
    return kept;
}

// "x86_64 Linux 06.01.0000" from "Linux;06.01.0000;x86_64": after the last ";", before the
// first ";", between the two.
std::string PlatformPart(const std::string& os) {
    // With a single ";" both searches meet: "Linux;x86_64" gives "x86_64 Linux " with an empty
    // middle part and a trailing blank.
    const std::size_t first = os.find(';');
    const std::size_t last = os.rfind(';');
    if (first == std::string::npos) return os.substr(0) + " " + os + " ";
    return os.substr(last + 1) + " " + os.substr(0, first) + " " +
           (last > first ? os.substr(first + 1, last - first - 1) : std::string());
}

std::string ShortVersion(const std::string& version) {
    const std::size_t first = version.find('.');
    if (first == std::string::npos) return version;
    // "5.6.409" is cut to "5.6"; "5.6" has no second dot and comes back whole.
    const std::size_t second = version.find('.', first + 1);
    return second == std::string::npos ? version : version.substr(0, second);
}

}  // namespace

QvString UasUtil::FormatUAS(const QvString& osInfo, const QvString& fullVersion, const QvString& buildVersion,
                            const QvString& first, const QvString& third) {
    const std::string platform = PlatformPart(WithoutControls(osInfo));
    const std::string text = std::string(kProduct) + "/" + ShortVersion(WithoutControls(fullVersion)) + " (" + platform +
                             "; " + WithoutControls(buildVersion) + "; " + WithoutControls(third) + "; " +
                             WithoutControls(first) + ")";
    return QvString(text.c_str());
}

void UasUtil::BuildUAS(const QvString& first, const QvString& second, const QvString& third) {
    const QvString text = FormatUAS(OSInfo::GetOSInfo(), kEngineVersion, kEngineBuildVersion, first, third);
    std::lock_guard<std::mutex> guard(UasLock());
    Uas() = static_cast<const char*>(text);
}

QvString UasUtil::GetUAS() {
    std::lock_guard<std::mutex> guard(UasLock());
    return QvString(Uas().c_str());
}

void UasUtil::GetUAS(QvString& out) { out = GetUAS(); }

}  // namespace QV
