/*
 * Fills a name-to-version map by pulling tokens from an XML file stream, then answers lookups from
 * that map. Load does all the file work within one call, with the file, stream and tokenizer as
 * locals, while Get reads just the map and so gives empty text for names not loaded.
 */
#include "interpreter/caps.h"

#include "foundation/linux_file.h"
#include "foundation/qv_file.h"
#include "foundation/qv_istream.h"
#include "foundation/tracer.h"
#include "foundation/xml_tokenizer.h"

namespace QV {

namespace {

const char kCapsModule[] = "CAPS";

}  // namespace

QVRESULT Caps::Load()
{
    // Emptied before the file is opened, so a failed load leaves no entries from an earlier one.
    capabilities_.Clear();
    if (fileName_.GetLength() == 0) {
        fileName_ = _defaultDataFile;
    }
    QvString const path = dataPath_ + fileName_;

    LinuxFile file;
    if (!file.Open(path, QvFile::kModeRead, false)) {
        QV_TRACE(QV_E_FAIL, kCapsModule, kTraceError, "Error openning Caps file: %s",
                 static_cast<const char*>(path));
        return QV_E_FAIL;
    }
    QvIFileStream stream(&file);
    XmlTokenizer tokenizer;
    QVRESULT const parsed = tokenizer.Parse(&stream);
    if (Failed(parsed)) {
        QV_TRACE(parsed, kCapsModule, kTraceError, "Error parsing xml file: %s", static_cast<const char*>(path));
        file.Close();
        return parsed;
    }
    for (;;) {
        XmlToken const* token = tokenizer.GetNextToken();
        // The end of input and an unreadable part both stop here, and either way Load returns the
        // success code from Parse.
        if (token->IsInvalid()) {
            break;
        }
        // End tags carry no attributes and so name nothing.
        bool const isTag = token->type == XmlToken::kStartElement || token->type == XmlToken::kEmptyElement;
        if (isTag && token->name == "capability") {
            capabilities_.SetAt(Attribute(*token, "name"), Attribute(*token, "ver"));
        }
    }
    file.Close();
    return parsed;
}

QvString Caps::Get(const QvString& name) const
{
    QvString const* version = capabilities_.Find(name);
    return version != nullptr ? *version : QvString();
}

}  // namespace QV
