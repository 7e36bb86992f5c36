#pragma once
// QV::Configuration: the hotspot directory's header.

#include <cstdint>

#include "foundation/qv_string.h"

namespace QV {

class QvFile;
class Serializer;
class Unserializer;

class Configuration {
public:
    // int32 fields and lastUpdate to 0; the strings stay.
    void Clear();

    bool Serialize(QvFile& file) const;
    bool Unserialize(QvFile& file);
    void Write(Serializer& out) const;
    void Read(Unserializer& in);
    // Whether "config.dat" can hold this header: -1 is what a directory document without the
    // attribute gives, no writer stores less, and the reader takes less as damage.
    bool Storable() const { return protocol >= -1 && ver >= -1; }

    int32_t protocol = 0;
    int32_t ver = 0;          // directory version, sent in update requests
    int32_t valid = 0;        // days of validity; 0 never expires
    int32_t minretry = 0;
    QvString groupid;
    int32_t interval = 0;     // automatic update interval
    QvString url;             // automatic update URL
    QvString serialnumber;
    QvString registrationNumber;
    int64_t lastUpdate = 0;   // seconds since 1970 of the last successful update
    QvString etag;            // of the last update reply, sent back as If-None-Match
};

}  // namespace QV
