#pragma once
// InterpreterIP: what the login scripts' IP commands (IPSET, IPGETADDR, IPGETGW, IPGETMASK,
// IPGETDHCP, IPGETTYPE, IPGETDNS, IPDNS, IPPING, IPDROP) work through. It sits on IPConfig, the
// platform's IP-configuration query: GetConfigParameters fills the record, SetIP is asked for
// changes (on this platform it changes nothing), DnsResolve resolves names. Ping and release are
// answered at once with an empty result.
//
// Each operation returns a QVRESULT and writes its text into `out`, which it empties first
// (GetType leaves it as it is). A failed configuration query returns 0x80000000 with `out` empty.
// The gateway is the default route's; an address that is a broadcast address (the limited one,
// or the directed one of the machine's own network) is never reported as the gateway.
//
// Ownership: a member object of the interpreter. Threads: the interpreter's run thread; the
// operations keep no state.

#include "foundation/ip_config.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {

class InterpreterIP {
public:
    InterpreterIP() = default;
    virtual ~InterpreterIP() = default;

    // Asks IPConfig::SetIP with an empty record and -1 (the given values are not passed on) and
    // returns its result; `status` receives "200" for 0 and 0xD0060004, "503" for 0xD0060003,
    // "500" for 0xD0060005, "501" for 0xD0060006 and "0" for anything else.
    virtual QVRESULT Set(const QvString& mode, const QvString& addr, const QvString& mask,
                         const QvString& gw, const QvString& dns, int timeout, QvString& status);
    virtual QVRESULT GetAddress(QvString& out);
    virtual QVRESULT GetGateway(QvString& out);
    virtual QVRESULT GetMask(QvString& out);
    virtual QVRESULT GetDHCP(QvString& out);
    // Returns 0; `out` is left unchanged.
    virtual QVRESULT GetType(QvString& out);
    virtual QVRESULT GetDNS(QvString& out);
    // A host name gives its address, an address its host name: 0 with the text, or 0x80000000
    // with `out` empty.
    virtual QVRESULT GetIpDns(const QvString& host, int timeout, QvString& out);
    // Empty `out`, 0.
    virtual QVRESULT Ping(const QvString& host, int timeout, QvString& out);
    virtual QVRESULT Drop(int timeout, QvString& out);

    // True when `address` is 255.255.255.255 or the directed broadcast address of the network
    // that `ownAddress` and `mask` describe. Texts that are not dotted IPv4 addresses give false.
    static bool IsBroadcastAddress(const QvString& address, const QvString& ownAddress,
                                   const QvString& mask);

private:
    // Runs the configuration query and copies the chosen field into `out`.
    QVRESULT Query(QvString IPConfig::IPConfigParams::*field, QvString& out);
};

}  // namespace QV
