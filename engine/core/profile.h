#pragma once
// QV::Profile: a connection profile of the hotspot directory, keyed by id. A plain value
// record; the field names are the directory XML's element names.

#include <cstdint>

#include "foundation/qv_string.h"

namespace QV {

class QvFile;
class Serializer;
class Unserializer;

class Profile {
public:
    Profile() = default;
    Profile(Profile const&) = default;
    Profile& operator=(Profile const&) = default;
    ~Profile() = default;

    // Numeric fields and addresses back to their initial values; the strings stay.
    void Clear();

    bool Serialize(QvFile& file) const;
    bool Unserialize(QvFile& file);
    void Write(Serializer& out) const;
    void Read(Unserializer& in);

    int32_t id = 0;
    int8_t protocol = 0;
    int32_t ver = 0;
    QvString _DISPLAYNAME;
    QvString SERVICETYPE;
    int8_t _USEDISPLAYNAME = 0;
    int8_t _PROTECTED = 0;
    int8_t _AUTOCONN = 2;
    int8_t _CONNORDINAL = 0;
    int8_t _NETTYPE = 2;
    int8_t _NONBC = 0;
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    int8_t _VALIDCONNECTMODES = 2;
    int8_t _EDITFLAGS = 0;
    int8_t _IPSET = 0;
    // Dotted parts, most significant first.
    int32_t _STATICIPADDR[4] = {0, 0, 0, 0};
    int32_t _STATICIPSNET[4] = {0, 0, 0, 0};
    int32_t _STATICIPGWAY[4] = {0, 0, 0, 0};
    int32_t _STATICIPDNS[4] = {0, 0, 0, 0};
    QvString SSID;
    int8_t ASSOCMODE = 1;
    int8_t ENCTYPE = 0;
    int8_t _WLSNETTYPE = 2;
    int8_t CCHNUM = 1;
    int8_t CHMODE = 1;
    int8_t USE8021x = 0;
    int8_t KEYSTATIC = 0;
    QvString KEYVALUE;
    int8_t KEYTYPE = 0;
    int8_t _KEYINDEX = 0;
    int8_t KEYSIZE = 0;
    int8_t _AGGREGATE = 0;
    int8_t _GROUPTYPE = 0;
    int8_t _SPECIALNETWORK = 0;
};

}  // namespace QV
