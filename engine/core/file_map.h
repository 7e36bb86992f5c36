#pragma once
// QV::FileMap: a string map kept as a small XML file ("config.xml", "env.xml",
// "engdata.xml", "talconfig.xml"):
//
//   <?xml version="1.0" encoding="utf-8"?>\n<root>\n
//   <key attributes><![CDATA[value]]></key>\n      one line per key with a non-empty value
//   </root>
//
// Values are stored as they are, or Base64-encoded (base64Values). A key with an empty
// value is not written, so setting a key to "" drops it at the next save. Attributes read
// from the file are written back with it. Save writes the file atomically. A key may be
// called "root" like the file's element: only a "</root>" outside every key ends the file.
//
// Not locked: the owner serialises access (ConfigurationImp holds its own mutex).

#include "foundation/qv_map.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {

class QvFile;

class FileMap : public QvStringMap {
public:
    FileMap();
    virtual ~FileMap();
    FileMap(FileMap const&) = default;
    FileMap& operator=(FileMap const&) = default;

    // Init's result (a success) when the file was damaged, set aside and started afresh.
    static constexpr QVRESULT kDamaged = 0x00000002u;

    // Stores path and flag, then reads the file: 0 when read whole (an empty file is an
    // empty map). A missing file is created empty (0, or QV_E_FAIL when it cannot be) and
    // the map is left as it was. A file that does not read whole (no declaration and
    // "root", a token that is not XML, no "</root>") is damaged: it is kept aside as
    // "<name>.damaged", an empty file takes its place, the map is empty, and the result is
    // kDamaged (traced; QV_E_FAIL when the empty file cannot be made).
    QVRESULT Init(QvString path, bool base64Values);

    // Writes the whole map to the path, atomically: 0, or QV_E_FAIL when the file could not
    // be written (the previous file then stays). Keys that are not XML names (a variable
    // name a server sent, say) cannot be written readably: they are skipped and traced.
    QVRESULT Save();

    // Hands the whole map to the background writer (background_file_writes.h) and returns at
    // once: for a rewrite on a path that must not wait for the disk. A later Init of the path
    // reads what was handed over; a write that fails is traced there and the previous file stays.
    void SaveInBackground();

    // The file's text as Save writes it.
    QvString ToText() const;

    // Writes all `length` bytes, repeating short writes; QV_E_FAIL when a write makes no
    // progress (a full disk), else 0.
    static QVRESULT WriteBufferToFile(QvFile& file, char const* buffer, int length);

    // True for the names this format can carry: an ASCII letter or "_", then letters,
    // digits, "_", "-", "." or ":".
    static bool IsXmlName(QvString const& name);

    QvString const& GetPath() const { return path; }
    bool IsBase64() const { return base64Values; }
    QvMap<QvString, QvStringMap> const& GetAttributes() const { return attributes; }

protected:
    // Reads the file's text into the map; false when it does not read whole.
    bool ReadText(QvString const& text);

    QvMap<QvString, QvStringMap> attributes;  // per key read from the file
    QvString path;
    bool base64Values = false;
};

}  // namespace QV
