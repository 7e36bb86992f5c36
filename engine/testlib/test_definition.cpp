/*
 * Turns one test entry of a task list into fields of a TestDefinition. DecodeV8TestInfo finds the
 * plugin in a table, splits the spec into key and value pairs and offers each pair to that
 * plugin's decoder, which writes its parameter struct or flag bits; a pair the decoder does not
 * claim is logged. Entries add up in the definition passed in, so one that is used again goes
 * through SetDefaultTestParameters first. No lock is taken here, so a definition must be filled
 * before other threads share it.
 */
#include "testlib/test_definition.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "testlib/audit_log.h"
#include "testlib/ip_text.h"

namespace Trevanta {

namespace {

// A decimal integer within min..max (after optional blanks and a sign); false keeps the field.
bool Int(const std::string& text, long long min, long long max, int* field) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    // strtoll returns 0 for text without digits, so a digit is demanded first: an empty value or a
    // lone "-" is refused instead of being stored as 0. Text after the digits is not looked at, so
    // "20ms" reads as 20.
    if (!isdigit(static_cast<unsigned char>(*p)) && !((*p == '-' || *p == '+') && isdigit(static_cast<unsigned char>(p[1])))) {
        return false;
    }
    // strtoll sets errno on overflow but never clears it; a leftover ERANGE would refuse a good
    // number.
    errno = 0;
    long long v = strtoll(p, nullptr, 10);
    if (errno == ERANGE || v < min || v > max) return false;
    *field = static_cast<int>(v);
    return true;
}

// A decimal fraction × 100 ("1.5" gives 150).
bool Hundredths(const std::string& text, int* field) {
    errno = 0;
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    // The upper limit leaves room for the scaling: 21474836 × 100 = 2147483600, still under
    // INT_MAX (2147483647). The half added below rounds to the nearest hundredth, since 0.29 × 100
    // comes out just under 29 in binary and the cast alone would give 28.
    if (end == text.c_str() || errno == ERANGE || v < 0 || v > 21474836.0) return false;
    *field = static_cast<int>(v * 100 + 0.5);
    return true;
}

// Only the first letter counts, so "Y" and "yes" are both true; an empty value is false.
bool Yes(const std::string& v) { return !v.empty() && (v[0] == 'y' || v[0] == 'Y'); }

// One item of a spec: the key in lower case, the value as given, and the whole item unchanged for
// the log.
struct Pair {
    std::string key;
    std::string value;
    std::string raw;
};

// Splits at "#" and skips empty items, then splits each item at its first "=" only.
// "Port=80##Host=a=b" gives port with 80 and host with "a=b". Blanks are not trimmed, so a key
// with a blank in front matches no decoder.
std::vector<Pair> Pairs(const std::string& spec) {
    std::vector<Pair> pairs;
    std::stringstream in(spec);
    std::string item;
    while (std::getline(in, item, '#')) {
        if (item.empty()) continue;
        size_t eq = item.find('=');
        Pair p;
        p.raw = item;
        p.key = item.substr(0, eq);
        for (char& c : p.key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // Without "=" the whole item is the key and the value is empty, which Int refuses and Yes
        // reads as no.
        p.value = eq == std::string::npos ? "" : item.substr(eq + 1);
        pairs.push_back(std::move(p));
    }
    return pairs;
}

constexpr long long kMax = INT_MAX;

// Each spec decoder: true when the key belonged to its test.
bool Voip(const Pair& p, TestDefinition* d) {
    VoipSpec& v = d->voip;
    int n = 0;
    // The comma makes the result true even when Int refuses the value: the key is known, so it is
    // not logged as unused, and the field keeps what it held. The other decoders use the same
    // form.
    if (p.key == "packetspersecond") return Int(p.value, 1, kMax, &v.packetsPerSecond), true;
    if (p.key == "bytesperpacket") return Int(p.value, 1, kMax, &v.bytesPerPacket), true;
    if (p.key == "simulationseconds") {
        // Given in seconds and stored in milliseconds. The limit of INT_MAX / 1000 keeps the
        // product within an int; a larger value is refused, not cut.
        if (Int(p.value, 0, kMax / 1000, &n)) v.simulationMs = n * 1000;
        return true;
    }
    if (p.key == "lines") return Int(p.value, 1, kMax, &v.lines), true;
    if (p.key == "reportinterval") {
        // Given in minutes and stored in seconds, so 2 gives 120; the limit again guards the
        // product.
        if (Int(p.value, 0, kMax / 60, &n)) v.reportIntervalS = n * 60;
        return true;
    }
    if (p.key == "discardtime" || p.key == "discardms") return Int(p.value, 0, kMax, &v.discardMs), true;
    if (p.key == "omitpackets") return Int(p.value, 0, kMax, &v.omitPackets), true;
    if (p.key == "lossdistributionwindow") return Int(p.value, 1, kMax, &v.lossWindow), true;
    if (p.key == "rttnumtests") return Int(p.value, 0, kMax, &v.rttTests), true;
    if (p.key == "dscp") {
        // A DSCP has six bits. A negative value becomes 0 and a larger one loses its upper bits:
        // 70 & 0x3F gives 6.
        if (Int(p.value, INT_MIN, kMax, &n)) v.dscp = n < 0 ? 0 : (n & 0x3F);
        return true;
    }
    if (p.key == "siptests") {
        // The value replaces the whole set, so it starts from 0 and an empty value leaves no SIP
        // test. Letters count in either case and others are skipped: "rb" gives 1 | 4 = 5.
        v.sipTests = 0;
        for (char c : p.value) {
            char u = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            if (u == 'R') v.sipTests |= 1;
            if (u == 'I') v.sipTests |= 2;
            if (u == 'B') v.sipTests |= 4;
        }
        return true;
    }
    return false;
}

bool Speed(const Pair& p, TestDefinition* d) {
    SpeedSpec& s = d->speed;
    int n = 0;
    // Sets or clears one bit and leaves the rest of the flags word, which other tests share, as it
    // was.
    auto flag = [&](uint32_t bit, bool on) { d->flags = on ? (d->flags | bit) : (d->flags & ~bit); };
    if (p.key == "dodownload") return flag(def::kSpeedDown, Yes(p.value)), true;
    if (p.key == "doupload") return flag(def::kSpeedUp, Yes(p.value)), true;
    // Any value but "socket", even an empty one, selects HTTP.
    if (p.key == "downtype") return flag(def::kDownHttp, strcasecmp(p.value.c_str(), "socket") != 0), true;
    if (p.key == "uptype") return flag(def::kUpHttp, strcasecmp(p.value.c_str(), "socket") != 0), true;
    if (p.key == "onlyhttp") {
        // Can only switch HTTP on; "n" changes nothing. Pairs are applied in spec order, so a
        // later downtype=socket clears the download bit again.
        if (Yes(p.value)) d->flags |= def::kDownHttp | def::kUpHttp;
        return true;
    }
    if (p.key == "testtime") {
        // A number out of range is moved to the nearest limit, so 100 becomes 400 and 60000
        // becomes 32000. A negative value or one that is not a number keeps the old time.
        if (Int(p.value, 0, kMax, &n)) s.testTime = std::clamp(n, 400, 32000);
        return true;
    }
    if (p.key == "rttnumtests") return Int(p.value, 1, kMax, &s.rttTestsUp), true;
    if (p.key == "rttnumtests1") return Int(p.value, 1, kMax, &s.rttTestsDown), true;
    if (p.key == "rttnumtests2") return Int(p.value, 0, kMax, &s.rttTestsDown2), true;
    if (p.key == "displayspeed") return s.displaySpeed = strcasecmp(p.value.c_str(), "end") == 0 ? 1 : 0, true;
    if (p.key == "numsockets") return Int(p.value, 1, 64, &s.sockets), true;
    if (p.key == "numusockets") return Int(p.value, 1, 64, &s.uploadSockets), true;
    return false;
}

bool Route(const Pair& p, TestDefinition* d) {
    RouteSpec& r = d->route;
    if (p.key == "pingtimeout") return Int(p.value, 0, kMax, &r.pingTimeout), true;
    if (p.key == "pingsperhop") return Int(p.value, 1, kMax, &r.pingsPerHop), true;
    if (p.key == "nullterminate") return Int(p.value, 0, kMax, &r.nullTerminate), true;
    if (p.key == "nodetimeout") return Int(p.value, 0, kMax, &r.nodeTimeout), true;
    if (p.key == "pingspernode") return Int(p.value, 1, kMax, &r.pingsPerNode), true;
    if (p.key == "nullhop") return Int(p.value, 0, kMax, &r.nullHop), true;
    if (p.key == "doomnitrace") {
        // Only "yes" has an effect here; the bit is cleared by SetDefaultTestParameters, not by
        // "n".
        if (Yes(p.value)) d->flags |= def::kOmniTrace;
        return true;
    }
    if (p.key == "appletticket") return r.ticket = p.value, true;
    // Two keys for one field: when a spec has both, the later one wins.
    if (p.key == "rtatraceto" || p.key == "tracelist") return r.traceTo = p.value, true;
    return false;
}

bool Capacity(const Pair& p, TestDefinition* d) {
    CapacitySpec& c = d->capacity;
    auto flag = [&](uint32_t bit, bool on) { d->flags = on ? (d->flags | bit) : (d->flags & ~bit); };
    if (p.key == "doupload") return flag(def::kCapacityUp, Yes(p.value)), true;
    if (p.key == "dodownload") return flag(def::kCapacityDown, Yes(p.value)), true;
    if (p.key == "testtime") return Int(p.value, 0, kMax, &c.testTime), true;
    if (p.key == "udpinitialbandwidth") return Int(p.value, 0, kMax, &c.initialBandwidth), true;
    if (p.key == "udpinitialubandwidth") return Int(p.value, 0, kMax, &c.initialUploadBandwidth), true;
    // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
    // header.
    if (p.key == "udppacketsize") return Int(p.value, 1, 65507, &c.packetSize), true;
    if (p.key == "confirmations") return Int(p.value, 0, kMax, &c.confirmations), true;
    if (p.key == "losswait") return Int(p.value, 0, kMax, &c.lossWait), true;
    if (p.key == "overrun") return Int(p.value, 0, kMax, &c.overrun), true;
    if (p.key == "uploadwait") return Int(p.value, 0, kMax, &c.uploadWait), true;
    if (p.key == "noloss") return Hundredths(p.value, &c.noLossX100), true;
    if (p.key == "significantloss") return Hundredths(p.value, &c.significantLossX100), true;
    return false;
}

bool Plc(const Pair& p, TestDefinition* d) {
    PlcSpec& c = d->plc;
    if (p.key == "target") return c.target = IpAddr(p.value.c_str()), true;
    if (p.key == "payloadsize") return Int(p.value, 1, 65507, &c.payloadSize), true;
    if (p.key == "packetrate") return Int(p.value, 1, kMax, &c.packetRate), true;
    if (p.key == "totalpackets") return Int(p.value, 1, kMax, &c.totalPackets), true;
    if (p.key == "consolidationinterval") return Int(p.value, 1, kMax, &c.consolidationInterval), true;
    if (p.key == "lossdistributionwindow") return Int(p.value, 1, kMax, &c.lossWindow), true;
    return false;
}

bool Ping(const Pair& p, TestDefinition* d) {
    PingSpec& c = d->ping;
    if (p.key == "host") return c.host = p.value, true;
    if (p.key == "interval") return Int(p.value, 0, kMax, &c.interval), true;
    if (p.key == "port") return Int(p.value, 1, 65535, &c.port), true;
    if (p.key == "size") return Int(p.value, 0, 65507, &c.size), true;
    if (p.key == "timeout") return Int(p.value, 0, kMax, &c.timeout), true;
    if (p.key == "duration") return Int(p.value, 0, kMax, &c.duration), true;
    if (p.key == "protocol") {
        // Any word other than "udp" or "tcp" selects 0, the default.
        c.protocol = strcasecmp(p.value.c_str(), "udp") == 0 ? 1 : strcasecmp(p.value.c_str(), "tcp") == 0 ? 2 : 0;
        return true;
    }
    return false;
}

bool Dns(const Pair& p, TestDefinition* d) {
    DnsSpec& c = d->dns;
    if (p.key == "name") return c.name = p.value, true;
    if (p.key == "host") return c.host = StringToIp(p.value.c_str()), true;
    if (p.key == "check") return c.check = Yes(p.value), true;
    if (p.key == "interval") return Int(p.value, 0, kMax, &c.interval), true;
    if (p.key == "timeout") return Int(p.value, 0, kMax, &c.timeout), true;
    if (p.key == "duration") return Int(p.value, 0, kMax, &c.duration), true;
    return false;
}

bool Ftp(const Pair& p, TestDefinition* d) {
    FtpSpec& c = d->ftp;
    if (p.key == "host") return c.host = p.value, true;
    if (p.key == "usercode") return c.user = p.value, true;
    if (p.key == "password") return c.password = p.value, true;
    if (p.key == "getfile") return c.getFile = p.value, true;
    if (p.key == "port") return Int(p.value, 1, 65535, &c.port), true;
    if (p.key == "interval") return Int(p.value, 0, kMax, &c.interval), true;
    if (p.key == "timeout") return Int(p.value, 0, kMax, &c.timeout), true;
    if (p.key == "duration") return Int(p.value, 0, kMax, &c.duration), true;
    if (p.key == "count") return Int(p.value, 0, kMax, &c.count), true;
    if (p.key == "mode") return c.mode = strcasecmp(p.value.c_str(), "active") == 0 ? 0 : 1, true;
    if (p.key == "putfile") {
        // The first character decides: "2048" sets an upload size, "report.txt" names a file. A
        // name that starts with a digit is therefore read as a size, and an empty value clears the
        // file name.
        if (isdigit(static_cast<unsigned char>(p.value.c_str()[0]))) {
            Int(p.value, 0, kMax, &c.putSize);
        } else {
            c.putFile = p.value;
        }
        return true;
    }
    return false;
}

bool Web(const Pair& p, TestDefinition* d) {
    WebSpec& c = d->web;
    if (p.key == "host") return c.host = p.value, true;
    if (p.key == "usercode") return c.user = p.value, true;
    if (p.key == "password") return c.password = p.value, true;
    if (p.key == "url") return c.url = p.value, true;
    if (p.key == "port") return Int(p.value, 1, 65535, &c.port), true;
    if (p.key == "duration") return Int(p.value, 0, kMax, &c.duration), true;
    if (p.key == "interval") return Int(p.value, 0, kMax, &c.interval), true;
    if (p.key == "timeout") return Int(p.value, 0, kMax, &c.timeout), true;
    if (p.key == "count") return Int(p.value, 0, kMax, &c.count), true;
    return false;
}

// Adapts DecodeVideoParameter to the signature the plugin table needs.
bool Video(const Pair& p, TestDefinition* d) { return DecodeVideoParameter(p.key, p.value, &d->video); }

}  // namespace

void SetDefaultTestParameters(TestDefinition* d) {
    if (!d) return;
    d->voip = VoipSpec{};
    d->speed = SpeedSpec{};
    d->route = RouteSpec{};
    d->capacity = CapacitySpec{};
    d->plc = PlcSpec{};
    d->ping = PingSpec{};
    d->dns = DnsSpec{};
    d->ftp = FtpSpec{};
    d->web = WebSpec{};
    SetDefaultVideoTestParameters(&d->video);
    // Keeps the schedule kind and the seen, due and kYFlag bits; every on, direction and type bit
    // of the tests is cleared along with the parameters.
    d->flags &= def::kKindMask | def::kSeen | def::kDueNow | def::kYFlag;
    // The groups must go with the on bits, or the next entries would join groups left from an
    // earlier task list.
    std::fill(std::begin(d->groups), std::end(d->groups), 0);
    d->groupCount = 0;
    d->testsOn = 0;
}

void UnknownTestParameter(const char* text) {
    std::string t = text ? text : "";
    AuditLog("Unused test parameter: %s\n", t.substr(0, t.find('#')).c_str());
}

bool DecodeV8TestInfo(const std::string& plugin, bool on, const std::string& spec, TestDefinition* d) {
    static const struct {
        const char* name;
        TestType type;
        bool (*decode)(const Pair&, TestDefinition*);
    } plugins[] = {{"voip", kTypeVoip, Voip},   {"speed", kTypeTcpSpeed, Speed}, {"route", kTypeRoute, Route},
                   {"capacity", kTypeUdpCapacity, Capacity}, {"plc", kTypePlc, Plc}, {"ping", kTypePing, Ping},
                   {"dnsns", kTypeDns, Dns}, {"ftp", kTypeFtp, Ftp},      {"web", kTypeHttpPage, Web},
                   {"video", kTypeVideo, Video}};
    // The type in each row also picks the on bits below and the bit in the group mask, so a new
    // plugin needs a matching TestType.
    for (const auto& entry : plugins) {
        if (strcasecmp(entry.name, plugin.c_str()) != 0) continue;
        if (on) {
            // The defaults are set before the spec is read, so that a pair such as "doupload=n"
            // can still clear its direction.
            switch (entry.type) {
                case kTypeTcpSpeed: d->flags |= def::kSpeedOn | def::kSpeedDown | def::kSpeedUp; break;
                case kTypeUdpCapacity: d->flags |= def::kCapacityOn | def::kCapacityUp | def::kCapacityDown; break;
                case kTypeVoip: d->flags |= def::kVoipOn; break;
                case kTypeRoute: d->flags |= def::kRouteOn; break;
                default: break;
            }
        }
        bool threaded = false;
        for (const Pair& p : Pairs(spec)) {
            // Taken here for every plugin, before its decoder could report the key as unused.
            if (p.key == "threaded") {
                threaded = Yes(p.value);
            } else if (!entry.decode || !entry.decode(p, d)) {
                UnknownTestParameter(p.raw.c_str());
            }
        }
        // An FTP test with neither a file nor a size would have nothing to transfer, so it uploads
        // 1024. This has to wait until all pairs are read.
        if (entry.type == kTypeFtp && on && d->ftp.getFile.empty() && d->ftp.putFile.empty() && d->ftp.putSize == 0) {
            d->ftp.putSize = 1024;
        }
        // An entry that is off still leaves its decoded parameters in the definition, but joins no
        // group and is not counted.
        if (!on) return true;
        ++d->testsOn;
        if (d->groupCount == 0) d->groupCount = 1;
        // Example: ping, then voip with threaded=y, then dnsns. Ping opens group 0 with 1 << 8 =
        // 256, voip joins it (256 | 4 = 260), and dnsns finds it filled and opens group 1 with 1
        // << 7 = 128.
        if (!threaded && d->groups[d->groupCount - 1] != 0) {
            if (d->groupCount == kMaxTestGroups) return true;  // beyond the last group: ignored
            ++d->groupCount;
        }
        // One bit for each type, so a second threaded entry of the same type in a group leaves the
        // mask unchanged.
        d->groups[d->groupCount - 1] |= static_cast<uint16_t>(1u << entry.type);
        return true;
    }
    AuditLog("PlugIn '%s' is not currently supported\n", plugin.c_str());
    return false;
}

}  // namespace Trevanta
