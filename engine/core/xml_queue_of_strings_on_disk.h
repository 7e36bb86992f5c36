#pragma once
// QV::XmlQueueOfStringsOnDisk: an ordered list of texts with named attributes, kept in a
// small XML file ("nur.xml": the unsent login reports and the registration state):
//
//   <?xml version="1.0" encoding="utf-8"?>\n
//   <root name="escaped value" ...>\n               attributes in map order
//   <NurItem0><![CDATA[text]]></NurItem0>\n          items in queue order, renumbered
//   </root>
//
// The items are the array's elements. Save writes the file atomically. Not locked: the
// owner guards it with its own locks.

#include "foundation/qv_array.h"
#include "foundation/qv_map.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {

class QvFile;

class XmlQueueOfStringsOnDisk : public QvArray<QvString> {
public:
    XmlQueueOfStringsOnDisk();
    ~XmlQueueOfStringsOnDisk() override;

    // Stores the path and reads the file. A missing file is created empty (0, or
    // QV_E_FAIL when it cannot be); an empty file is an empty queue. A file that does not
    // read whole (no declaration and "root", a token that is not XML, no "</root>") is kept
    // aside as "<name>.damaged" (traced), an empty file takes its place and the queue and
    // its attributes start empty: 0 (QV_E_FAIL when the empty file cannot be made).
    QVRESULT Init(QvString path);
    // Writes the queue and the attributes: 0, or QV_E_FAIL when the file could not be
    // written (the previous file then stays; the queue in memory is unchanged).
    QVRESULT Save();
    // Hands the file's text to the background writer (background_file_writes.h) and returns
    // at once; a later Init of the path reads it. A write that fails is traced there and the
    // previous file stays; so does it when the text cannot be made (traced here).
    void SaveInBackground();
    // The file's text as Save writes it; false (text unspecified) when memory for it could not
    // be had, so that no file ever loses an item silently.
    bool ToText(QvString& text) const;

    // An absent attribute reads as "" and is added with that value.
    QvString GetAttribute(QvString name);
    void AddAttributes(QvString name, QvString value);
    int GetAttributesCount() const { return static_cast<int>(attributes.Size()); }

    // "&" "<" ">" and the double quote as entities, in place.
    static void EscapeXML(QvString& text);
    // Writes all bytes; QV_E_FAIL when a write makes no progress.
    static QVRESULT WriteBufferToFile(QvFile& file, char const* buffer, int length);

private:
    // Reads the file's text into the queue and attributes; false when it does not read whole.
    bool ReadText(QvString const& text);

    QvString path;
    QvStringMap attributes;
};

}  // namespace QV
