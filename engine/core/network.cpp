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

namespace {

// One record's values in the stored order. `name` and `keyvalue` are the network's own strings,
// or views of the input (NetworkReadInPlace): the texts are read the same way into either.
void ReadNetworkText(Unserializer& in, QvString& text) { in >> text; }
void ReadNetworkText(Unserializer& in, std::string_view& text) { in.TextInPlace(text); }

template <typename Text>
void ReadNetworkRecord(Unserializer& in, Network& n, Text& name, Text& keyvalue) {
    // The fixed runs before and after the name are taken whole where the input holds them (a
    // directory load reads some 100 000 records); otherwise value by value, which also reads
    // a record cut short as far as it goes.
    if (unsigned char const* at = in.InPlace(13)) {
        n.id = Unserializer::Int32At(at);
        n.networklistid = Unserializer::Int32At(at + 4);
        n.profileid = Unserializer::Int32At(at + 8);
        n.reserved1 = Unserializer::Int8At(at + 12);
    } else {
        in >> n.id >> n.networklistid >> n.profileid >> n.reserved1;
    }
    ReadNetworkText(in, name);
    if (unsigned char const* at = in.InPlace(16)) {
        n.rank = Unserializer::Int8At(at);
        n.scriptid = Unserializer::Int32At(at + 1);
        n.security = Unserializer::Int8At(at + 5);
        n.assoctype = Unserializer::Int8At(at + 6);
        n.enctype = Unserializer::Int8At(at + 7);
        n.reserved2 = Unserializer::Int8At(at + 8);
        n.wlsnettype = Unserializer::Int8At(at + 9);
        n.reserved3 = Unserializer::Int8At(at + 10);
        n.reserved4 = Unserializer::Int8At(at + 11);
        n.reserved5 = Unserializer::Int32At(at + 12);
    } else {
        in >> n.rank >> n.scriptid >> n.security >> n.assoctype >> n.enctype >> n.reserved2 >> n.wlsnettype >>
            n.reserved3 >> n.reserved4 >> n.reserved5;
    }
    // The same condition as the writer, on the values just read.
    if (n.HasKey()) {
        ReadNetworkText(in, keyvalue);
        in >> n.keyindex >> n.keysize;
    }
}

}  // namespace

void Network::Read(Unserializer& in) { ReadNetworkRecord(in, *this, name, keyvalue); }

void Network::ReadInPlace(Unserializer& in, std::string_view& nameText, std::string_view& keyText) {
    // Every value is set: those a record without a key does not hold to their initial ones.
    static Network const initial;
    keyindex = initial.keyindex;
    keysize = initial.keysize;
    ReadNetworkRecord(in, *this, nameText, keyText);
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
