/*
 * Converts between IPv4 text and host-order numbers, with 0 standing for "no address" throughout.
 * StringToIp tries IpAddr first and turns to the resolver, which may block, only when that gives
 * 0.
 */
#include "testlib/ip_text.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>

#include "testlib/audit_log.h"

namespace Trevanta {

uint32_t IpAddr(const char* text) {
    in_addr address{};
    if (!text || inet_pton(AF_INET, text, &address) != 1) return 0;
    return ntohl(address.s_addr);
}

uint32_t DecodeIpAddress(const char* text) { return IpAddr(text); }

uint32_t StringToIp(const char* text) {
    if (!text || !*text) return 0;
    uint32_t dotted = IpAddr(text);
    if (dotted) return dotted;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type; the
    // first result is used.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    uint32_t result = 0;
    if (getaddrinfo(text, nullptr, &hints, &found) == 0 && found) {
        result = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    }
    if (found) freeaddrinfo(found);
    if (!result) AuditLog("gethostbyname: failed to resolve ip address from '%s'\n", text);
    return result;
}

std::string IpAddrToString(uint32_t address) {
    char text[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = htonl(address);
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool IpAddrIsValid(uint32_t address) {
    if (address != 0) return true;
    AuditLog("Invalid IP address %s\n", IpAddrToString(address).c_str());
    return false;
}

std::string URLStripHttpPrefix(const char* text) {
    if (!text) return {};
    if (strncasecmp(text, "http://", 7) == 0) text += 7;
    const char* slash = strchr(text, '/');
    return slash ? std::string(text, static_cast<size_t>(slash - text)) : std::string(text);
}

}  // namespace Trevanta
