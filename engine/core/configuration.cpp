/*
 * Moves the directory header to and from a file as a plain sequence of fields, with Serialize and
 * Unserialize wrapping the file for Write and Read.
 */
#include "core/configuration.h"

#include "core/serializer.h"
#include "core/unserializer.h"

namespace QV {

void Configuration::Clear() {
    protocol = 0;
    ver = 0;
    valid = 0;
    minretry = 0;
    interval = 0;
    lastUpdate = 0;
}

// The order is the format, as no field names are written: Read must take the same fields in the
// same order.
void Configuration::Write(Serializer& out) const {
    out << protocol << ver << valid << minretry << groupid << interval << url << serialnumber
        << registrationNumber << lastUpdate << etag;
}

void Configuration::Read(Unserializer& in) {
    in >> protocol >> ver >> valid >> minretry >> groupid >> interval >> url >> serialnumber >>
        registrationNumber >> lastUpdate >> etag;
}

bool Configuration::Serialize(QvFile& file) const {
    Serializer out(&file);
    Write(out);
    return out.IsOk();
}

bool Configuration::Unserialize(QvFile& file) {
    Unserializer in(&file);
    Read(in);
    return true;
}

}  // namespace QV
