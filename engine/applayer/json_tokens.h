#pragma once
// JsonTokens: a flat token array of a JSON text (jsmn), for the operator-message and
// account-status replies. Room for 256 tokens, doubled once when jsmn runs out; running out
// again fails. A text that is invalid or cut short is not refused: the tokens jsmn produced
// before it stopped are kept (and only those are ever walked), so a reply is read as far as it
// is readable. An object or array cut short ends with the text; a string or primitive cut short is dropped
// with everything after it.
//
// Threads: a value type; one object is used by one thread at a time.

#include <string>
#include <string_view>
#include <vector>

namespace TamselAppLayer {

class JsonTokens {
public:
    static constexpr unsigned kInitialTokens = 256;

    enum Type { Undefined = 0, Object = 1, Array = 2, String = 3, Primitive = 4 };
    // One token as jsmn makes it: kind, byte range in the text, number of children.
    struct Token {
        Type type;
        int start;
        int end;
        int size;
    };

    // False only when the text needs more than twice the initial room.
    bool Parse(std::string_view json);

    int Count() const { return static_cast<int>(tokens_.size()); }
    Token const& operator[](int index) const { return tokens_[static_cast<size_t>(index)]; }
    bool IsString(int index) const { return index >= 0 && index < Count() && tokens_[static_cast<size_t>(index)].type == String; }
    bool IsObject(int index) const { return index >= 0 && index < Count() && tokens_[static_cast<size_t>(index)].type == Object; }
    // The raw text of a token (between the quotes for a string); empty for a bad index.
    std::string_view Raw(int index) const;
    // A string token's text with its JSON escapes decoded (\" \\ \/ \b \f \n \r \t \uXXXX as
    // UTF-8); empty for any other token.
    std::string Text(int index) const;

private:
    std::string_view json_;
    std::vector<Token> tokens_;
};

}  // namespace TamselAppLayer
