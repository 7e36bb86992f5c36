// Feeds arbitrary text to the directory XML reader, as a server reply and as a stored
// factory document: no crash, no hang, bounded memory.

#include <cstddef>
#include <cstdint>

#include "core/data_store.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    QV::QvString text;
    text.SetString(reinterpret_cast<char const*>(data), static_cast<uint32_t>(size));
    QV::DataStore store;
    QV::DataStore::Data reply;
    store.processXml(text, reply, false);
    // A reply is also read into an existing directory (incremental update).
    store.processXml(text, reply, false);
    QV::DataStore::Data factory;
    store.processXml(text, factory, true);
    for (QV::SSIDWildcard const& w : reply.wildcards) {
        w.Match("Tamsel-Lounge");
    }
    return 0;
}
