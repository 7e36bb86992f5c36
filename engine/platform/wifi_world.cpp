/*
 * Turns the line-based world text into a WifiWorld. ParseWifiWorld cuts the text at newlines,
 * SplitWords breaks a line into words, and ParseLine acts on the first word, passing `ap` lines to
 * ParseAp and the rest of an `at` line to ParseEvent, which uses ParseAp again for an access point
 * that appears later. A helper that fails returns false with a reason, and the first failing line
 * ends the parse with its number put in front. The starting link and the event order depend on the
 * whole text, so they are handled after the last line.
 */
#include "platform/wifi_world.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace QV {

namespace {

struct SecurityName {
    char const* name;
    WifiSecurity mode;
};

// Names accepted by `security=`. They must match exactly, case included, so "WEP" is refused.
constexpr SecurityName kSecurityNames[] = {
    {"open", WifiSecurity::None},
    {"wep", WifiSecurity::Wep},
    {"wpa-personal", WifiSecurity::WpaPersonal},
    {"wpa-personal-mixed", WifiSecurity::WpaPersonalMixed},
    {"wpa2-personal", WifiSecurity::Wpa2Personal},
    {"personal", WifiSecurity::Personal},
    {"dynamic-wep", WifiSecurity::DynamicWep},
    {"wpa-enterprise", WifiSecurity::WpaEnterprise},
    {"wpa-enterprise-mixed", WifiSecurity::WpaEnterpriseMixed},
    {"wpa2-enterprise", WifiSecurity::Wpa2Enterprise},
    {"enterprise", WifiSecurity::Enterprise},
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits a line into words; a double-quoted section (with \" \\ and \xNN escapes) may appear
// anywhere in a word and its bytes are taken literally. "#" outside quotes starts a comment.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::string& error) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // A '#' counts only where a word would begin: `ab#c` stays one word, while `ab #c` yields
        // just `ab`.
        if (i >= line.size() || line[i] == '#') return true;
        std::string word;
        // Quoted and bare pieces run together until a bare blank, so `ssid="My Cafe"` becomes the
        // single word `ssid=My Cafe`. An empty pair of quotes still yields a word, of length zero.
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            ++i;  // opening quote
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    word += c;
                    continue;
                }
                if (i >= line.size()) break;
                char e = line[i++];
                if (e == '\\' || e == '"') {
                    word += e;
                } else if (e == 'x' && i + 1 < line.size() && HexValue(line[i]) >= 0 &&
                           HexValue(line[i + 1]) >= 0) {
                    // Both digits are required: `\x41` gives 4 * 16 + 1 = 65, the letter A, while
                    // `\x4` just before the closing quote is a bad escape.
                    word += static_cast<char>(HexValue(line[i]) * 16 + HexValue(line[i + 1]));
                    i += 2;
                } else {
                    error = "bad escape in quoted text";
                    return false;
                }
            }
            if (!closed) {
                error = "unterminated quoted text";
                return false;
            }
        }
        words.push_back(std::move(word));
    }
    return true;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
    // Twelve characters hold at most 999,999,999,999, which fits in 64 bits, so the callers' range
    // checks work on the true value.
    if (text.empty() || text.size() > 12) return std::nullopt;
    std::string s(text);
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end == s.c_str() || *end != '\0') return std::nullopt;
    return v;
}

// "1500ms", "2s", "1m".
std::optional<int64_t> ParseDuration(std::string_view text) {
    struct Unit {
        char const* suffix;
        int64_t ms;
    };
    // "ms" must come before "s". In the other order "1500ms" would match "s" and leave "1500m",
    // which is not a number.
    constexpr Unit kUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}};
    for (Unit const& u : kUnits) {
        size_t n = std::strlen(u.suffix);
        if (text.size() > n && text.substr(text.size() - n) == u.suffix) {
            auto v = ParseInteger(text.substr(0, text.size() - n));
            // The limit is ten years of 365 days, 315,360,000,000 ms, divided by the unit before
            // the comparison so that the product below cannot overflow. For seconds it allows
            // counts up to 315,360,000; "2s" passes and returns 2 * 1000 = 2000.
            if (!v || *v < 0 || *v > 10LL * 365 * 24 * 3600 * 1000 / u.ms) return std::nullopt;
            return *v * u.ms;
        }
    }
    return std::nullopt;
}

// Six pairs of one or two hexadecimal digits joined by ":".
bool ParseBssid(std::string_view text, uint8_t out[6]) {
    int part = 0;
    size_t i = 0;
    while (part < 6) {
        int digits = 0, value = 0;
        // A pair ends after two digits, so a third one lands where ":" or the end is expected and
        // fails the parse. "a" and "0a" both give 10.
        while (i < text.size() && HexValue(text[i]) >= 0 && digits < 2) {
            value = value * 16 + HexValue(text[i++]);
            ++digits;
        }
        if (digits == 0) return false;
        // Stored before the rest is checked, so `out` may be partly filled when the result is
        // false.
        out[part++] = static_cast<uint8_t>(value);
        if (part < 6) {
            if (i >= text.size() || text[i] != ':') return false;
            ++i;
        }
    }
    return i == text.size();
}

// Reads the attributes from words[first] on, in any order. The last value of a repeated key wins,
// and an absent attribute keeps the default `ap` came with; only the bssid must be given. On
// failure `ap` may be partly changed, so the callers discard it.
bool ParseAp(std::vector<std::string> const& words, size_t first, WifiWorldAp& ap, std::string& error) {
    bool haveSsid = false, haveBssid = false;
    for (size_t i = first; i < words.size(); ++i) {
        std::string const& w = words[i];
        if (w == "adhoc") {
            ap.entry.adHoc = true;
            continue;
        }
        size_t eq = w.find('=');
        if (eq == std::string::npos) {
            error = "expected key=value, got '" + w + "'";
            return false;
        }
        // Split at the first '=', so the value may contain more of them: `key=a=b` gives the value
        // `a=b`.
        std::string key = w.substr(0, eq);
        std::string value = w.substr(eq + 1);
        if (key == "ssid") {
            if (value.size() > kWifiWorldMaxSsidBytes) {
                error = "ssid longer than 255 bytes";
                return false;
            }
            ap.entry.ssid = value;
            haveSsid = true;
        } else if (key == "bssid") {
            uint8_t bytes[6];
            if (!ParseBssid(value, bytes)) {
                error = "bad bssid '" + value + "'";
                return false;
            }
            // Kept as written and not in a normal form, so it has to be compared with SameBssid
            // and not with ==.
            ap.entry.bssid = value;
            haveBssid = true;
        } else if (key == "rssi") {
            auto v = ParseInteger(value);
            if (!v || *v < -150 || *v > 0) {
                error = "bad rssi '" + value + "'";
                return false;
            }
            ap.entry.rssi = static_cast<int>(*v);
        } else if (key == "security") {
            // Cleared first, so a repeated `security=` replaces the earlier list instead of adding
            // to it.
            ap.entry.securityModes = 0;
            size_t start = 0;
            // `<=` lets the loop see the empty name after a trailing comma: for "wep," start
            // becomes 4, equal to the size, and the empty name is refused. For "open,wep" the
            // names begin at 0 and 5 and both modes are added.
            while (start <= value.size()) {
                size_t comma = value.find(',', start);
                std::string name = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                auto it = std::find_if(std::begin(kSecurityNames), std::end(kSecurityNames),
                                       [&](SecurityName const& s) { return name == s.name; });
                if (it == std::end(kSecurityNames)) {
                    error = "unknown security mode '" + name + "'";
                    return false;
                }
                ap.entry.securityModes |= SecurityBit(it->mode);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (key == "assoc") {
            if (value == "ok") {
                ap.outcome = WifiWorldAp::Outcome::Ok;
            } else if (value == "fail") {
                ap.outcome = WifiWorldAp::Outcome::Fail;
            } else if (value == "refuse") {
                ap.outcome = WifiWorldAp::Outcome::Refuse;
            } else {
                error = "assoc must be ok, fail or refuse";
                return false;
            }
        } else if (key == "delay") {
            auto d = ParseDuration(value);
            if (!d) {
                error = "bad delay '" + value + "'";
                return false;
            }
            ap.delayMs = *d;
        } else if (key == "key") {
            ap.hasKey = true;
            ap.key = value;
        } else {
            error = "unknown access point attribute '" + key + "'";
            return false;
        }
    }
    if (!haveBssid) {
        error = "access point without bssid";
        return false;
    }
    (void)haveSsid;  // a network may hide its name
    return true;
}

// `first` is the index just after the verb. It must be between 1 and words.size(), or the unsigned
// subtraction wraps; ParseLine has at least one word, and ParseEvent checks its own `first` before
// it gets here.
bool NeedArgs(std::vector<std::string> const& words, size_t first, size_t count, std::string& error) {
    if (words.size() - first != count) {
        error = "'" + words[first - 1] + "' takes " + std::to_string(count) + " argument(s)";
        return false;
    }
    return true;
}

bool ParseBssidArg(std::string const& text, std::string& out, std::string& error) {
    uint8_t bytes[6];
    if (!ParseBssid(text, bytes)) {
        error = "bad bssid '" + text + "'";
        return false;
    }
    out = text;
    return true;
}

// A timed change: the words after "at <time>".
bool ParseEvent(std::vector<std::string> const& words, size_t first, WifiWorldEvent& ev, std::string& error) {
    if (first >= words.size()) {
        error = "'at' needs a change";
        return false;
    }
    std::string const& verb = words[first];
    size_t args = first + 1;
    using K = WifiWorldEvent::Kind;
    if (verb == "ap") {
        ev.kind = K::ApAppear;
        return ParseAp(words, args, ev.ap, error);
    }
    if (verb == "radio") {
        if (!NeedArgs(words, args, 1, error)) return false;
        if (words[args] != "on" && words[args] != "off") {
            error = "radio must be on or off";
            return false;
        }
        ev.kind = words[args] == "on" ? K::RadioOn : K::RadioOff;
        return true;
    }
    if (verb == "leave" || verb == "roam" || verb == "link") {
        if (!NeedArgs(words, args, 1, error)) return false;
        ev.kind = verb == "leave" ? K::ApLeave : (verb == "roam" ? K::Roam : K::Link);
        return ParseBssidArg(words[args], ev.bssid, error);
    }
    if (verb == "unlink" || verb == "sleep" || verb == "wake") {
        if (!NeedArgs(words, args, 0, error)) return false;
        ev.kind = verb == "unlink" ? K::Unlink : (verb == "sleep" ? K::Sleep : K::Wake);
        return true;
    }
    if (verb == "scan-error") {
        if (!NeedArgs(words, args, 1, error)) return false;
        auto v = ParseInteger(words[args]);
        if (!v || *v <= 0 || *v > 4095) {
            error = "scan-error needs an errno value";
            return false;
        }
        ev.kind = K::ScanError;
        ev.error = static_cast<int>(*v);
        return true;
    }
    error = "unknown change '" + verb + "'";
    return false;
}

// `words` must not be empty; ParseWifiWorld skips blank and comment-only lines. A repeated setting
// such as `radio` overwrites the earlier value, while `ap` and `at` append.
bool ParseLine(std::vector<std::string> const& words, WifiWorld& world, std::string& error) {
    std::string const& verb = words[0];
    if (verb == "radio") {
        if (!NeedArgs(words, 1, 1, error)) return false;
        if (words[1] != "on" && words[1] != "off") {
            error = "radio must be on or off";
            return false;
        }
        world.radioOn = words[1] == "on";
        return true;
    }
    if (verb == "interface") {
        if (!NeedArgs(words, 1, 1, error)) return false;
        if (words[1] != "present" && words[1] != "absent") {
            error = "interface must be present or absent";
            return false;
        }
        world.interfacePresent = words[1] == "present";
        return true;
    }
    if (verb == "liveness-host" || verb == "dhcp-server") {
        if (!NeedArgs(words, 1, 1, error)) return false;
        (verb == "liveness-host" ? world.livenessHost : world.dhcpServer) = words[1];
        return true;
    }
    if (verb == "ap") {
        WifiWorldAp ap;
        if (!ParseAp(words, 1, ap, error)) return false;
        world.aps.push_back(std::move(ap));
        return true;
    }
    if (verb == "link") {
        if (!NeedArgs(words, 1, 1, error)) return false;
        // Whether the access point exists is not checked yet, because its `ap` line may come later
        // in the text.
        return ParseBssidArg(words[1], world.linkBssid, error);
    }
    if (verb == "at") {
        if (words.size() < 2) {
            error = "'at' needs a time";
            return false;
        }
        auto t = ParseDuration(words[1]);
        if (!t) {
            error = "bad time '" + words[1] + "' (use ms, s or m)";
            return false;
        }
        WifiWorldEvent ev;
        ev.atMs = *t;
        if (!ParseEvent(words, 2, ev, error)) return false;
        world.events.push_back(std::move(ev));
        return true;
    }
    error = "unknown directive '" + verb + "'";
    return false;
}

}  // namespace

bool ParseWifiWorld(std::string_view text, WifiWorld& world, std::string& error) {
    world = WifiWorld{};
    if (text.size() > kWifiWorldMaxBytes) {
        error = "world file larger than 1 MiB";
        return false;
    }
    size_t lineNo = 0;
    size_t pos = 0;
    // `<=` gives a text that ends in a newline one last empty line, which does nothing. An empty
    // text is a single blank line and yields the default world.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        ++lineNo;
        std::vector<std::string> words;
        std::string why;
        bool ok = SplitWords(line, words, why) && (words.empty() || ParseLine(words, world, why));
        // A line adds at most one entry, so the total passes the limit by no more than one before
        // parsing stops.
        if (ok && world.aps.size() + world.events.size() > kWifiWorldMaxEntries) {
            ok = false;
            why = "too many entries";
        }
        if (!ok) {
            error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    if (!world.linkBssid.empty()) {
        // Only the starting access points count. One that an `at` line brings in sits in `events`
        // and does not satisfy a starting link.
        bool known = std::any_of(world.aps.begin(), world.aps.end(),
                                 [&](WifiWorldAp const& ap) { return SameBssid(ap.entry.bssid, world.linkBssid); });
        if (!known) {
            error = "link names an unknown access point";
            return false;
        }
    }
    // Lines may give their times in any order. `at 5s unlink` written before `at 5s sleep` stays
    // first, because a stable sort keeps the text order of equal times.
    std::stable_sort(world.events.begin(), world.events.end(),
                     [](WifiWorldEvent const& a, WifiWorldEvent const& b) { return a.atMs < b.atMs; });
    return true;
}

bool SameBssid(std::string_view a, std::string_view b) {
    uint8_t x[6], y[6];
    // If just one of the texts is a valid BSSID they cannot be equal, so the plain comparison
    // below gives false.
    if (ParseBssid(a, x) && ParseBssid(b, y)) return std::memcmp(x, y, 6) == 0;
    return a == b;
}

}  // namespace QV
