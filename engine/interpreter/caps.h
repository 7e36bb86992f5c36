#pragma once
// Caps: the capability versions of the installation, read from "caps.xml" in the engine's data
// folder, for the script command GETCAP.
//
// The file is an XML document; every start or empty-element tag named "capability", wherever it
// stands, gives one entry: its "name" attribute is the key and its "ver" attribute the version (a
// missing attribute counts as empty). A later entry for a name replaces an earlier one; names
// match with case. Everything else in the file is ignored. A file that cannot be read to its end
// keeps the entries read before the unreadable part.
//
// Ownership: a member object of the interpreter, loaded once when the interpreter initialises.
// Threads: one thread at a time (the interpreter's host between runs, or its run thread).

#include "foundation/qv_map.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {

class Caps {
public:
    static constexpr const char* _defaultDataFile = "caps.xml";

    Caps() = default;
    virtual ~Caps() = default;
    Caps(const Caps&) = delete;
    Caps& operator=(const Caps&) = delete;

    // The folder, ending with the path separator.
    void SetDataPath(const QvString& path) { dataPath_ = path; }
    // The file name; "caps.xml" while empty.
    void SetFilename(const QvString& name) { fileName_ = name; }

    // Empties the map and reloads it from data path + file name. 0 on success; 0x80000000 when
    // the file does not open, or the tokenizer's failure; both traced with module "CAPS".
    QVRESULT Load();
    // The version stored for `name`; "" when there is none.
    QvString Get(const QvString& name) const;
    uint32_t Count() const { return capabilities_.Size(); }

private:
    QvString fileName_;
    QvString dataPath_;
    QvStringMap capabilities_;
};

}  // namespace QV
