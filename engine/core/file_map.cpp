#include "core/file_map.h"

#include <string>

#include "foundation/atomic_file.h"
#include "foundation/background_file_writes.h"
#include "foundation/damaged_file.h"
#include "foundation/linux_file.h"
#include "foundation/qv_istream.h"
#include "foundation/string_conversion_util.h"
#include "foundation/tracer.h"
#include "foundation/whole_file_read.h"
#include "foundation/xml_tokenizer.h"

namespace QV {

namespace {

constexpr char kHeader[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n";
constexpr char kFooter[] = "</root>";

// A CDATA section cannot hold "]]>": split the section there. The reader joins the
// sections of one element, so the value reads back unchanged.
QvString CData(QvString value) {
    value.Replace("]]>", "]]]]><![CDATA[>");
    return QvString("<![CDATA[") + value + "]]>";
}

QvString EscapeAttribute(QvString value) {
    value.Replace("&", "&amp;");
    value.Replace("<", "&lt;");
    value.Replace(">", "&gt;");
    value.Replace("\"", "&quot;");
    value.Replace("'", "&apos;");
    return value;
}

}  // namespace

FileMap::FileMap() = default;
FileMap::~FileMap() = default;

bool FileMap::IsXmlName(QvString const& name) {
    std::string_view const n = name.View();
    if (n.empty()) {
        return false;
    }
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(n[0])) {
        return false;
    }
    for (char c : n) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != ':') {
            return false;
        }
    }
    return true;
}

QVRESULT FileMap::Init(QvString filePath, bool base64) {
    path = filePath;
    base64Values = base64;
    QvString text;
    CurrentFileText const read = ReadCurrentFileText(path, text);
    if (read == CurrentFileText::Missing) {
        LinuxFile file;
        bool const created = file.Open(path, QvFile::kModeCreate, false);
        file.Close();
        return created ? 0 : QV_E_FAIL;
    }
    Clear();
    attributes.Clear();
    if (read != CurrentFileText::Ok) {
        return QV_E_FAIL;
    }

    if (text.View().find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return 0;  // a file made empty (as a missing one is): an empty map
    }
    if (!ReadText(text)) {
        // Whatever it lost cannot be told from what is left: keep it aside for a look and
        // start from an empty file, so the next save is not taken for the damaged one.
        Clear();
        attributes.Clear();
        return StartDamagedFileAfresh(std::string(path.View()), "FMAP") ? kDamaged : QV_E_FAIL;
    }
    return 0;
}

bool FileMap::ReadText(QvString const& text) {
    QvIStringStream stream(&text);
    XmlTokenizer tokenizer;
    if (Failed(tokenizer.Parse(&stream)) || tokenizer.GetNextToken()->type != XmlToken::kDeclaration) {
        return false;
    }
    XmlToken const* root = tokenizer.GetNextToken();
    if (root->type != XmlToken::kStartElement || root->name != "root") {
        return false;
    }
    // A key may itself be called "root" (a variable a login script named so): its own end tag
    // closes the key, and only a "</root>" outside every key ends the file, so the keys written
    // after it are not lost. An empty openKey: no key is open.
    QvString openKey;
    for (;;) {
        XmlToken const& token = *tokenizer.GetNextToken();
        if (token.IsEOF() || token.IsUnknown()) {
            return false;  // cut off before </root>, or not XML
        }
        if (token.type == XmlToken::kEndElement) {
            if (openKey.GetLength() != 0 && token.name == openKey) {
                openKey = QvString();
            } else if (token.name == "root") {
                return true;
            }
            continue;
        }
        if (token.type != XmlToken::kStartElement) {
            continue;
        }
        openKey = token.name;
        SetAt(token.name, base64Values ? StringConversionUtil::Base64Decode(token.text) : token.text);
        attributes.SetAt(token.name, token.attributes);
    }
}

QvString FileMap::ToText() const {
    QvString text(kHeader);
    QvMapPosition position = GetStartPosition();
    QvString key;
    QvString value;
    while (GetNext(position, key, value)) {
        QvString const stored =
            base64Values ? StringConversionUtil::Base64Encode(value.View().data(), value.GetLength()) : value;
        if (stored.GetLength() == 0) {
            continue;
        }
        if (!IsXmlName(key)) {
            QV_TRACE(QV_E_INVALIDARG, "ENGC", kTraceWarning, "FileMap::Save skipped key %s: not an XML name",
                     static_cast<char const*>(key));
            continue;
        }
        QvString attributeText;
        if (QvStringMap const* keyAttributes = attributes.Find(key)) {
            QvMapPosition at = keyAttributes->GetStartPosition();
            QvString name;
            QvString attributeValue;
            while (keyAttributes->GetNext(at, name, attributeValue)) {
                if (IsXmlName(name)) {
                    attributeText += QvString(" ") + name + " = '" + EscapeAttribute(attributeValue) + "' ";
                }
            }
        }
        text += QvString("<") + key + " " + attributeText + ">" + CData(stored) + "</" + key + ">\n";
    }
    text += kFooter;
    return text;
}

QVRESULT FileMap::Save() {
    QvString const text = ToText();
    QVRESULT const written = WriteFileAtomically(path, text.View().data(), text.GetLength());
    if (written != QV_OK) {
        QV_TRACE(written, "ENGC", kTraceError, "FileMap::Save failed to write %s", static_cast<char const*>(path));
        return QV_E_FAIL;
    }
    return 0;
}

void FileMap::SaveInBackground() {
    QvString const text = ToText();
    WriteFileInBackground(std::string(path.View()), std::string(text.View()));
}

QVRESULT FileMap::WriteBufferToFile(QvFile& file, char const* buffer, int length) {
    int done = 0;
    while (done < length) {
        int const n = file.Write(buffer + done, length - done);
        if (n <= 0) {
            return QV_E_FAIL;
        }
        done += n;
    }
    return 0;
}

}  // namespace QV
