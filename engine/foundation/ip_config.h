#pragma once
// The machine's IP configuration as the interpreter and the engine ask for it: local address,
// mask, DHCP server, DNS server, gateway, SSID and BSSID, and name resolution.
//
// The operations are static so that callers need no object; they forward to the provider that the
// platform layer installs at start-up (LinuxIPConfig). The foundation cannot reach the platform
// itself: without a provider the queries fail and SetIP does nothing.
//
// Threads: every operation is safe from any thread. A provider is installed once, before the
// engine's threads start, and must outlive every call (the platform's provider lives for the
// process).

#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {

class IPConfig {
public:
    // Eight texts, empty after construction. Addresses are dotted IPv4 text; APMac is upper-case
    // two-digit hexadecimal pairs joined by ":".
    class IPConfigParams {
    public:
        QvString IPAddress;
        QvString NetMask;
        QvString DHCPIPAddress;
        QvString DNSIPAddress;
        QvString GatewayIPAddress;
        QvString Ssid;
        QvString APMac;
        QvString Extra;  // not filled by the queries of this system, not read by its callers
    };

    // What a platform supplies. Results: 0 success, 0x80000000 failure.
    class Provider {
    public:
        virtual ~Provider() = default;
        // Fills the fields it finds; the others keep their contents (callers pass a fresh record).
        virtual QVRESULT GetConfigParameters(IPConfigParams& params) = 0;
        virtual QVRESULT SetIP(IPConfigParams& params, int value) = 0;
        // A host name gives its address, an address gives its host name; `out` is written only
        // on success.
        virtual QVRESULT DnsResolve(QvString const& host, int timeout, QvString& out) = 0;
    };

    static QVRESULT GetConfigParameters(IPConfigParams& params);
    // Changing the address is not supported: the provider's answer, or 0 without one.
    static QVRESULT SetIP(IPConfigParams& params, int value);
    static QVRESULT DnsResolve(QvString host, int timeout, QvString& out);

    // Installs the platform's provider (not owned; nullptr removes it).
    static void SetProvider(Provider* provider);
    static Provider* GetProvider();
};

}  // namespace QV
