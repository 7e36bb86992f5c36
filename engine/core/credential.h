#pragma once
// QV::Credential: a credential template of the hotspot directory, keyed by name. It never
// holds the user's secrets: a directory that names a user name or password stores the
// marker "preconfigured" (kCredentialMarker) and the engine uses the user's own values.

#include "foundation/qv_string.h"

namespace QV {

class QvFile;
class Serializer;
class Unserializer;

inline constexpr char kCredentialMarker[] = "preconfigured";

class Credential {
public:
    bool Serialize(QvFile& file) const;
    bool Unserialize(QvFile& file);
    void Write(Serializer& out) const;
    void Read(Unserializer& in);

    QvString name;
    QvString UserName;
    QvString Password;
    QvString Certificate;
    QvString Prefix;
    QvString Realm;
};

}  // namespace QV
