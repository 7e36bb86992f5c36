/*
 * Streams a credential's six strings out and back in, the file variants wrapping the stream ones.
 */
#include "core/credential.h"

#include "core/serializer.h"
#include "core/unserializer.h"

namespace QV {

void Credential::Write(Serializer& out) const {
    // Read must extract in exactly this order, since no tag marks the fields.
    out << name << UserName << Password << Certificate << Prefix << Realm;
}

void Credential::Read(Unserializer& in) {
    in >> name >> UserName >> Password >> Certificate >> Prefix >> Realm;
}

bool Credential::Serialize(QvFile& file) const {
    Serializer out(&file);
    Write(out);
    return out.IsOk();
}

bool Credential::Unserialize(QvFile& file) {
    Unserializer in(&file);
    Read(in);
    return true;
}

}  // namespace QV
