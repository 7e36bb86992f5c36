#include "core/network.h"

#include "core/serializer.h"
#include "core/unserializer.h"

namespace QV {

void Network::Clear() {
    QvString const keepName = name;
    QvString const keepWildcard = wildcard;
    QvString const keepKey = keyvalue;
    *this = Network();
    name = keepName;
    wildcard = keepWildcard;
    keyvalue = keepKey;
}

void Network::Write(Serializer& out) const {
    out << id << networklistid << profileid << reserved1 << name << rank << scriptid << security
        << assoctype << enctype << reserved2 << wlsnettype << reserved3 << reserved4 << reserved5;
    if (HasKey()) {
        out << keyvalue << keyindex << keysize;
    }
}

void Network::Read(Unserializer& in) {
    in >> id >> networklistid >> profileid >> reserved1 >> name >> rank >> scriptid >> security >>
        assoctype >> enctype >> reserved2 >> wlsnettype >> reserved3 >> reserved4 >> reserved5;
    // The same condition as the writer, on the values just read.
    if (HasKey()) {
        in >> keyvalue >> keyindex >> keysize;
    }
}

bool Network::Serialize(QvFile& file) const {
    Serializer out(&file);
    Write(out);
    return out.IsOk();
}

bool Network::Unserialize(QvFile& file) {
    Unserializer in(&file);
    Read(in);
    return true;
}

}  // namespace QV
