#pragma once
// QV::Script: a login script of the hotspot directory, keyed by id. `body` is the
// script's XML text as the interpreter runs it.

#include <cstdint>

#include "foundation/qv_string.h"

namespace QV {

class QvFile;
class Serializer;
class Unserializer;

class Script {
public:
    // proto, id and ver back to 0; name and body stay.
    void Clear();

    bool Serialize(QvFile& file) const;
    bool Unserialize(QvFile& file);
    void Write(Serializer& out) const;
    void Read(Unserializer& in);

    int8_t proto = 0;
    QvString name;
    int32_t id = 0;
    int32_t ver = 0;
    QvString body;
};

}  // namespace QV
