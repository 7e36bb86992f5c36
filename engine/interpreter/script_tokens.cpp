#include "interpreter/script_tokens.h"

#include <cstring>

#include "foundation/qv_istream.h"
#include "foundation/xml_tokenizer.h"

namespace QV {

namespace {

ScriptTokenKind KindOfType(XmlToken::XmlTokenTypes type)
{
    switch (type) {
    case XmlToken::kEndOfInput: return ScriptTokenKind::EndOfText;
    case XmlToken::kStartElement: return ScriptTokenKind::StartTag;
    case XmlToken::kEndElement: return ScriptTokenKind::EndTag;
    case XmlToken::kEmptyElement: return ScriptTokenKind::EmptyElement;
    case XmlToken::kComment: return ScriptTokenKind::Comment;
    case XmlToken::kDeclaration: return ScriptTokenKind::Declaration;
    case XmlToken::kUnknown: return ScriptTokenKind::Unknown;
    }
    return ScriptTokenKind::Unknown;
}

}  // namespace

const QvString* ScriptToken::Find(const char* name) const
{
    for (const auto& attribute : attributes) {
        if (std::strcmp(static_cast<const char*>(attribute.first), name) == 0) {
            return &attribute.second;
        }
    }
    return nullptr;
}

ScriptTokens::ScriptTokens(const QvString& text, ScriptCommandHandler (*findCommand)(const QvString&))
{
    QvIStringStream stream(&text);
    XmlTokenizer tokenizer;
    tokenizer.Parse(&stream);
    for (;;) {
        const XmlToken& read = *tokenizer.GetNextToken();
        ScriptToken token;
        token.kind = KindOfType(read.type);
        token.name = read.name;
        token.index = static_cast<uint32_t>(tokens_.size());
        token.offset = read.offset;
        if (token.kind == ScriptTokenKind::StartTag || token.kind == ScriptTokenKind::EmptyElement) {
            token.attributes.reserve(read.attributes.Size());
            QvMapPosition position = read.attributes.GetStartPosition();
            QvString name;
            QvString value;
            while (read.attributes.GetNext(position, name, value)) {
                token.attributes.emplace_back(name, value);
            }
            token.handler = findCommand(token.name);
        }
        tokens_.push_back(std::move(token));
        if (read.IsInvalid()) {
            break;
        }
    }
}

}  // namespace QV
