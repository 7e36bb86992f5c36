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
    // The fixed runs before and after the name are taken whole where the input holds them (a
    // directory load reads some 100 000 records); otherwise value by value, which also reads
    // a record cut short as far as it goes.
    if (unsigned char const* at = in.InPlace(13)) {
        id = Unserializer::Int32At(at);
        networklistid = Unserializer::Int32At(at + 4);
        profileid = Unserializer::Int32At(at + 8);
        reserved1 = Unserializer::Int8At(at + 12);
    } else {
        in >> id >> networklistid >> profileid >> reserved1;
    }
    in >> name;
    if (unsigned char const* at = in.InPlace(16)) {
        rank = Unserializer::Int8At(at);
        scriptid = Unserializer::Int32At(at + 1);
        security = Unserializer::Int8At(at + 5);
        assoctype = Unserializer::Int8At(at + 6);
        enctype = Unserializer::Int8At(at + 7);
        reserved2 = Unserializer::Int8At(at + 8);
        wlsnettype = Unserializer::Int8At(at + 9);
        reserved3 = Unserializer::Int8At(at + 10);
        reserved4 = Unserializer::Int8At(at + 11);
        reserved5 = Unserializer::Int32At(at + 12);
    } else {
        in >> rank >> scriptid >> security >> assoctype >> enctype >> reserved2 >> wlsnettype >> reserved3 >>
            reserved4 >> reserved5;
    }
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
