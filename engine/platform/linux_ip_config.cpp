/*
 * Collects the machine's IPv4 settings from several sources, and resolves names both ways.
 * GetConfigParameters builds on the local address: the one found by the route probe picks the
 * interface, whose index steers the gateway query and whose name decides whether the Wi-Fi lease
 * applies. Lease values are written after the general ones so that they override them. Only a
 * failure to find the local address is reported; a later source that yields nothing leaves its
 * field as the caller passed it.
 */
#include "platform/linux_ip_config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/qvresult.h"
#include "platform/default_route_query.h"
#include "platform/wifi_utils.h"

namespace QV {

namespace {

// A null or non-IPv4 address gives an empty string, so the interface loop can pass a missing
// netmask or peer straight in.
std::string AddressText(sockaddr const* sa) {
    if (sa == nullptr || sa->sa_family != AF_INET) return {};
    char text[INET_ADDRSTRLEN];
    auto const* in = reinterpret_cast<sockaddr_in const*>(sa);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) return {};
    return text;
}

// The first IPv4 "nameserver" of a resolv.conf text, read up to 64 KiB.
std::string FirstIpv4Nameserver(std::string const& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buf[4096];
    while (text.size() < 65536) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        size_t i = line.find_first_not_of(" \t");
        // The comparison covers ten characters from the first non-blank one, so comment lines and
        // other keywords drop out here; the separator test below rejects longer words such as
        // nameservers.
        if (i == std::string::npos || line.compare(i, 10, "nameserver") != 0) continue;
        i += 10;
        if (i >= line.size() || (line[i] != ' ' && line[i] != '\t')) continue;
        i = line.find_first_not_of(" \t", i);
        if (i == std::string::npos) continue;
        size_t end = line.find_first_of(" \t\r#;", i);
        std::string addr = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
        in_addr parsed{};
        // An IPv6 server fails this parse, and the search goes on with the next line.
        if (::inet_pton(AF_INET, addr.c_str(), &parsed) == 1) return addr;
    }
    return {};
}

}  // namespace

LinuxIPConfig::Settings LinuxIPConfig::Settings::FromEnvironment() {
    Settings s;
    // A variable set to nothing counts as unset and keeps the default.
    if (char const* probe = std::getenv("TAMSEL_ROUTE_PROBE_ADDRESS"); probe != nullptr && probe[0] != '\0') {
        s.probeAddress = probe;
    }
    return s;
}

LinuxIPConfig::LinuxIPConfig(WifiUtils& wifi, Settings settings) : wifi_(wifi), settings_(std::move(settings)) {}

void LinuxIPConfig::Install() {
    static LinuxIPConfig* instance = new LinuxIPConfig(WifiUtils::Shared(), Settings::FromEnvironment());  // lives for the process
    IPConfig::SetProvider(instance);
}

QVRESULT LinuxIPConfig::GetConfigParameters(IPConfig::IPConfigParams& params) {
    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(80);
    // The probe must be an IPv4 literal; a host name fails here, since nothing resolves it.
    if (::inet_pton(AF_INET, settings_.probeAddress.c_str(), &probe.sin_addr) != 1) return QV_E_FAIL;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return QV_E_FAIL;
    // Only selects the route and the source address; a UDP connect puts nothing on the wire.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&probe), sizeof(probe)) != 0) {
        ::close(fd);
        return QV_E_FAIL;
    }
    sockaddr_in local{};
    socklen_t localLen = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) {
        ::close(fd);
        return QV_E_FAIL;
    }
    ::close(fd);
    std::string address = AddressText(reinterpret_cast<sockaddr*>(&local));
    if (address.empty()) return QV_E_FAIL;
    params.IPAddress = address.c_str();

    ifaddrs* list = nullptr;
    // The local address alone is a success; the fields below then keep what the caller put in
    // them.
    if (::getifaddrs(&list) != 0) return QV_OK;
    // Stays 0 if no interface that is up holds the address; the gateway query then has no
    // preferred interface and goes by metric.
    int ifIndex = 0;
    std::string ifName;
    std::string peer;
    for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || !(ifa->ifa_flags & IFF_UP)) continue;
        if (AddressText(ifa->ifa_addr) != address) continue;
        params.IPAddress = address.c_str();
        std::string mask = AddressText(ifa->ifa_netmask);
        if (!mask.empty()) params.NetMask = mask.c_str();
        if ((ifa->ifa_flags & IFF_POINTOPOINT) != 0) peer = AddressText(ifa->ifa_dstaddr);
        ifIndex = static_cast<int>(::if_nametoindex(ifa->ifa_name));
        ifName = ifa->ifa_name;
        break;
    }
    ::freeifaddrs(list);

    std::string gateway;
    if (QueryDefaultGatewayV4(ifIndex, gateway)) {
        params.GatewayIPAddress = gateway.c_str();
    } else if (!peer.empty()) {
        params.GatewayIPAddress = peer.c_str();
    }
    std::string dns = FirstIpv4Nameserver(settings_.resolverConfPath);
    if (!dns.empty()) params.DNSIPAddress = dns.c_str();
    // The Wi-Fi lease speaks for the interface of the default route only; then its router and name
    // server win, as the resolver file may name a local stub rather than the network's server.
    WifiDhcpLease lease;
    // A lease that names another interface is ignored whole: with the address on eth0, a wlan0
    // lease changes nothing. A lease with no interface name cannot be tied to this link, so it
    // supplies the DHCP server but not the router or name server.
    if (wifi_.CopyDhcpLease(lease) && (lease.interfaceName.empty() || lease.interfaceName == ifName)) {
        if (!lease.interfaceName.empty() && !lease.router.empty()) params.GatewayIPAddress = lease.router.c_str();
        if (!lease.interfaceName.empty() && !lease.dns.empty()) params.DNSIPAddress = lease.dns.c_str();
        if (!lease.server.empty()) params.DHCPIPAddress = lease.server.c_str();
    }

    std::string text;
    if (wifi_.CopyBSSID(text) && !text.empty()) params.APMac = text.c_str();
    text.clear();
    // Passed with its length because an SSID is raw bytes and may contain a NUL.
    if (wifi_.CopySSID(text) && !text.empty()) params.Ssid.SetString(text.data(), static_cast<uint32_t>(text.size()));
    return QV_OK;
}

QVRESULT LinuxIPConfig::SetIP(IPConfig::IPConfigParams&, int) { return QV_OK; }

QVRESULT LinuxIPConfig::DnsResolve(QvString const& host, int, QvString& out) {
    std::string name(static_cast<char const*>(host), host.GetLength());
    if (name.empty()) return QV_E_FAIL;

    // Forward: the first IPv4 address, else the first IPv6 one.
    std::string answer;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0) {
        addrinfo const* pick = nullptr;
        for (addrinfo const* a = result; a != nullptr; a = a->ai_next) {
            if (a->ai_family == AF_INET) {
                pick = a;
                break;
            }
            // Remembers the first IPv6 address but keeps looking, as an IPv4 one later in the list
            // still wins.
            if (pick == nullptr && a->ai_family == AF_INET6) pick = a;
        }
        char text[NI_MAXHOST];
        if (pick != nullptr &&
            ::getnameinfo(pick->ai_addr, pick->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) == 0) {
            answer = text;
        }
        ::freeaddrinfo(result);
    }

    // The input was itself an address (or gave none): look it up the other way.
    if (answer.empty() || answer == name) {
        answer.clear();
        addrinfo numeric{};
        numeric.ai_family = AF_UNSPEC;
        numeric.ai_flags = AI_NUMERICHOST;
        addrinfo* addr = nullptr;
        if (::getaddrinfo(name.c_str(), nullptr, &numeric, &addr) == 0) {
            char text[NI_MAXHOST];
            // NI_NAMEREQD turns an address without a name into a failure; otherwise the numeric
            // text would come back as the answer.
            if (addr != nullptr &&
                ::getnameinfo(addr->ai_addr, addr->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NAMEREQD) == 0) {
                answer = text;
            }
            ::freeaddrinfo(addr);
        }
    }
    if (answer.empty()) return QV_E_FAIL;
    out = answer.c_str();
    return QV_OK;
}

void GetSSID(QvString& ssid) {
    std::string text;
    if (WifiUtils::Shared().CopySSID(text) && !text.empty()) ssid = text.c_str();
}

void GetBSSID(QvString& bssid) {
    std::string text;
    if (WifiUtils::Shared().CopyBSSID(text) && !text.empty()) bssid = text.c_str();
}

}  // namespace QV
