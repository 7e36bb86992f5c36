/*
 * Reads the system's interfaces into a shared list in two steps: GetIPAddresses adds the entries,
 * then GetHWAddresses fills in hardware addresses by name, so it finds nothing to fill if called
 * first. InitAddresses empties the list and belongs before a fresh reading, because GetIPAddresses
 * appends to what is there. GetFirstMacAddr asks the system directly and uses neither the list nor
 * its mutex.
 */
#include "testlib/interface_list.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace Trevanta {

namespace {

std::mutex listMutex;
std::vector<InterfaceEntry>& List() {  // guarded by listMutex
    // Allocated once and never destroyed, so the list stays usable while other static objects are
    // torn down at exit.
    static auto* list = new std::vector<InterfaceEntry>;
    return *list;
}

std::string FormatMac(const unsigned char* b) {
    // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return text;
}

// The system's interface list (freed by the caller), or null after a message.
ifaddrs* ReadInterfaces() {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
        fprintf(stderr, "ioctl error\n");
        return nullptr;
    }
    return all;
}

}  // namespace

void InitAddresses() {
    std::lock_guard<std::mutex> lock(listMutex);
    List().clear();
}

void FreeAddresses() { InitAddresses(); }

int GetIPAddresses() {
    ifaddrs* all = ReadInterfaces();
    if (!all) return -1;
    std::lock_guard<std::mutex> lock(listMutex);
    auto& list = List();
    std::string previous;
    for (ifaddrs* a = all; a && list.size() < kMaxInterfaces; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
        std::string name(a->ifa_name);
        // "eth0:1" becomes "eth0"; without a colon, find returns npos and the whole name is kept.
        name = name.substr(0, name.find(':'));
        if (name == previous) continue;
        // Remembered before the up check, so a directly following entry of the same name is
        // skipped even when this one is down.
        previous = name;
        if ((a->ifa_flags & IFF_UP) == 0) continue;
        InterfaceEntry e;
        e.name = name;
        e.address = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        e.dotted = text;
        list.push_back(std::move(e));
    }
    freeifaddrs(all);
    // Counts the whole list, including entries left from earlier calls.
    return static_cast<int>(list.size());
}

int GetHWAddresses() {
    ifaddrs* all = ReadInterfaces();
    if (!all) return -1;
    std::lock_guard<std::mutex> lock(listMutex);
    int found = 0;
    for (ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || !a->ifa_name) continue;
        auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen != 6) continue;
        for (InterfaceEntry& e : List()) {
            // Entries already filled are passed over, so the result counts only addresses added by
            // this call.
            if (e.name == a->ifa_name && e.hardware.empty()) {
                e.hardware = FormatMac(ll->sll_addr);
                ++found;
                break;
            }
        }
    }
    freeifaddrs(all);
    return found;
}

std::vector<InterfaceEntry> CopyInterfaceList() {
    std::lock_guard<std::mutex> lock(listMutex);
    return List();
}

char* GetFirstMacAddr(char* buffer) {
    if (!buffer) return nullptr;
    ifaddrs* all = ReadInterfaces();
    if (!all) return nullptr;
    char* result = nullptr;
    for (ifaddrs* a = all; a && !result; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
        auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen != 6) continue;
        const unsigned char* b = ll->sll_addr;
        // Skips all-zero addresses such as the loopback's; the sixth octet is not looked at, so
        // 00:00:00:00:00:01 is skipped too.
        if ((b[0] | b[1] | b[2] | b[3] | b[4]) == 0) continue;
        snprintf(buffer, 18, "%s", FormatMac(b).c_str());
        result = buffer;
    }
    freeifaddrs(all);
    return result;
}

}  // namespace Trevanta
