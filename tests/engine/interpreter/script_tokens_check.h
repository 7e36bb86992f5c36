#pragma once
// The promise ScriptTokens rests on, checked against the tokenizer itself: from every tag of
// the list, the tokens that follow it in the list are the tokens the tokenizer reads after
// seeking back to that tag (as the interpreter used to do for every loop pass and skip).
// Returns "" when they agree, else what differs. Shared by the unit test and the fuzz target.

#include <algorithm>
#include <string>

#include "foundation/qv_istream.h"
#include "foundation/xml_tokenizer.h"
#include "interpreter/script_tokens.h"
#include "interpreter/vudoda_interpreter.h"

namespace QV::testing {

inline std::string CompareToken(const ScriptToken& listed, const XmlToken& read)
{
    const bool tag = read.type == XmlToken::kStartElement || read.type == XmlToken::kEmptyElement;
    std::string why;
    if (static_cast<int>(listed.kind) != static_cast<int>(read.type)) {
        why = "kind";
    } else if (read.IsInvalid()) {
        // The end of input and an unknown token are told apart by their kind alone; whatever
        // name a cut-off tag left in them is never read.
    } else if (listed.name.View() != read.name.View()) {
        why = "name";
    } else if (tag && listed.offset != read.offset) {
        why = "offset";
    } else if (tag) {
        size_t i = 0;
        QvMapPosition position = read.attributes.GetStartPosition();
        QvString name;
        QvString value;
        while (read.attributes.GetNext(position, name, value)) {
            if (i >= listed.attributeCount || listed.attributes[i].name.View() != name.View() ||
                listed.attributes[i].value.View() != value.View()) {
                return "attributes";
            }
            ++i;
        }
        if (i != listed.attributeCount) {
            why = "attribute count";
        }
    }
    return why;
}

// "" when the two lists hold the same tokens (kinds, names, offsets, attributes, handlers,
// places), else the first difference.
inline std::string CompareLists(const ScriptTokens& a, const ScriptTokens& b)
{
    if (a.Size() != b.Size()) {
        return "size";
    }
    for (uint32_t i = 0; i < a.Size(); ++i) {
        const ScriptToken& x = a.At(i);
        const ScriptToken& y = b.At(i);
        bool same = x.kind == y.kind && x.name.View() == y.name.View() && x.offset == y.offset &&
                    x.index == y.index && x.handler == y.handler && x.attributeCount == y.attributeCount;
        for (uint32_t k = 0; same && k < x.attributeCount; ++k) {
            same = x.attributes[k].name.View() == y.attributes[k].name.View() &&
                   x.attributes[k].value.View() == y.attributes[k].value.View();
        }
        if (!same) {
            return "token " + std::to_string(i);
        }
    }
    return "";
}

// `text` read into the memory of a list of `before` equals `text` read afresh.
inline std::string CheckReadIntoReusedMemory(const QvString& before, const QvString& text)
{
    ScriptTokens first(before, &VUdOdaInterpreter::FindCommand);
    const ScriptTokens reused(text, &VUdOdaInterpreter::FindCommand, first.TakeStorage());
    const ScriptTokens fresh(text, &VUdOdaInterpreter::FindCommand);
    return CompareLists(reused, fresh);
}

// Checks at most `maxTags` tags and `maxRun` tokens after each.
inline std::string CheckScriptTokens(const QvString& text, uint32_t maxTags = 64, uint32_t maxRun = 256)
{
    const ScriptTokens list(text, &VUdOdaInterpreter::FindCommand);
    QvIStringStream stream(&text);
    XmlTokenizer tokenizer;
    tokenizer.Parse(&stream);
    // The straight read.
    for (uint32_t i = 0; i < list.Size(); ++i) {
        const std::string why = CompareToken(list.At(i), *tokenizer.GetNextToken());
        if (!why.empty()) {
            return "token " + std::to_string(i) + ": " + why;
        }
    }
    const std::string past = CompareToken(list.At(list.Size()), *tokenizer.GetNextToken());
    if (!past.empty()) {
        return "past the end: " + past;
    }
    // Reads after seeking back to a tag.
    uint32_t tags = 0;
    for (uint32_t i = 0; i < list.Size() && tags < maxTags; ++i) {
        const ScriptToken& tag = list.At(i);
        if (tag.kind != ScriptTokenKind::StartTag && tag.kind != ScriptTokenKind::EmptyElement) {
            continue;
        }
        ++tags;
        XmlToken seek;
        seek.name = tag.name.ToString();
        seek.type = tag.kind == ScriptTokenKind::StartTag ? XmlToken::kStartElement : XmlToken::kEmptyElement;
        seek.offset = tag.offset;
        if (Failed(tokenizer.SetNextToken(seek))) {
            return "tag " + std::to_string(i) + ": no seek";
        }
        const uint32_t end = std::min(list.Size() + 1, i + maxRun);
        for (uint32_t j = i; j < end; ++j) {
            const std::string why = CompareToken(list.At(j), *tokenizer.GetNextToken());
            if (!why.empty()) {
                return "from tag " + std::to_string(i) + ", token " + std::to_string(j) + ": " + why;
            }
        }
    }
    return "";
}

}  // namespace QV::testing
