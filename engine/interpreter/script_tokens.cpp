#include "interpreter/script_tokens.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/xml_tokenizer.h"

namespace QV {

// Writes a list's names, values and attributes into its storage.
class ScriptTokenBuilder {
public:
    // `textSize`: the text's length, which bounds the bytes its names and values take (each,
    // with its NUL, comes from at least as many bytes of the text: a name and its "<", "=" or
    // "</ >", a value, decoded no longer than written, and its quote).
    ScriptTokenBuilder(ScriptTokenStorage& storage, size_t textSize) : storage_(storage)
    {
        storage_.tokens_.clear();
        storage_.attributes_.clear();
        storage_.overflow_.clear();
        storage_.bytesUsed_ = 0;
        const size_t needed = textSize + 1;
        if (storage_.bytesCapacity_ < needed) {
            storage_.bytes_.reset();
            storage_.bytes_ = std::make_unique_for_overwrite<char[]>(needed);
            storage_.bytesCapacity_ = needed;
        }
    }

    // A copy of `bytes`, with a NUL after it, held by the list.
    ScriptText Store(std::string_view bytes)
    {
        if (bytes.empty()) {
            return ScriptText();
        }
        const size_t size = bytes.size() + 1;
        char* at;
        if (storage_.bytesCapacity_ - storage_.bytesUsed_ >= size) {
            at = storage_.bytes_.get() + storage_.bytesUsed_;
            storage_.bytesUsed_ += size;
        } else {
            at = storage_.overflow_.emplace_back(std::make_unique_for_overwrite<char[]>(size)).get();
        }
        std::memcpy(at, bytes.data(), bytes.size());
        at[bytes.size()] = 0;
        return ScriptText{at, static_cast<uint32_t>(bytes.size())};
    }

    void AddAttribute(ScriptText name, std::string_view value)
    {
        ScriptAttribute& attribute = storage_.attributes_.emplace_back();
        attribute.name = name;
        attribute.value.SetString(value.data(), static_cast<uint32_t>(value.size()));
    }

    // The attributes are appended token by token, so their places are known only once the
    // vector holding them stops growing.
    void PointTokensAtAttributes()
    {
        const ScriptAttribute* next = storage_.attributes_.data();
        for (ScriptToken& token : storage_.tokens_) {
            token.attributes = token.attributeCount != 0 ? next : nullptr;
            next += token.attributeCount;
        }
    }

    std::vector<ScriptToken>& Tokens() { return storage_.tokens_; }

private:
    ScriptTokenStorage& storage_;
};

// The reading of a script's text. It reads exactly as XmlTokenizer does (same tokens, same
// offsets, same decoding, the same place to stop; tests/engine/interpreter/script_tokens_check.h
// holds it to that in a unit test and the script_tokens_fuzz target), but over the text's
// bytes in place and straight into ScriptToken: no stream call per byte, no attribute map built
// and walked per tag, and the text after a start tag is skipped instead of stored, since no
// command reads it. Each routine below mirrors the tokenizer's routine of the same purpose.
namespace script_reading {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool EndsName(char c)
{
    return IsBlank(c) || c == '>' || c == '/' || c == '&';
}

// QvString::Hash of the bytes: the attribute map's bucket order depends on it.
uint32_t NameHash(std::string_view name)
{
    uint32_t h = 5381;
    for (const char c : name) {
        h = (h * 33u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return h;
}

constexpr uint32_t kAttributeBuckets = 101;  // the tokenizer's attribute map
constexpr size_t kMaxEntityBytes = 16;        // longer entities decode to nothing

// How a token's reading ended; the tokenizer's states that decide the token's kind.
enum class State { Reading, EndOfInput, StartClosed, EndTag, EmptyClosed, Attributes, Comment, Declaration, Unknown };

class Reader {
public:
    Reader(const char* data, uint32_t size, ScriptTokenBuilder& builder)
        : data_(data), size_(static_cast<int>(size > 0x7FFFFFFFu ? 0x7FFFFFFFu : size)), builder_(builder)
    {
        SetOffset(1);
        // A UTF-8 byte-order mark is not part of the text.
        if (static_cast<unsigned char>(current_) == 0xEF) {
            const char second = Next();
            const char third = second == static_cast<char>(0xBB) ? Next() : 0;
            SetOffset(third == static_cast<char>(0xBF) ? 4 : 1);
        }
    }

    // Reads the next token into `token` (kind, name, offset, attributes in the map's walk order).
    void Read(ScriptToken& token)
    {
        token_ = &token;
        count_ = 0;
        state_ = State::Reading;
        ReadElementName();
        while (state_ == State::Attributes) {
            ReadAttribute();
        }
        switch (state_) {
        case State::EndOfInput:
            token.kind = ScriptTokenKind::EndOfText;
            token.offset = 0;
            break;
        case State::StartClosed:
            token.kind = ScriptTokenKind::StartTag;
            AttributesTo(token);
            SkipData();
            break;
        case State::EndTag: token.kind = ScriptTokenKind::EndTag; break;
        case State::EmptyClosed:
            token.kind = ScriptTokenKind::EmptyElement;
            AttributesTo(token);
            break;
        case State::Comment: token.kind = ScriptTokenKind::Comment; break;
        case State::Declaration: token.kind = ScriptTokenKind::Declaration; break;
        case State::Reading:
        case State::Attributes:
        case State::Unknown:
            token.kind = ScriptTokenKind::Unknown;
            token.offset = 0;
            break;
        }
    }

private:
    char Next()
    {
        const char c = pos_ < size_ ? data_[pos_++] : 0;
        current_ = c;
        return c;
    }
    int Peek() const { return pos_ < size_ ? static_cast<signed char>(data_[pos_]) : 0; }
    void SetOffset(int offset)
    {
        if (offset >= 1) {
            pos_ = offset - 1;
            Next();
        } else {
            pos_ = 0;
            current_ = static_cast<char>(Peek());
        }
    }
    void Unget() { SetOffset(pos_ - 1 < 0 ? 0 : pos_ - 1); }
    char SkipBlanksAndNext()
    {
        char c;
        do {
            c = Next();
        } while (IsBlank(c));
        return c;
    }
    char NextNonBlank()
    {
        const char c = Next();
        return IsBlank(c) ? SkipBlanksAndNext() : c;
    }
    void Fail(State state) { state_ = state; }

    void ReadElementName()
    {
        char c = current_;
        if (IsBlank(c)) {
            c = SkipBlanksAndNext();
        }
        if (c == 0) {
            return Fail(State::EndOfInput);
        }
        if (c == '>') {  // the ">" that closed the previous tag
            c = NextNonBlank();
            if (c == 0) {
                return Fail(State::EndOfInput);
            }
        }
        if (c == '!') {  // a comment whose "<" the text skipper handed back
            return ReadComment();
        }
        if (c != '<') {
            return Fail(State::Unknown);
        }
        token_->offset = pos_;
        c = Next();
        if (c == '/') {
            name_.clear();
            for (;;) {
                c = Next();
                if (c == 0) {
                    return Fail(State::EndOfInput);
                }
                if (c == '>') {
                    token_->name = builder_.Store(name_);
                    state_ = State::EndTag;
                    return;
                }
                if (!IsBlank(c)) {
                    name_ += c;
                }
            }
        }
        if (c == '!') {
            return ReadComment();
        }
        if (c == '?') {
            return ReadDeclaration();
        }
        if (!IsNameStart(c)) {
            return Fail(State::Unknown);
        }
        const int nameStart = pos_ - 1;
        while (!EndsName(c)) {
            if (c == 0) {
                return Fail(State::EndOfInput);
            }
            c = Next();
        }
        token_->name = builder_.Store(std::string_view(data_ + nameStart, static_cast<size_t>(pos_ - 1 - nameStart)));
        if (IsBlank(c)) {
            c = SkipBlanksAndNext();
        }
        if (c == '/') {
            c = Next();
            state_ = c == '>' ? State::EmptyClosed : c == 0 ? State::EndOfInput : State::Unknown;
            return;
        }
        if (c == '>') {
            state_ = State::StartClosed;
            return;
        }
        state_ = State::Attributes;  // `c` stays current for the attribute reader
    }

    void ReadAttribute()
    {
        char c = current_;
        if (IsBlank(c)) {
            c = SkipBlanksAndNext();
        }
        if (c == '>') {
            state_ = State::StartClosed;
            return;
        }
        if (c == '/') {
            c = Next();
            if (c == '>') {
                state_ = State::EmptyClosed;
                return;
            }
            // Otherwise the "/" is dropped and `c` begins a name.
        }
        // The name's bytes are read as written, so it is a range of the text.
        const int nameAt = pos_ - 1;
        int nameEnd = 0;
        for (;;) {
            if (c == '=') {
                nameEnd = pos_ - 1;
                break;
            }
            if (c == 0) {
                return Fail(State::EndOfInput);
            }
            if (c == '>' || c == '<') {
                return Fail(State::Unknown);
            }
            if (IsBlank(c)) {
                nameEnd = pos_ - 1;
                c = SkipBlanksAndNext();
                if (c == '=') {
                    break;
                }
                return Fail(c == 0 ? State::EndOfInput : State::Unknown);
            }
            c = Next();
        }
        const char quote = SkipBlanksAndNext();
        if (quote != '"' && quote != '\'') {
            return Fail(quote == 0 ? State::EndOfInput : State::Unknown);
        }
        // A value without entities is a range of the text too; one with them is decoded.
        const int valueAt = pos_;
        bool decoded = false;
        for (;;) {
            const int runStart = pos_;
            while (pos_ < size_) {
                const char b = data_[pos_];
                if (b == quote || b == '<' || b == '&' || b == 0) {
                    break;
                }
                ++pos_;
            }
            if (decoded) {
                value_.append(data_ + runStart, static_cast<size_t>(pos_ - runStart));
            }
            c = Next();
            if (c == 0 || c == '<') {
                return Fail(State::Unknown);
            }
            if (c == quote) {
                break;
            }
            // c == '&'
            if (!decoded) {
                value_.assign(data_ + valueAt, static_cast<size_t>(pos_ - 1 - valueAt));
                decoded = true;
            }
            entity_.assign(1, '&');
            for (;;) {
                c = Next();
                if (c == 0 || c == quote) {
                    return Fail(State::Unknown);
                }
                if (c == ';') {
                    break;
                }
                if (entity_.size() <= kMaxEntityBytes) {
                    entity_ += c;
                }
            }
            if (entity_.size() <= kMaxEntityBytes) {
                entity_ += ';';
                XmlTokenizer::xmlEscape(entity_, value_);
            }
        }
        // A decoded value is stored in the list at once (the next attribute reuses value_); a
        // plain one stays a range of the text until the tag is complete.
        const PendingValue value = decoded ? PendingValue{std::string_view(), builder_.Store(value_)}
                                           : PendingValue{std::string_view(data_ + valueAt, static_cast<size_t>(pos_ - 1 - valueAt)), ScriptText()};
        AddAttribute(std::string_view(data_ + nameAt, static_cast<size_t>(nameEnd - nameAt)), value);
        Next();  // the byte after the closing quote becomes current
        state_ = State::Attributes;
    }

    // A repeated name replaces the earlier value in its place; a new one goes after the names
    // of its bucket, as the map walks them. Gathered here and handed to the token whole at the
    // end of the tag (AttributesTo).
    struct PendingValue {
        std::string_view text;  // a plain value: a range of the text
        ScriptText stored;      // a decoded value: already in the list
    };

    void AddAttribute(std::string_view name, const PendingValue& value)
    {
        for (size_t i = 0; i < count_; ++i) {
            if (SameScriptName(pending_[i].name, name)) {
                pending_[i].value = value;
                return;
            }
        }
        const uint32_t bucket = NameHash(name) % kAttributeBuckets;
        if (count_ == pending_.size()) {
            pending_.emplace_back();
        }
        size_t at = count_++;
        for (; at > 0 && pending_[at - 1].bucket > bucket; --at) {
            std::swap(pending_[at], pending_[at - 1]);
        }
        pending_[at].bucket = bucket;
        pending_[at].name = name;
        pending_[at].value = value;
    }

    void AttributesTo(ScriptToken& token)
    {
        if (count_ == 0) {
            return;
        }
        for (size_t i = 0; i < count_; ++i) {
            const PendingValue& value = pending_[i].value;
            builder_.AddAttribute(builder_.Store(pending_[i].name), value.stored.size != 0 ? value.stored.View() : value.text);
        }
        token.attributeCount = static_cast<uint32_t>(count_);
        count_ = 0;
    }

    // The text after a start tag: read past, up to the next tag or comment (CDATA sections
    // joined in), exactly as far as the tokenizer reads it.
    void SkipData()
    {
        char c = Next();
        if (c == 0) {
            return;
        }
        if (IsBlank(c)) {
            c = SkipBlanksAndNext();
        }
        for (;;) {
            if (c == 0) {
                return;
            }
            if (c != '<') {
                while (pos_ < size_ && data_[pos_] != '<' && data_[pos_] != 0) {
                    ++pos_;
                }
                c = Next();
                continue;
            }
            c = Next();
            if (c == 0) {
                return;
            }
            if (c != '!') {
                Unget();  // a tag: its "<" is read next
                return;
            }
            // "<!": a comment ends the text, a CDATA section joins it, anything else runs to
            // the end of the text.
            std::string& gathered = value_;
            gathered.assign(1, '!');
            for (;;) {
                c = Next();
                if (c == 0) {
                    return;
                }
                gathered += c;
                if (gathered.size() == 3 && gathered == "!--") {
                    Unget();
                    Unget();
                    return;
                }
                const size_t n = gathered.size();
                const bool cdata = gathered.compare(0, n < 8 ? n : 8, "![CDATA[", n < 8 ? n : 8) == 0;
                const bool comment = gathered.compare(0, n < 3 ? n : 3, "!--", n < 3 ? n : 3) == 0;
                if (!cdata && !comment) {
                    while (Next() != 0) {
                    }
                    return;
                }
                if (c == '>' && n >= 11 && cdata && gathered.compare(n - 3, 3, "]]>") == 0) {
                    break;
                }
            }
            c = Next();
        }
    }

    void ReadComment()
    {
        if (current_ != '!') {
            return;  // stays Reading: unknown
        }
        size_t count = 1;  // "!" read
        char before = 0;
        char last = '!';
        for (;;) {
            const char c = Next();
            if (c == 0) {
                return Fail(State::EndOfInput);
            }
            ++count;
            if (count == 3 && !(last == '-' && c == '-')) {
                // Not a comment ("<!DOCTYPE", "<![CDATA[" at tag level): it never closes.
                while (Next() != 0) {
                }
                return Fail(State::EndOfInput);
            }
            if (c == '>' && count >= 6 && before == '-' && last == '-') {
                state_ = State::Comment;
                return;
            }
            before = last;
            last = c;
        }
    }

    void ReadDeclaration()
    {
        for (;;) {
            const char c = Next();
            if (c == 0) {
                return Fail(State::EndOfInput);
            }
            if (c == '>') {
                return Fail(State::Unknown);
            }
            if (c == '?') {
                Next();
                state_ = State::Declaration;
                return;
            }
        }
    }

    const char* data_;
    int size_;
    ScriptTokenBuilder& builder_;
    int pos_ = 0;
    char current_ = 0;  // the byte most recently read
    State state_ = State::Reading;
    ScriptToken* token_ = nullptr;
    // The current tag's attributes in the map's walk order: the first count_ entries (the rest
    // keep their storage for the next tag).
    struct PendingAttribute {
        uint32_t bucket = 0;
        std::string_view name;  // into the text
        PendingValue value;
    };
    std::vector<PendingAttribute> pending_;
    size_t count_ = 0;
    std::string name_;
    std::string value_;
    std::string entity_;
};

}  // namespace script_reading

ScriptTokens::ScriptTokens(const QvString& text, ScriptCommandHandler (*findCommand)(const QvString&),
                           ScriptTokenStorage storage)
    : storage_(std::move(storage))
{
    const std::string_view bytes = text.View();
    ScriptTokenBuilder builder(storage_, bytes.size());
    std::vector<ScriptToken>& tokens = builder.Tokens();
    // At most one token per "<", and the end.
    const size_t tags = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '<'));
    tokens.reserve(tags + 1);
    script_reading::Reader reader(bytes.data(), static_cast<uint32_t>(bytes.size()), builder);
    // A script uses a few commands many times: each name is looked up once per list.
    struct Looked {
        std::string_view name;
        ScriptCommandHandler handler;
    };
    std::vector<Looked> looked;
    for (;;) {
        ScriptToken& token = tokens.emplace_back();
        token.index = static_cast<uint32_t>(tokens.size() - 1);
        reader.Read(token);
        if (token.kind == ScriptTokenKind::StartTag || token.kind == ScriptTokenKind::EmptyElement) {
            const std::string_view name = token.name.View();
            auto seen = std::find_if(looked.begin(), looked.end(), [name](const Looked& entry) { return SameScriptName(entry.name, name); });
            if (seen == looked.end()) {
                looked.push_back(Looked{name, findCommand(token.name.ToString())});
                seen = looked.end() - 1;
            }
            token.handler = seen->handler;
        } else if (token.kind == ScriptTokenKind::EndOfText || token.kind == ScriptTokenKind::Unknown) {
            break;
        }
    }
    builder.PointTokensAtAttributes();
}

}  // namespace QV
