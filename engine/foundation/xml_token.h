#pragma once
// XmlToken: one token of the XML tokenizer (start tag, end tag, empty-element tag,
// comment, declaration, end of input, or unknown input). A plain value: copy it with
// operator= to keep it past the tokenizer's next call. One thread at a time.

#include <cstdint>

#include "foundation/qv_map.h"
#include "foundation/qv_string.h"

namespace QV {

class XmlToken {
public:
    // What callers test.
    enum XmlTokenTypes : int32_t {
        kEndOfInput = 0,
        kStartElement = 1,    // `text` holds the character data that follows the tag
        kEndElement = 2,      // `name` holds every non-blank character between "</" and ">"
        kEmptyElement = 3,    // closed by "/>"
        kComment = 4,         // `text` holds the content between "<!--" and "-->"
        kDeclaration = 5,     // "<?...?>"; `text` holds the content between the question marks
        kUnknown = 6,         // input the tokenizer could not read; it stays where it was
    };

    // How the reading routines left the tokenizer; a diagnostic, never read back.
    enum _XmlTokenTypes : int32_t {
        kStateEndOfInput = 0,
        kStateReading = 1,
        kStateStartClosed = 2,               // ">" right after the name
        kStateEndTag = 4,
        kStateEmptyClosed = 5,               // "/>"
        kStateAttributes = 6,                // attributes follow
        kStateStartClosedAfterAttributes = 7,
        kStateComment = 10,
        kStateTextEndedAtTag = 13,
        kStateDeclaration = 14,
        kStateUnknown = 15,
    };

    // Why a token ended; a diagnostic, never read back.
    enum XmlTokenizerErrors : int32_t {
        kErrorEndOfInput = 0,
        kErrorEndInAttributeValue = 1,
        kErrorNoTagStart = 2,          // a byte other than "<" where a tag must begin
        kErrorBadNameStart = 3,        // "<" not followed by a letter, "_", "/", "!" or "?"
        kErrorSlashWithoutClose = 4,   // "/" after the name not followed by ">"
        kErrorBadAttributeName = 6,    // ">" or "<" inside an attribute name
        kErrorUnquotedValue = 7,
        kErrorBlankInAttributeName = 8,
        kErrorBadAttributeValue = 10,  // "<" in a value, or an entity cut by the closing quote
        kErrorDeclarationNotClosed = 13,
        kErrorAttributesClosed = 16,   // no error: the attribute list ended normally
        kErrorNone = 17,               // the value after clear()
    };

    XmlToken() { clear(); }
    XmlToken(XmlToken const& other) = default;
    XmlToken& operator=(XmlToken const& other) {
        if (this != &other) {
            Copy(other);
        }
        return *this;
    }
    void Copy(XmlToken const& other) {
        name = other.name;
        text = other.text;
        attributes = other.attributes;
        type = other.type;
        error = other.error;
        offset = other.offset;
        state = other.state;
    }

    // Empties name, text and attributes; offset 0, unknown type and state, no error.
    void clear() {
        name.Empty();
        text.Empty();
        if (!attributes.IsEmpty()) {  // clearing walks every bucket
            attributes.Clear();
        }
        type = kUnknown;
        error = kErrorNone;
        offset = 0;
        state = kStateUnknown;
    }

    bool IsEOF() const { return type == kEndOfInput; }
    bool IsUnknown() const { return type == kUnknown; }
    // End of input or unknown: a reading loop stops here.
    bool IsInvalid() const { return IsEOF() || IsUnknown(); }

    void setTokenError(_XmlTokenTypes newState, XmlTokenizerErrors newError) {
        state = newState;
        error = newError;
    }
    void setTokenError(_XmlTokenTypes newState, XmlTokenTypes newType, XmlTokenizerErrors newError) {
        state = newState;
        type = newType;
        error = newError;
    }

    QvString name;
    QvString text;
    // Attribute name to value, entities decoded; a repeated name keeps the last value.
    QvStringMap attributes;
    XmlTokenTypes type;
    XmlTokenizerErrors error;
    // Stream position just after the "<" that began the tag; 0 for the end of input, an
    // unknown token, and a comment handed back by the text reader. SetNextToken and
    // GetFullToken go back to the tag through it.
    int32_t offset;
    _XmlTokenTypes state;
};

// The value of the token's attribute `name`; empty when the token has none.
inline QvString Attribute(XmlToken const& token, char const* name) {
    QvString const* value = token.attributes.Find(QvString(name));
    return value != nullptr ? *value : QvString();
}

}  // namespace QV
