#pragma once
// The record of one test server (controller, test or report server) as a value: its texts are
// std::strings, so copies share nothing and can be handed to any thread. Reentrant.

#include <cstdint>
#include <string>

namespace Trevanta {

enum class ServerKind : int {
    None = 0,
    Named = 1,            // a DNS name is set
    TaskTestServer = 2,   // "**testserver": the task's own test server
};

// Ports and limits a server's configuration document announces.
struct PortBlock {
    uint32_t plugins = 0;  // bit per plugin name (DecodePlugins)
    uint16_t downloadPort = 0;
    uint16_t uploadPort = 0;
    uint16_t voipUploadPort = 0;
    uint16_t voipPort = 0;
    uint16_t sipPort = 0;
    uint16_t capacityPort = 0;
    uint16_t videoPort = 0;
    uint32_t voipMaxPps = 10000;
    uint32_t capacityMaxBandwidth = 0;
    uint32_t capacityMaxPps = 0;
    uint32_t capacityMaxTransfer = 0;
    uint32_t transferSize = 0;
};

constexpr uint32_t kServerSatelliteFetched = 1;
constexpr uint32_t kServerConfigFetched = 2;

struct ServerRecord {
    uint32_t address = 0;  // host order
    uint16_t port = 80;
    ServerKind kind = ServerKind::None;
    std::string dnsName;
    std::string password;
    int16_t versionMajor = 0;
    int16_t versionMinor = 0;
    char versionSuffix = ' ';
    uint32_t clientAddress = 0;  // this agent's address as the server saw it
    PortBlock plain;
    PortBlock satellite;
    uint32_t flags = 0;
    uint32_t instanceIdTime = 0;  // controller only: ticks of the last instance-id fetch
    std::string agentPassword;    // the server's agent password digest (at most 40 characters)
    uint32_t capabilityVersion = 0;
    uint32_t cacheTime = 0;       // ticks when it entered the configuration cache
    uint32_t vlsVersion = 0;      // controller only: bit 31 set when known
};

ServerRecord NewServer();
// "host:port" (a positive port after ":", else 80).
ServerRecord NewServerWithDNSName(const char* hostAndPort);
// "name:port", empty without a name.
std::string NewServerFullDNSName(const ServerRecord& server);
// Clears address and kind; an empty text or "-" sets nothing more; a text starting with "*"
// is the task's own test server when it holds "**testserver"; otherwise "http://" and any path
// are dropped, a port after ":" is taken (80 when absent or outside 1..65535), and a name of at
// least 4 characters becomes the DNS name.
void SetServerIp(ServerRecord* server, const char* text);
void SetServerDNSName(ServerRecord* server, const char* name);
// An empty text leaves the password absent.
void SetServerPassword(ServerRecord* server, const char* text);
// The DNS name resolved, else the stored address.
uint32_t GetServerIp(const ServerRecord& server);
// The host to connect to: the DNS name, else the dotted address.
std::string ServerHost(const ServerRecord& server);
bool IsVersion8Server(const ServerRecord& server);

// Plugin names separated by "," into bits: dnsns 0, error 1, ftp 2, capacity 3, firewall 4,
// hispeed 5, iptv 6, plc 7, route 8, speed 9, video 10, voip 11, ping 12, port 13, act 14,
// router 15, sip 16, snmp 17, web 18.
uint32_t DecodePlugins(const char* text);
// Reads a configuration document ("vls.", "voip.", "capacity." and "video." keys, one a line)
// into the record and `block`; numbers out of range keep the old value.
void DecodeVLS(ServerRecord* server, PortBlock* block, const std::string& document);
// The agent's own address as the last configuration document gave it (host order; 0 before).
uint32_t GetClientAddress();

}  // namespace Trevanta
