// Feeds arbitrary bytes to the directory's binary store reader ("config.dat" / "default.dat"),
// then writes what it read and reads that back: no crash, no unbounded allocation, and a
// stable second round trip.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/data_store.h"
#include "core/serializer.h"
#include "core/unserializer.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    QV::DataStore::Data first;
    QV::Unserializer in(data, size);
    QV::DataStore::Unserialize(in, first);

    QV::DefaultConfiguration defaults;
    QV::Unserializer inDefaults(data, size);
    defaults.Read(inDefaults);

    std::string bytes;
    QV::Serializer out(&bytes);
    if (!QV::DataStore::Serialize(out, first)) {
        std::abort();  // memory writes never fail
    }
    QV::DataStore::Data second;
    QV::Unserializer again(bytes.data(), bytes.size());
    QV::DataStore::Unserialize(again, second);
    std::string bytes2;
    QV::Serializer out2(&bytes2);
    QV::DataStore::Serialize(out2, second);
    if (bytes != bytes2 || first.networks.Size() != second.networks.Size()) {
        std::abort();
    }
    return 0;
}
