/*
 * Streams a setting as its id followed by its mode; Write and Read must keep the same order for a
 * record to read back.
 */
#include "core/function.h"

#include "core/serializer.h"
#include "core/unserializer.h"

namespace QV {

void Function::Write(Serializer& out) const { out << id << mode; }

void Function::Read(Unserializer& in) { in >> id >> mode; }

bool Function::Serialize(QvFile& file) const {
    Serializer out(&file);
    Write(out);
    return out.IsOk();
}

bool Function::Unserialize(QvFile& file) {
    Unserializer in(&file);
    Read(in);
    return true;
}

}  // namespace QV
