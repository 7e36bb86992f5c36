#pragma once
// QV::DefaultConfiguration: the factory header kept with the factory directory document,
// from which the store restores the factory directory.

#include <cstdint>

#include "foundation/qv_string.h"

namespace QV {

class QvFile;
class Serializer;
class Unserializer;

class DefaultConfiguration {
public:
    // Numeric fields and `present` to their initial values; the strings stay.
    void Clear();

    bool Serialize(QvFile& file) const;
    bool Unserialize(QvFile& file);
    void Write(Serializer& out) const;
    void Read(Unserializer& in);

    bool present = false;     // a default configuration was read; never stored
    int32_t protocol = 1;
    int32_t ver = 1;
    int32_t valid = 0;
    int32_t minretry = 60;
    QvString groupid;
    QvString document;        // the factory directory document (its DefaultConfig markup)
};

}  // namespace QV
