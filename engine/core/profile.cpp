/*
 * Resets a profile and moves it to and from a file as one fixed sequence of fields. The QvFile
 * calls wrap the file in a stream object and pass it to the stream calls, which hold the field
 * order.
 */
#include "core/profile.h"

#include "core/serializer.h"
#include "core/unserializer.h"

namespace QV {

void Profile::Clear() {
    // A default-built record also restores non-zero defaults, such as _AUTOCONN = 2. A string
    // field added later must be copied here or Clear empties it.
    Profile fresh;
    fresh._DISPLAYNAME = _DISPLAYNAME;
    fresh.SERVICETYPE = SERVICETYPE;
    fresh.SSID = SSID;
    fresh.KEYVALUE = KEYVALUE;
    *this = fresh;
}

void Profile::Write(Serializer& out) const {
    // Read extracts in this same order; change both together, or later fields receive the wrong
    // values.
    out << id << protocol << ver << _DISPLAYNAME << SERVICETYPE << _USEDISPLAYNAME << _PROTECTED
        << _AUTOCONN << _CONNORDINAL << _NETTYPE << _NONBC << reserved1 << reserved2
        << _VALIDCONNECTMODES << _EDITFLAGS << _IPSET << _STATICIPADDR << _STATICIPSNET
        << _STATICIPGWAY << _STATICIPDNS << SSID << ASSOCMODE << ENCTYPE << _WLSNETTYPE << CCHNUM
        << CHMODE << USE8021x << KEYSTATIC << KEYVALUE << KEYTYPE << _KEYINDEX << KEYSIZE
        << _AGGREGATE << _GROUPTYPE << _SPECIALNETWORK;
}

void Profile::Read(Unserializer& in) {
    in >> id >> protocol >> ver >> _DISPLAYNAME >> SERVICETYPE >> _USEDISPLAYNAME >> _PROTECTED >>
        _AUTOCONN >> _CONNORDINAL >> _NETTYPE >> _NONBC >> reserved1 >> reserved2 >>
        _VALIDCONNECTMODES >> _EDITFLAGS >> _IPSET >> _STATICIPADDR >> _STATICIPSNET >>
        _STATICIPGWAY >> _STATICIPDNS >> SSID >> ASSOCMODE >> ENCTYPE >> _WLSNETTYPE >> CCHNUM >>
        CHMODE >> USE8021x >> KEYSTATIC >> KEYVALUE >> KEYTYPE >> _KEYINDEX >> KEYSIZE >>
        _AGGREGATE >> _GROUPTYPE >> _SPECIALNETWORK;
}

bool Profile::Serialize(QvFile& file) const {
    Serializer out(&file);
    Write(out);
    // Write returns nothing, so the outcome is taken from the stream afterwards.
    return out.IsOk();
}

bool Profile::Unserialize(QvFile& file) {
    Unserializer in(&file);
    Read(in);
    return true;
}

}  // namespace QV
