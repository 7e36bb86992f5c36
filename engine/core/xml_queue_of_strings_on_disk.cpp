#include "core/xml_queue_of_strings_on_disk.h"

#include <string>

#include "core/file_map.h"
#include "foundation/atomic_file.h"
#include "foundation/background_file_writes.h"
#include "foundation/damaged_file.h"
#include "foundation/linux_file.h"
#include "foundation/whole_file_read.h"
#include "foundation/qv_istream.h"
#include "foundation/tracer.h"
#include "foundation/xml_tokenizer.h"

namespace QV {

XmlQueueOfStringsOnDisk::XmlQueueOfStringsOnDisk() = default;
XmlQueueOfStringsOnDisk::~XmlQueueOfStringsOnDisk() = default;

void XmlQueueOfStringsOnDisk::EscapeXML(QvString& text) {
    text.Replace("&", "&amp;");
    text.Replace("<", "&lt;");
    text.Replace(">", "&gt;");
    text.Replace("\"", "&quot;");
}

QVRESULT XmlQueueOfStringsOnDisk::WriteBufferToFile(QvFile& file, char const* buffer, int length) {
    return FileMap::WriteBufferToFile(file, buffer, length);
}

QvString XmlQueueOfStringsOnDisk::GetAttribute(QvString name) { return attributes[name]; }

void XmlQueueOfStringsOnDisk::AddAttributes(QvString name, QvString value) { attributes.SetAt(name, value); }

QVRESULT XmlQueueOfStringsOnDisk::Init(QvString filePath) {
    path = filePath;
    QvString text;
    if (ReadCurrentFileText(path, text) == CurrentFileText::Missing) {
        Clear();
        attributes.Clear();
        LinuxFile file;
        bool const created = file.Open(path, QvFile::kModeCreate, false);
        file.Close();
        return created ? 0 : QV_E_FAIL;
    }
    attributes.Clear();
    Clear();

    if (text.View().find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return 0;  // a file made empty (as a missing one is): an empty queue
    }
    if (!ReadText(text)) {
        // What it lost cannot be told from what is left (the registration number, say): keep it
        // aside and start afresh, so the next save is not taken for the damaged file.
        Clear();
        attributes.Clear();
        return StartDamagedFileAfresh(std::string(path.View()), "NUR") ? 0 : QV_E_FAIL;
    }
    return 0;
}

bool XmlQueueOfStringsOnDisk::ReadText(QvString const& text) {
    QvIStringStream stream(&text);
    XmlTokenizer tokenizer;
    if (static_cast<int32_t>(tokenizer.Parse(&stream)) < 0 ||
        tokenizer.GetNextToken()->type != XmlToken::kDeclaration) {
        return false;
    }
    XmlToken const* root = tokenizer.GetNextToken();
    if (root->type != XmlToken::kStartElement || root->name != "root") {
        return false;
    }
    attributes = root->attributes;
    for (;;) {
        XmlToken const& token = *tokenizer.GetNextToken();
        if (token.IsEOF() || token.IsUnknown()) {
            return false;  // cut off before </root>, or not XML
        }
        if (token.type == XmlToken::kEndElement && token.name == "root") {
            return true;
        }
        if (token.type == XmlToken::kStartElement) {
            Append(token.text);
        }
    }
}

bool XmlQueueOfStringsOnDisk::ToText(QvString& text) const {
    // QvString writes that cannot get memory leave the string as it was: every piece is checked
    // by the length it adds.
    auto append = [&text](QvString const& piece) {
        uint32_t const before = text.GetLength();
        text += piece;
        return text.GetLength() == before + piece.GetLength();
    };
    text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root ";
    bool ok = text.GetLength() != 0;
    QvMapPosition position = attributes.GetStartPosition();
    QvString name;
    QvString value;
    while (ok && attributes.GetNext(position, name, value)) {
        EscapeXML(value);
        ok = append(name) && append("=\"") && append(value) && append("\" ");
    }
    ok = ok && append(">\n");
    for (int i = 0; ok && i < Size(); ++i) {
        // A CDATA section cannot hold "]]>": split the section there; the reader joins the
        // sections of one element again.
        QvString item = (*this)[i];
        item.Replace("]]>", "]]]]><![CDATA[>");
        QvString line;
        ok = line.Format("<NurItem%d><![CDATA[%s]]></NurItem%d>\n", i, static_cast<char const*>(item), i) &&
             append(line);
    }
    return ok && append("</root>");
}

QVRESULT XmlQueueOfStringsOnDisk::Save() {
    QvString text;
    if (!ToText(text)) {
        QV_TRACE(QV_E_FAIL, "NUR", kTraceError, "XmlQueueOfStringsOnDisk::Save cannot make the text of %s",
                 static_cast<char const*>(path));
        return QV_E_FAIL;
    }
    QVRESULT const written = WriteFileAtomically(path, text.View().data(), text.GetLength());
    if (written != QV_OK) {
        QV_TRACE(written, "NUR", kTraceError, "XmlQueueOfStringsOnDisk::Save failed to write %s",
                 static_cast<char const*>(path));
        return QV_E_FAIL;
    }
    return 0;
}

void XmlQueueOfStringsOnDisk::SaveInBackground() {
    QvString text;
    if (!ToText(text)) {
        QV_TRACE(QV_E_FAIL, "NUR", kTraceError, "XmlQueueOfStringsOnDisk::SaveInBackground cannot make the text of %s",
                 static_cast<char const*>(path));
        return;
    }
    WriteFileInBackground(std::string(path.View()), std::string(text.View()));
}

}  // namespace QV
