/*
 * Gathers the kernel release, the machine name and the distribution once, then answers the live
 * queries from that record. Live fills it from uname and an os-release file, passing the raw text
 * through the same public parse and format functions that callers can use with their own input.
 * Text is filtered on the way, so the semicolons in the finished description are only those that
 * separate its fields.
 */
#include "foundation/os_info.h"

#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "foundation/platform_identity.h"

namespace QV {
namespace {

struct LiveSystem {
    KernelVersion version;
    std::string processor;
    std::string description;
};

// A file that can't be opened and an empty one both give "", which is what makes Live try its
// second path.
std::string ReadFile(const char* path) {
    std::ifstream in(path);
    if (!in) return std::string();
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The initialiser of a local static runs once even when several threads arrive together; the
// others wait for it. If uname fails, the version stays 0.0.0.
const LiveSystem& Live() {
    static const LiveSystem* const live = [] {
        auto* s = new LiveSystem();  // never destroyed: read by any thread until exit
        struct utsname names {};
        if (::uname(&names) == 0) {
            s->version = OSInfo::ParseKernelRelease(names.release);
            s->processor = names.machine;
        } else {
            s->processor = kPlatformUnknownProcessor;
        }
        std::string osRelease = ReadFile("/etc/os-release");
        if (osRelease.empty()) osRelease = ReadFile("/usr/lib/os-release");
        s->description = OSInfo::FormatOSInfo(OSInfo::DistributionFromOsRelease(osRelease), s->version, s->processor);
        return s;
    }();
    return *live;
}

bool Allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '+';
}

// Trailing blanks and a carriage return go first, since the closing quote must be the last
// character to be matched: "12" followed by \r gives 12.
std::string Unquote(std::string value) {
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::string kept;
    for (char c : value) {
        if (Allowed(c)) kept += c;
    }
    return kept;
}

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would otherwise
// compare below 0x20 and be dropped.
std::string FieldSafe(const std::string& text) {
    std::string kept;
    for (char c : text) {
        if (c != ';' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) kept += c;
    }
    return kept;
}

}  // namespace

int OSInfo::GetOS() { return kPlatformOsKind; }

void OSInfo::GetDevice(QvString& out) { out = kPlatformDevice; }

QvString OSInfo::GetDevice() { return QvString(kPlatformDevice); }

unsigned OSInfo::MajorVersion() { return Live().version.major; }

unsigned OSInfo::MinorVersion() { return Live().version.minor; }

unsigned OSInfo::BuildNumber() { return Live().version.build; }

QvString OSInfo::Processor() { return QvString(Live().processor.c_str()); }

void OSInfo::GetOSInfo(QvString& out) { out = Live().description.c_str(); }

QvString OSInfo::GetOSInfo() { return QvString(Live().description.c_str()); }

KernelVersion OSInfo::ParseKernelRelease(const char* release) {
    KernelVersion v;
    if (!release) return v;
    unsigned* fields[] = {&v.major, &v.minor, &v.build};
    const char* p = release;
    for (unsigned* field : fields) {
        if (*p < '0' || *p > '9') break;
        unsigned value = 0;
        while (*p >= '0' && *p <= '9') {
            // Stops adding digits once the value has six, so a long run can't overflow; the
            // remaining digits are still skipped to reach the dot.
            if (value < 100000) value = value * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        *field = value;
        if (*p != '.') break;
        ++p;
    }
    return v;
}

std::string OSInfo::DistributionFromOsRelease(const std::string& contents) {
    std::string id, versionId;
    std::istringstream lines(contents);
    std::string line;
    while (std::getline(lines, line)) {
        // The match is anchored at the start of the line, so VERSION_ID= is not taken for ID=. A
        // repeated key replaces the earlier value.
        if (line.rfind("ID=", 0) == 0) id = Unquote(line.substr(3));
        else if (line.rfind("VERSION_ID=", 0) == 0) versionId = Unquote(line.substr(11));
    }
    if (id.empty()) return versionId;
    if (versionId.empty()) return id;
    return id + " " + versionId;
}

std::string OSInfo::FormatOSInfo(const std::string& distribution, const KernelVersion& version,
                                 const std::string& processor) {
    char numbers[64];
    // The remainders hold each number to five digits, so the text is at most 18 characters and
    // fits the buffer.
    std::snprintf(numbers, sizeof numbers, ";%.2u.%.2u.%.4u;", version.major % 100000, version.minor % 100000,
                  version.build % 100000);
    std::string tail = numbers + FieldSafe(processor);
    std::string name = kPlatformOsName;
    // Leaves the tail at most the limit less the name, which also keeps the unsigned subtraction
    // for room from wrapping.
    if (tail.size() + name.size() > kMaxOsInfoLength) tail.resize(kMaxOsInfoLength - name.size());
    const std::string distro = FieldSafe(distribution);
    const std::size_t room = kMaxOsInfoLength - tail.size() - name.size();
    if (!distro.empty() && room > 1) {
        // One place of room goes to the joining blank. With ";06.01.0000;x86_64" (18) and "Linux"
        // (5), room is 41 and up to 40 characters of the distribution fit.
        name += " " + distro.substr(0, room - 1);
        while (name.back() == ' ') name.pop_back();
    }
    return name + tail;
}

}  // namespace QV
