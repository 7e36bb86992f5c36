/*
 * Answers the scripts' IP questions from IPConfig, with no result kept between calls, so the
 * operations need no particular order. The address, mask, DHCP and DNS getters share Query, which
 * takes one field out of a freshly filled record. GetGateway runs the same query itself, because
 * its broadcast test compares three fields of one record. GetType, Ping and Drop answer without
 * calling IPConfig.
 */
#include "interpreter/interpreter_ip.h"

#include <arpa/inet.h>

#include <cstdint>

namespace QV {

namespace {

// IPv4 results of IPConfig::SetIP as the status texts scripts see.
const char* StatusText(QVRESULT result)
{
    switch (result) {
    case 0:
    case 0xD0060004u:
        return "200";
    case 0xD0060003u:
        return "503";
    case 0xD0060005u:
        return "500";
    case 0xD0060006u:
        return "501";
    case 0xD0060002u:
    default:
        return "0";
    }
}

bool ParseIPv4(const QvString& text, uint32_t& value)
{
    in_addr addr{};
    if (text.GetLength() == 0 || inet_pton(AF_INET, text, &addr) != 1) {
        return false;
    }
    // Host byte order makes the numeric range test on the mask in IsBroadcastAddress meaningful.
    // On failure `value` keeps what the caller put there.
    value = ntohl(addr.s_addr);
    return true;
}

}  // namespace

QVRESULT InterpreterIP::Set(const QvString&, const QvString&, const QvString&, const QvString&,
                            const QvString&, int, QvString& status)
{
    IPConfig::IPConfigParams params;
    QVRESULT const result = IPConfig::SetIP(params, -1);
    status = StatusText(result);
    return result;
}

QVRESULT InterpreterIP::Query(QvString IPConfig::IPConfigParams::*field, QvString& out)
{
    out.Empty();
    IPConfig::IPConfigParams params;
    QVRESULT const result = IPConfig::GetConfigParameters(params);
    if (!Failed(result)) {
        out = params.*field;
    }
    return result;
}

QVRESULT InterpreterIP::GetAddress(QvString& out) { return Query(&IPConfig::IPConfigParams::IPAddress, out); }

QVRESULT InterpreterIP::GetGateway(QvString& out)
{
    out.Empty();
    IPConfig::IPConfigParams params;
    QVRESULT const result = IPConfig::GetConfigParameters(params);
    if (Failed(result)) {
        return result;
    }
    // A broadcast address is no router: report no gateway rather than a wrong one.
    if (!IsBroadcastAddress(params.GatewayIPAddress, params.IPAddress, params.NetMask)) {
        out = params.GatewayIPAddress;
    }
    // A suppressed broadcast gateway still returns the query's success code, so callers must look
    // at the text as well as the result.
    return result;
}

QVRESULT InterpreterIP::GetMask(QvString& out) { return Query(&IPConfig::IPConfigParams::NetMask, out); }

QVRESULT InterpreterIP::GetDHCP(QvString& out) { return Query(&IPConfig::IPConfigParams::DHCPIPAddress, out); }

QVRESULT InterpreterIP::GetType(QvString&) { return QV_OK; }

QVRESULT InterpreterIP::GetDNS(QvString& out) { return Query(&IPConfig::IPConfigParams::DNSIPAddress, out); }

QVRESULT InterpreterIP::GetIpDns(const QvString& host, int timeout, QvString& out)
{
    // `host` and `out` must be different objects, since `out` is emptied before `host` is read.
    out.Empty();
    QVRESULT const result = IPConfig::DnsResolve(host, timeout, out);
    if (Failed(result)) {
        out.Empty();
    }
    return result;
}

QVRESULT InterpreterIP::Ping(const QvString&, int, QvString& out)
{
    out.Empty();
    return QV_OK;
}

QVRESULT InterpreterIP::Drop(int, QvString& out)
{
    out.Empty();
    return QV_OK;
}

bool InterpreterIP::IsBroadcastAddress(const QvString& address, const QvString& ownAddress,
                                       const QvString& mask)
{
    uint32_t a = 0;
    if (!ParseIPv4(address, a)) {
        return false;
    }
    if (a == 0xFFFFFFFFu) {
        return true;
    }
    uint32_t own = 0;
    uint32_t m = 0;
    if (!ParseIPv4(ownAddress, own) || !ParseIPv4(mask, m) || m >= 0xFFFFFFFEu || m == 0) {
        // /31 and /32 links have no broadcast address.
        return false;
    }
    return a == ((own & m) | ~m);
}

}  // namespace QV
