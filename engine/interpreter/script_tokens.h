#pragma once
// ScriptTokens: the tokens of one script function, read once from its text and kept for every
// run of it. A loop pass, a repeated CALL or a skipped block walks this list instead of reading
// the text again, and a command hands its handler a reference into the list instead of a copy.
//
// The list is what the XML tokenizer reads from the start of the text up to and including the
// first end of input or unknown token. Reading the text again from any tag gives the tokens
// that follow that tag here, because the tokenizer's reading from a tag depends only on the
// bytes from its "<" on; so moving the cursor to a tag's place in this list is the same as
// seeking the tokenizer back to it.
//
// Immutable once built; shared read-only (std::shared_ptr<const ScriptTokens>) between the
// interpreter's cache and the running functions. Any thread may read it.

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {

class VUdOdaInterpreter;
class funcContext;
struct ScriptToken;

// What the interpreter distinguishes among the tokenizer's token types.
enum class ScriptTokenKind { EndOfText, StartTag, EndTag, EmptyElement, Comment, Declaration, Unknown };

using ScriptCommandHandler = QVRESULT (VUdOdaInterpreter::*)(const ScriptToken&, funcContext&);

struct ScriptToken {
    ScriptTokenKind kind = ScriptTokenKind::EndOfText;
    QvString name;
    // Attribute name and value (entities decoded; a repeated name keeps the last value), in the
    // order the tokenizer's attribute map walks them, which is the order trace lines show.
    std::vector<std::pair<QvString, QvString>> attributes;
    // The command's handler, looked up when the text was read; null for a name that is no
    // command (the run reports it when it reaches the element).
    ScriptCommandHandler handler = nullptr;
    // Place of this token in its list.
    uint32_t index = 0;
    // The tokenizer's offset of a tag (just after its "<"); 0 for other tokens.
    int32_t offset = 0;

    // The value of attribute `name` as written, or null when the tag lacks it.
    const QvString* Find(std::string_view name) const
    {
        for (const auto& attribute : attributes) {
            if (attribute.first.View() == name) {
                return &attribute.second;
            }
        }
        return nullptr;
    }
};

class ScriptTokens {
public:
    // Reads `text` to its end; `findCommand` gives each tag's handler.
    ScriptTokens(const QvString& text, ScriptCommandHandler (*findCommand)(const QvString&));
    ScriptTokens(const ScriptTokens&) = delete;
    ScriptTokens& operator=(const ScriptTokens&) = delete;

    // Never 0: the last token is the end of input or an unknown token, which a reader past the
    // end keeps getting, as it would from the tokenizer.
    uint32_t Size() const { return static_cast<uint32_t>(tokens_.size()); }
    const ScriptToken& At(uint32_t index) const
    {
        return tokens_[index < tokens_.size() ? index : tokens_.size() - 1];
    }
    // True when `token` is an element of this list (a start or empty-element tag can be
    // returned to).
    bool Holds(const ScriptToken& token) const
    {
        return token.index < tokens_.size() && &tokens_[token.index] == &token;
    }

private:
    std::vector<ScriptToken> tokens_;
};

}  // namespace QV
