/*
 * Builds ServerRecord values from host texts and fills them from the "key=value" lines of a
 * configuration document. SetServerDNSName derives kind and address from the name, and the other
 * host setters go through it so that the three stay in step. DecodeVLS splits the document and
 * passes the values to small readers; those for numbers and versions leave the field alone when
 * the text is unusable. The state shared between threads is one atomic client address, stored by
 * DecodeVLS and read by GetClientAddress; the rest works on the caller's own data.
 */
#include "testlib/server_record.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "testlib/ip_text.h"
#include "testlib/text_helpers.h"

namespace Trevanta {

namespace {

std::atomic<uint32_t> clientAddress{0};

// Demands a digit after the blanks, so a sign is refused, and ignores what follows the number:
// "8080 x" reads as 8080. `out` is written on success alone.
bool ReadNumber(const std::string& text, long long min, long long max, long long* out) {
    const char* p = SkipSpace(text.c_str());
    if (!p || !isdigit(static_cast<unsigned char>(*p))) return false;
    // strtoll sets errno on overflow but doesn't clear it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(p, &end, 10);
    if (errno == ERANGE || v < min || v > max) return false;
    *out = v;
    return true;
}

// `max` must fit the field's type, or the cast would cut bits off; callers pass 65535 for 16-bit
// fields and UINT32_MAX for 32-bit ones.
template <class T>
void SetNumber(const std::string& text, long long max, T* field) {
    long long v = 0;
    if (ReadNumber(text, 0, max, &v)) *field = static_cast<T>(v);
}

// "major.minor" and an optional letter.
void DecodeVersion(ServerRecord* s, const std::string& text) {
    const char* p = SkipSpace(text.c_str());
    char* end = nullptr;
    long major = strtol(p, &end, 10);
    // Both early returns come before the first assignment, so the three version fields change
    // together or not at all. "8.2b" gives 8, 2 and 'b'; "8" gives 8, 0 and a blank; "8." changes
    // nothing.
    if (end == p || major < 0 || major > SHRT_MAX) return;
    long minor = 0;
    if (*end == '.') {
        const char* q = end + 1;
        minor = strtol(q, &end, 10);
        if (end == q || minor < 0 || minor > SHRT_MAX) return;
    }
    s->versionMajor = static_cast<int16_t>(major);
    s->versionMinor = static_cast<int16_t>(minor);
    s->versionSuffix = isalpha(static_cast<unsigned char>(*end)) ? *end : ' ';
}

}  // namespace

ServerRecord NewServer() { return ServerRecord{}; }

ServerRecord NewServerWithDNSName(const char* hostAndPort) {
    ServerRecord s;
    std::string text = hostAndPort ? hostAndPort : "";
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        int port = 0;
        // A port that can't be used leaves the record's default of 80; the text from the colon on
        // is cut from the name either way.
        if (DecodeIntFromString(text.c_str() + colon + 1, &port, 65535, 1)) s.port = static_cast<uint16_t>(port);
        text.resize(colon);
    }
    SetServerDNSName(&s, text.c_str());
    return s;
}

std::string NewServerFullDNSName(const ServerRecord& server) {
    if (server.dnsName.empty()) return {};
    return server.dnsName + ":" + std::to_string(server.port);
}

void SetServerIp(ServerRecord* server, const char* text) {
    if (!server) return;
    server->address = 0;
    server->kind = ServerKind::None;
    const char* p = SkipSpace(text);
    if (!p || !*p || strcmp(p, "-") == 0) return;
    if (*p == '*') {
        if (strstr(p, "**testserver")) server->kind = ServerKind::TaskTestServer;
        return;
    }
    std::string host = URLStripHttpPrefix(p);
    int port = 80;
    size_t colon = host.find(':');
    if (colon != std::string::npos) {
        // "host1:99999" thus becomes the name "host1" with port 80.
        if (!DecodeIntFromString(host.c_str() + colon + 1, &port, 65535, 1)) port = 80;
        host.resize(colon);
    }
    DeleteTrailingSpaces(host.data());
    // The trimming works on the zero-terminated text in the buffer; without this the string would
    // keep its old length, and the size check below would count the removed blanks.
    host.resize(strlen(host.c_str()));
    // The port is stored after this check, so a name that is too short leaves the record's port as
    // it was.
    if (host.size() < 4) return;
    server->port = static_cast<uint16_t>(port);
    SetServerDNSName(server, host.c_str());
}

void SetServerDNSName(ServerRecord* server, const char* name) {
    if (!server) return;
    server->dnsName = name ? name : "";
    server->kind = server->dnsName.empty() ? ServerKind::None : ServerKind::Named;
    server->address = IpAddr(server->dnsName.c_str());
}

void SetServerPassword(ServerRecord* server, const char* text) {
    if (server) server->password = text ? text : "";
}

uint32_t GetServerIp(const ServerRecord& server) {
    if (!server.dnsName.empty()) {
        // The name is looked up on each call; a result of 0 counts as a failure and falls through
        // to the stored address.
        uint32_t resolved = StringToIp(server.dnsName.c_str());
        if (resolved) return resolved;
    }
    return server.address;
}

std::string ServerHost(const ServerRecord& server) {
    // The name is handed on unresolved, so connecting by it is left to the HTTP client. An empty
    // result means the record names no host, and callers test for that.
    if (!server.dnsName.empty()) return server.dnsName;
    return server.address ? IpAddrToString(server.address) : std::string();
}

bool IsVersion8Server(const ServerRecord& server) { return server.versionMajor > 7; }

uint32_t DecodePlugins(const char* text) {
    // A name's place in this list is its bit number, so new names belong at the end, before the
    // nullptr that closes the list. "ftp, voip" gives bits 2 and 11, which is 0x804.
    static const char* const names[] = {"dnsns", "error", "ftp",  "capacity", "firewall", "hispeed", "iptv",
                                        "plc",   "route", "speed", "video",   "voip",     "ping",    "port",
                                        "act",   "router", "sip",  "snmp",    "web",      nullptr};
    uint32_t bits = 0;
    std::string list = text ? text : "";
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        // The trimming helper edits its text in place, so it gets a writable, zero-terminated
        // copy.
        std::vector<char> trimmed(name.begin(), name.end());
        trimmed.push_back(0);
        char* n = SkipSpace(trimmed.data());
        DeleteTrailingSpaces(n);
        int index = StringIsOneOf(n, names);
        // Unknown names give a negative index and are skipped, so a server may announce plugins
        // this agent doesn't know.
        if (index >= 0) bits |= 1u << index;
    }
    return bits;
}

void DecodeVLS(ServerRecord* server, PortBlock* block, const std::string& document) {
    if (!server || !block) return;
    // Reset on each document, so one without "voip.maxpps" doesn't keep an earlier limit. The
    // block's other fields keep their values when their key is absent.
    block->voipMaxPps = 10000;
    std::stringstream in(document);
    std::string line;
    while (std::getline(in, line)) {
        // getline splits at the line feed, which leaves the carriage return of a CRLF ending on
        // the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first "=" splits the line, so a value may hold more of them. Keys are lower-cased
        // but not trimmed: a blank before the "=" makes the key unknown.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (key == "vls.download.port") SetNumber(value, 65535, &block->downloadPort);
        else if (key == "vls.upload.port") SetNumber(value, 65535, &block->uploadPort);
        else if (key == "vls.version") DecodeVersion(server, value);
        else if (key == "vls.xfer") SetNumber(value, UINT32_MAX, &block->transferSize);
        else if (key == "vls.clientip") {
            uint32_t a = IpAddr(SkipSpace(value.c_str()));
            // An address that reads as 0 is ignored. A good one goes into the record and into the
            // process-wide value, where the latest document wins, whichever server sent it.
            if (a) {
                server->clientAddress = a;
                clientAddress.store(a);
            }
        } else if (key == "vls.plugins") block->plugins = DecodePlugins(value.c_str());
        else if (key == "voip.port") SetNumber(value, 65535, &block->voipPort);
        else if (key == "voip.uploadport") SetNumber(value, 65535, &block->voipUploadPort);
        else if (key == "voip.sipport") SetNumber(value, 65535, &block->sipPort);
        else if (key == "voip.maxpps") SetNumber(value, UINT32_MAX, &block->voipMaxPps);
        else if (key == "capacity.port") SetNumber(value, 65535, &block->capacityPort);
        else if (key == "capacity.maxbw") SetNumber(value, UINT32_MAX, &block->capacityMaxBandwidth);
        else if (key == "capacity.maxpps") SetNumber(value, UINT32_MAX, &block->capacityMaxPps);
        else if (key == "capacity.maxxfer") SetNumber(value, UINT32_MAX, &block->capacityMaxTransfer);
        else if (key == "video.port") SetNumber(value, 65535, &block->videoPort);
    }
}

uint32_t GetClientAddress() { return clientAddress.load(); }

}  // namespace Trevanta
