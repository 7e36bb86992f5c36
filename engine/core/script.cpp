/*
 * Saves and loads a script as a plain sequence of fields. The sequence carries no field names, so
 * Write and Read must list the same fields in the same order.
 */
#include "core/script.h"

#include "core/serializer.h"
#include "core/unserializer.h"

namespace QV {

void Script::Clear() {
    proto = 0;
    id = 0;
    ver = 0;
}

void Script::Write(Serializer& out) const { out << proto << name << id << ver << body; }

void Script::Read(Unserializer& in) { in >> proto >> name >> id >> ver >> body; }

bool Script::Serialize(QvFile& file) const {
    Serializer out(&file);
    Write(out);
    return out.IsOk();
}

bool Script::Unserialize(QvFile& file) {
    Unserializer in(&file);
    Read(in);
    return true;
}

}  // namespace QV
