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
// interpreter's cache and the running functions. Any thread may read it. A list is three blocks
// of memory whatever its length (see ScriptTokenStorage): fixed-size token and attribute
// records, and the bytes of their names.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {

class VUdOdaInterpreter;
class funcContext;
struct ScriptToken;

// What the interpreter distinguishes among the tokenizer's token types.
enum class ScriptTokenKind : uint8_t { EndOfText, StartTag, EndTag, EmptyElement, Comment, Declaration, Unknown };

using ScriptCommandHandler = QVRESULT (VUdOdaInterpreter::*)(const ScriptToken&, funcContext&);

// A tag's or an attribute's name in a token list: `size` bytes at `data` followed by a NUL,
// held by the list that holds the token. Never null.
struct ScriptText {
    const char* data = "";
    uint32_t size = 0;

    std::string_view View() const { return {data, size}; }
    uint32_t GetLength() const { return size; }
    operator const char*() const { return data; }
    // A copy. Names hold no NUL (one ends a script's text), so the C string is the whole name.
    QvString ToString() const { return QvString(data); }
};

// Byte-wise equality for the short names of a script (commands, attributes): a loop beats a
// library call at these lengths.
inline bool SameScriptName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

struct ScriptAttribute {
    ScriptText name;
    // Entities decoded. A string, since commands take copies of values (a short one is held
    // in place, without memory of its own).
    QvString value;
};

struct ScriptToken {
    ScriptText name;
    // Attributes (a repeated name keeps the last value), in the order the tokenizer's attribute
    // map walks them, which is the order trace lines show.
    const ScriptAttribute* attributes = nullptr;
    // The command's handler, looked up when the text was read; null for a name that is no
    // command (the run reports it when it reaches the element).
    ScriptCommandHandler handler = nullptr;
    uint32_t attributeCount = 0;
    // Place of this token in its list.
    uint32_t index = 0;
    // The tokenizer's offset of a tag (just after its "<"); 0 for other tokens.
    int32_t offset = 0;
    ScriptTokenKind kind = ScriptTokenKind::EndOfText;

    std::span<const ScriptAttribute> Attributes() const { return {attributes, attributeCount}; }
    // The value of attribute `name` as written, or null when the tag lacks it.
    const QvString* Find(std::string_view name) const
    {
        for (uint32_t i = 0; i < attributeCount; ++i) {
            if (SameScriptName(attributes[i].name.View(), name)) {
                return &attributes[i].value;
            }
        }
        return nullptr;
    }
};

// The memory a token list is read into: its tokens, its attributes and the bytes of their
// names (each followed by a NUL). A list that is dropped hands it on to the next
// list read (ScriptTokens::TakeStorage), so reading a new text reuses pages already in use
// instead of asking the allocator for fresh ones, which it may have handed back to the system.
class ScriptTokenStorage {
public:
    // Bytes held, for bounding what is kept for reuse.
    size_t Capacity() const
    {
        return tokens_.capacity() * sizeof(ScriptToken) + attributes_.capacity() * sizeof(ScriptAttribute) +
               bytesCapacity_;
    }

private:
    friend class ScriptTokens;
    friend class ScriptTokenBuilder;

    std::vector<ScriptToken> tokens_;
    std::vector<ScriptAttribute> attributes_;
    // Names (and decoded values while a tag is read): `bytes_` first, then `overflow_` blocks
    // should a text ever need more than the first block's room (which it is sized never to need).
    std::unique_ptr<char[]> bytes_;
    size_t bytesCapacity_ = 0;
    size_t bytesUsed_ = 0;
    std::vector<std::unique_ptr<char[]>> overflow_;
};

class ScriptTokens {
public:
    // Reads `text` to its end; `findCommand` gives each tag's handler. `storage` is memory to
    // reuse (from a dropped list), or empty.
    ScriptTokens(const QvString& text, ScriptCommandHandler (*findCommand)(const QvString&),
                 ScriptTokenStorage storage = ScriptTokenStorage());
    ScriptTokens(const ScriptTokens&) = delete;
    ScriptTokens& operator=(const ScriptTokens&) = delete;

    // Never 0: the last token is the end of input or an unknown token, which a reader past the
    // end keeps getting, as it would from the tokenizer.
    uint32_t Size() const { return static_cast<uint32_t>(storage_.tokens_.size()); }
    const ScriptToken& At(uint32_t index) const
    {
        const auto& tokens = storage_.tokens_;
        return tokens[index < tokens.size() ? index : tokens.size() - 1];
    }
    // True when `token` is an element of this list (a start or empty-element tag can be
    // returned to).
    bool Holds(const ScriptToken& token) const
    {
        return token.index < storage_.tokens_.size() && &storage_.tokens_[token.index] == &token;
    }
    // Hands the list's memory on (the values' own memory is freed); the list may not be read
    // afterwards.
    ScriptTokenStorage TakeStorage()
    {
        storage_.attributes_.clear();
        return std::move(storage_);
    }

private:
    ScriptTokenStorage storage_;
};

}  // namespace QV
