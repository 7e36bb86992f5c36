#pragma once
// QV::Network: one network of the hotspot directory, keyed by its SSID or by an SSID
// wildcard pattern (name). A plain value record; copies carry every field, `wildcard`
// included, but `wildcard` is never stored.

#include <cstdint>
#include <string_view>

#include "foundation/qv_string.h"

namespace QV {

class QvFile;
class Serializer;
class Unserializer;

class Network {
public:
    Network() = default;
    Network(Network const&) = default;
    Network& operator=(Network const&) = default;
    Network(Network&&) = default;
    Network& operator=(Network&&) = default;
    ~Network() = default;

    // Numeric fields back to their initial values; the strings stay.
    void Clear();

    // True when the key fields are stored (encryption 1 or 3 with a security setting).
    bool HasKey() const { return (enctype == 1 || enctype == 3) && security > 0; }

    // Binary store layout. Serialize returns whether every byte was written; Unserialize
    // reads what the file holds and always returns true (the reader notes a short file).
    bool Serialize(QvFile& file) const;
    bool Unserialize(QvFile& file);
    void Write(Serializer& out) const;
    void Read(Unserializer& in);
    // Read for an input in memory (Unserializer::InMemory), leaving the two texts where they
    // lie: `nameText` and `keyText` get what Read would store in `name` and `keyvalue` (each
    // left as it was where Read leaves the string), as views of the input; this network's own
    // texts are not touched. Unlike Read it sets every value, those the record does not hold
    // to their initial ones, so one network can serve record after record. A loader that keeps
    // the texts elsewhere copies nothing twice.
    void ReadInPlace(Unserializer& in, std::string_view& nameText, std::string_view& keyText);

    // Declared by size (texts, then 32-bit, then 8-bit fields) so that no padding sits between
    // them: a directory holds some 100 000 of these.
    QvString name;              // SSID or wildcard pattern: the network map's key
    QvString wildcard;          // pattern through which a lookup found it; never stored
    QvString keyvalue;          // meaningful only when HasKey()
    int32_t id = 0;
    int32_t networklistid = 0;
    int32_t profileid = 0;      // the Profile this network uses
    int32_t scriptid = 0;       // the Script that logs in on this network
    int32_t reserved5 = -1;
    int8_t reserved1 = 2;
    int8_t rank = 0;
    int8_t security = 0;
    int8_t keyindex = 0;
    int8_t keysize = 0;
    int8_t assoctype = 0;
    int8_t enctype = 0;
    int8_t reserved2 = 0;
    int8_t wlsnettype = 2;
    int8_t reserved3 = 0;
    int8_t reserved4 = 0;
};

}  // namespace QV
