// Feeds arbitrary bytes to the readers of the engine's small XML files: the string maps
// ("config.xml", "env.xml", "engdata.xml", plain and Base64-valued) and the login-report queue
// ("nur.xml"), as a damaged or edited file would reach them. No crash; and what the reader
// kept, written back, reads again as the same map or queue.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/file_map.h"
#include "core/xml_queue_of_strings_on_disk.h"

namespace {

// A folder of this run's own, removed when the run ends (plain storage: the exit handler may
// run after static objects are gone).
char gFolder[] = "/tmp/tamsel-fuzz-XXXXXX";

void RemoveFolder() {
    std::remove((std::string(gFolder) + "/map.xml").c_str());
    std::remove((std::string(gFolder) + "/nur.xml").c_str());
    // A damaged input is kept aside beside the file.
    std::remove((std::string(gFolder) + "/map.xml.damaged").c_str());
    std::remove((std::string(gFolder) + "/nur.xml.damaged").c_str());
    ::rmdir(gFolder);
}

std::string Folder() {
    static bool const made = [] {
        if (::mkdtemp(gFolder) == nullptr) {
            std::abort();
        }
        std::atexit(RemoveFolder);
        return true;
    }();
    (void)made;
    return gFolder;
}

void Write(std::string const& path, char const* bytes, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes, 1, size, f);
        std::fclose(f);
    }
}

void CheckMap(uint8_t const* data, size_t size, bool base64) {
    std::string const path = Folder() + "/map.xml";
    Write(path, reinterpret_cast<char const*>(data), size);
    QV::FileMap first;
    first.Init(path.c_str(), base64);
    QV::QvString const text = first.ToText();
    Write(path, text, text.GetLength());
    QV::FileMap second;
    if (QV::Failed(second.Init(path.c_str(), base64))) {
        std::abort();  // our own output must read back
    }
    // Keys the format cannot carry and empty values are not written; everything else is.
    QV::QvMapPosition position = first.GetStartPosition();
    QV::QvString key, value;
    while (first.GetNext(position, key, value)) {
        if (value.GetLength() == 0 || !QV::FileMap::IsXmlName(key)) {
            continue;
        }
        QV::QvString const* again = second.Find(key);
        if (again == nullptr || !(again->View() == value.View())) {
            std::abort();
        }
    }
}

void CheckQueue(uint8_t const* data, size_t size) {
    std::string const path = Folder() + "/nur.xml";
    Write(path, reinterpret_cast<char const*>(data), size);
    QV::XmlQueueOfStringsOnDisk first;
    first.Init(path.c_str());
    QV::QvString text;
    if (!first.ToText(text)) std::abort();  // a queue that was read back always fits in memory again
    Write(path, text, text.GetLength());
    QV::XmlQueueOfStringsOnDisk second;
    if (QV::Failed(second.Init(path.c_str())) || second.Size() != first.Size()) {
        std::abort();
    }
    for (int i = 0; i < first.Size(); ++i) {
        if (!(first[i].View() == second[i].View())) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    CheckMap(data, size, false);
    CheckMap(data, size, true);
    CheckQueue(data, size);
    return 0;
}
