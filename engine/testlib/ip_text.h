#pragma once
// IPv4 addresses as text and numbers (host byte order throughout). Safe from any thread.

#include <cstdint>
#include <string>

namespace Trevanta {

// A dotted address, or a host name resolved through getaddrinfo (IPv4); 0 (and an audit line)
// when it does not resolve. Dotted texts never reach the resolver.
uint32_t StringToIp(const char* text);
// The dotted address of `text`, 0 when it is not one.
uint32_t IpAddr(const char* text);
uint32_t DecodeIpAddress(const char* text);
// "a.b.c.d".
std::string IpAddrToString(uint32_t address);
// 0 is invalid (and logged).
bool IpAddrIsValid(uint32_t address);
// Drops a leading "http://" (without case) and cuts at the first "/".
std::string URLStripHttpPrefix(const char* text);

}  // namespace Trevanta
