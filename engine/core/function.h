#pragma once
// QV::Function: one server setting of the hotspot directory: `id` is its path key (such as
// "/client/phone-home-reg/url/"), `mode` its value.

#include "foundation/qv_string.h"

namespace QV {

class QvFile;
class Serializer;
class Unserializer;

class Function {
public:
    bool Serialize(QvFile& file) const;
    bool Unserialize(QvFile& file);
    void Write(Serializer& out) const;
    void Read(Unserializer& in);

    QvString id;
    QvString mode;
};

}  // namespace QV
