#pragma once
// The machine's interfaces with their IPv4 and hardware addresses (from getifaddrs), kept in
// one process-wide list under its own mutex; readers get copies. Safe from any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace Trevanta {

struct InterfaceEntry {
    std::string name;        // alias suffix (":n") cut
    std::string dotted;      // IPv4 address as text
    uint32_t address = 0;    // host order
    std::string hardware;    // "%02X:...:%02X", empty until GetHWAddresses found one
};

constexpr size_t kMaxInterfaces = 32;

void InitAddresses();
void FreeAddresses();
// Records each interface that is up with an IPv4 address (a name repeating the previous one
// is skipped); at most 32. Returns the count, -1 when the list cannot be read.
int GetIPAddresses();
// Gives each recorded interface the hardware address of its link-layer entry.
int GetHWAddresses();
std::vector<InterfaceEntry> CopyInterfaceList();
// The first hardware address whose first five octets are not all zero, as
// "%02X:%02X:%02X:%02X:%02X:%02X" into `buffer` (18 bytes); null when there is none.
char* GetFirstMacAddr(char* buffer);

}  // namespace Trevanta
