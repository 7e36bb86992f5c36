#include "interpreter/script_tokens.h"

#include <algorithm>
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
    // At most one token per "<", and the end.
    const char* const begin = static_cast<const char*>(text);
    tokens_.reserve(static_cast<size_t>(std::count(begin, begin + text.GetLength(), '<')) + 1);
    QvIStringStream stream(&text);
    XmlTokenizer tokenizer;
    tokenizer.Parse(&stream);
    std::vector<std::pair<uint32_t, uint32_t>> order;  // (bucket, place read) per attribute
    for (;;) {
        const XmlToken& read = *tokenizer.GetNextToken();
        ScriptToken token;
        token.kind = KindOfType(read.type);
        token.name = read.name;
        token.index = static_cast<uint32_t>(tokens_.size());
        token.offset = read.offset;
        if (token.kind == ScriptTokenKind::StartTag || token.kind == ScriptTokenKind::EmptyElement) {
            // The map's walk order: by bucket, and within a bucket as first read.
            const std::vector<QvString>& names = tokenizer.AttributeNames();
            order.clear();
            for (uint32_t i = 0; i < names.size(); ++i) {
                order.emplace_back(QvString::Hash(names[i]) % read.attributes.GetBucketCount(), i);
            }
            std::stable_sort(order.begin(), order.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            token.attributes.reserve(order.size());
            for (const auto& [bucket, i] : order) {
                const QvString* value = read.attributes.Find(names[i]);
                token.attributes.emplace_back(names[i], value != nullptr ? *value : QvString());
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
