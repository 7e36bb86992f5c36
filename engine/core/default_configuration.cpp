/*
 * Resets the default configuration and moves its six stored fields through a serializer; Write and
 * Read must list them in the same order.
 */
#include "core/default_configuration.h"

#include "core/serializer.h"
#include "core/unserializer.h"

namespace QV {

void DefaultConfiguration::Clear() {
    present = false;
    protocol = 1;
    ver = 1;
    valid = 0;
    minretry = 60;
}

void DefaultConfiguration::Write(Serializer& out) const {
    out << protocol << ver << valid << minretry << groupid << document;
}

// `present` is left as it was, so a caller that loads a configuration sets it separately.
void DefaultConfiguration::Read(Unserializer& in) {
    in >> protocol >> ver >> valid >> minretry >> groupid >> document;
}

bool DefaultConfiguration::Serialize(QvFile& file) const {
    Serializer out(&file);
    Write(out);
    return out.IsOk();
}

bool DefaultConfiguration::Unserialize(QvFile& file) {
    Unserializer in(&file);
    Read(in);
    return true;
}

}  // namespace QV
