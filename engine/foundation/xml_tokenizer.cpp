/*
 * Turns a byte stream into XML tokens, one per GetNextToken call, with the last byte read
 * (current_) carried from call to call. readElementName reads a tag up to its name and leaves a
 * state in token_; while that state is kStateAttributes, readAttributes takes one attribute at a
 * time; the final state picks the token type, and a start tag goes on to readData for its text. A
 * zero byte counts as the end of input throughout. The reading routines share scratch strings, and
 * a MemoryView lets the character helpers read contiguous stream data in place.
 */
#include "foundation/xml_tokenizer.h"

#include <cstring>
#include <string_view>

#include "foundation/qv_istream.h"
#include "foundation/string_conversion_util.h"

namespace QV {

namespace {

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Tests the first byte of an element name only; later bytes may be anything
// HasElemNameEndCharacter does not stop at, such as digits or ":".
bool IsAlphabet(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool HasElemNameEndCharacter(char c) { return IsWhiteSpace(c) || c == '>' || c == '/' || c == '&'; }

void Store(QvString& target, std::string const& text) {
    target.SetString(text.data(), static_cast<uint32_t>(text.size()));
}

bool StartsWith(std::string const& text, char const* prefix) {
    size_t const n = std::strlen(prefix);
    return text.size() >= n && text.compare(0, n, prefix) == 0;
}

bool EndsWith(std::string const& text, char const* suffix) {
    size_t const n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// True while `gathered` can still become `marker` (it is a prefix of it) or already
// holds all of it at its start.
bool CanBecome(std::string const& gathered, char const* marker) {
    size_t const n = std::strlen(marker);
    size_t const m = gathered.size() < n ? gathered.size() : n;
    return gathered.compare(0, m, marker, m) == 0;
}

// Longest entity worth keeping: the named ones and any valid numeric reference fit;
// a longer one decodes to nothing, so its bytes need not be held.
constexpr size_t kMaxEntity = 16;

}  // namespace

XmlTokenizer::XmlTokenizer() = default;

XmlTokenizer::~XmlTokenizer() { stream_ = nullptr; }

// A null stream is refused before anything changes, so the tokenizer stays on its earlier stream.
// Reset moves to the start of the stream, wherever it stood.
QVRESULT XmlTokenizer::Parse(QvIStream* stream) {
    if (stream == nullptr) {
        return QV_E_INVALIDARG;
    }
    stream_ = stream;
    Reset();
    token_.clear();
    return QV_OK;
}

QVRESULT XmlTokenizer::Reset() {
    MemoryView view(*this);
    stuck_ = false;
    // An offset counts the bytes consumed, and the current byte is the last of them, so offset 1
    // makes the first byte current.
    setCurrentOffset(1);
    // A UTF-8 byte-order mark is not part of the document.
    if (static_cast<unsigned char>(current_) == 0xEF) {
        char const second = getNextChar();
        char const third = second == static_cast<char>(0xBB) ? getNextChar() : 0;
        // Offset 4 is the three mark bytes plus the first byte of the document. A partial match
        // goes back to offset 1, and the 0xEF is then read as content.
        setCurrentOffset(third == static_cast<char>(0xBF) ? 4 : 1);
    }
    return QV_OK;
}

// ---- character helpers ------------------------------------------------------

XmlTokenizer::MemoryView::MemoryView(XmlTokenizer& tokenizer) : tokenizer_(tokenizer) {
    // Views may nest: only the outermost one attaches the data. The count goes up even without a
    // stream, because the destructor lowers it in every case.
    if (tokenizer_.viewDepth_++ != 0 || tokenizer_.stream_ == nullptr) {
        return;
    }
    int size = 0;
    const char* const data = tokenizer_.stream_->Contiguous(size);
    if (data != nullptr) {
        tokenizer_.data_ = data;
        tokenizer_.size_ = size;
        // Reading in place starts where the stream stands; from here until the outermost view
        // ends, pos_ is the position and the stream's own is stale.
        tokenizer_.pos_ = tokenizer_.stream_->Tellg();
    }
}

XmlTokenizer::MemoryView::~MemoryView() {
    if (--tokenizer_.viewDepth_ != 0 || tokenizer_.data_ == nullptr) {
        return;
    }
    // Hands the position back, so that the next call, which asks the stream for it again, goes on
    // from the right byte.
    tokenizer_.stream_->Seekg(tokenizer_.pos_);
    tokenizer_.data_ = nullptr;
}

// At the end of the in-memory data `c` stays 0 and pos_ does not move, so further reads keep
// giving 0. Without a stream neither current_ nor started_ changes.
char XmlTokenizer::getNextChar() {
    char c = 0;
    if (data_ != nullptr) {
        if (pos_ < size_) {
            c = data_[pos_++];
        }
    } else if (stream_ != nullptr) {
        stream_->Get(c);
    } else {
        return 0;
    }
    started_ = true;
    current_ = c;
    return c;
}

// Before the first read current_ holds no byte of the input, so one is read.
char XmlTokenizer::getCurrentChar() { return started_ ? current_ : getNextChar(); }

// Looks at the next byte without consuming it or touching current_; 0 stands for the end.
int XmlTokenizer::peekNextChar() {
    if (data_ != nullptr) {
        return pos_ < size_ ? static_cast<signed char>(data_[pos_]) : 0;
    }
    return stream_ == nullptr ? 0 : stream_->Peek();
}

int XmlTokenizer::getCurrentOffset() {
    if (data_ != nullptr) {
        return pos_;
    }
    return stream_ == nullptr ? 0 : stream_->Tellg();
}

// Puts the tokenizer in the state it had after consuming `offset` bytes, by seeking one byte short
// and reading that byte again. Offset 0 has no byte before it: the first byte becomes current
// without being consumed, so the next getNextChar returns it once more.
void XmlTokenizer::setCurrentOffset(int offset) {
    if (stream_ == nullptr) {
        return;
    }
    if (offset >= 1) {
        seek(offset - 1);
        getNextChar();
    } else {
        seek(0);
        current_ = static_cast<char>(peekNextChar());
    }
}

void XmlTokenizer::seek(int position) {
    if (data_ != nullptr) {
        pos_ = position < 0 ? 0 : position;
    } else {
        stream_->Seekg(position);
    }
}

// Gives the current byte back and makes the one before it current. With "a<b" read to offset 3,
// "b" is current; afterwards the offset is 2, "<" is current and the next read returns "b" again.
void XmlTokenizer::ungetChar() {
    int const position = getCurrentOffset() - 1;
    setCurrentOffset(position < 0 ? 0 : position);
}

// Moves at least one byte on, even when the current byte is not a blank; the byte it returns is
// also the current one.
char XmlTokenizer::skipWhitespaceAndMoveNext() {
    char c;
    do {
        c = getNextChar();
    } while (IsWhiteSpace(c));
    return c;
}

char XmlTokenizer::getNextNonWhitespaceChar() {
    char const c = getNextChar();
    return IsWhiteSpace(c) ? skipWhitespaceAndMoveNext() : c;
}

// Starts from the current byte, unlike getNextNonWhitespaceChar, so a byte handed back by an
// earlier routine is not lost.
char XmlTokenizer::moveNextIfCurrentWhiteSpace() {
    char const c = getCurrentChar();
    return IsWhiteSpace(c) ? skipWhitespaceAndMoveNext() : c;
}

// ---- tokens -----------------------------------------------------------------

XmlToken* XmlTokenizer::GetNextToken() {
    MemoryView view(*this);
    // An unknown token repeats on each call until Reset, SetNextToken or an accepted GetFullToken
    // clears stuck_. It is restored from unknown_ because callers hold a pointer to token_ and may
    // have changed it.
    if (stuck_) {
        // Reading on from inside a broken tag would turn its attribute text into tokens.
        token_ = unknown_;
        return &token_;
    }
    listedCount_ = 0;
    // Removing the names this tokenizer added one by one normally leaves the map empty, so that
    // clear() can skip its walk over every bucket.
    for (QvString const& name : attributeNames_) {
        token_.attributes.RemoveKey(name);
    }
    attributeNames_.clear();
    token_.clear();  // also clears attributes that others put in
    readElementName();
    // Each pass takes one attribute; any other state means that the tag closed, the input ended or
    // the tag is broken.
    while (token_.state == XmlToken::kStateAttributes) {
        readAttributes();
    }
    switch (token_.state) {
        case XmlToken::kStateEndOfInput:
            token_.type = XmlToken::kEndOfInput;
            token_.offset = 0;
            break;
        case XmlToken::kStateStartClosed:
        case XmlToken::kStateStartClosedAfterAttributes:
            // The type is fixed before readData runs, so the state readData leaves does not alter
            // it. Text that runs into the end of input still gives a start element, and the next
            // call reports the end.
            token_.type = XmlToken::kStartElement;
            readData();
            break;
        case XmlToken::kStateEndTag:
            token_.type = XmlToken::kEndElement;
            break;
        case XmlToken::kStateEmptyClosed:
            token_.type = XmlToken::kEmptyElement;
            break;
        case XmlToken::kStateComment:
            token_.type = XmlToken::kComment;
            break;
        case XmlToken::kStateDeclaration:
            token_.type = XmlToken::kDeclaration;
            break;
        case XmlToken::kStateReading:
        case XmlToken::kStateAttributes:
        case XmlToken::kStateTextEndedAtTag:
        case XmlToken::kStateUnknown:
            token_.type = XmlToken::kUnknown;
            token_.offset = 0;
            stuck_ = true;
            unknown_ = token_;
            break;
    }
    return &token_;
}

// Makes the next GetNextToken read the tag of `t` again. In "<a><b>" the token b has offset 4, and
// setting that offset makes the "<" at index 3 current, which is where readElementName expects it.
// The offset has meaning only for the stream it was read from.
QVRESULT XmlTokenizer::SetNextToken(XmlToken const& t) {
    if (t.name.GetLength() == 0 ||
        (t.type != XmlToken::kStartElement && t.type != XmlToken::kEmptyElement) || t.offset < 1) {
        return QV_E_FAIL;
    }
    MemoryView view(*this);
    stuck_ = false;
    setCurrentOffset(t.offset);
    return QV_OK;
}

// Returns a copy of the start token whose text is the element's source, from its "<" through the
// ">" of the first end tag with that name: for element a in "<a>hi</a><b/>" the text is
// "<a>hi</a>". That last ">" is left current, so the next GetNextToken goes on with "<b/>". A
// token that does not qualify gives a cleared, unknown token and leaves the stream where it was; a
// search that finds no end tag gives an end-of-input token.
XmlToken* XmlTokenizer::GetFullToken(XmlToken const& t) {
    if (t.type != XmlToken::kStartElement || t.offset < 1 || t.name.GetLength() == 0 || stream_ == nullptr) {
        token_.clear();
        return &token_;
    }
    XmlToken const start = t;  // `t` may be token_, which is rewritten below
    MemoryView view(*this);
    stuck_ = false;

    // Back to the "<" of the start tag.
    setCurrentOffset(start.offset);
    // The offset leaves the "<" already consumed. Stepping back until it is the next byte makes
    // the copied source begin with it.
    while (peekNextChar() != '<' && peekNextChar() != 0 && getCurrentOffset() > 0) {
        ungetChar();
    }

    std::string mark("</");
    mark.append(start.name, start.name.GetLength());
    std::string& source = text_;
    source.clear();
    if (data_ != nullptr) {
        // In memory: the same search over the bytes in place, ending where the reads below end.
        const char* const begin = data_ + pos_;
        // The stream loop below stops at a zero byte, so the search in memory must not look past
        // the first one either.
        const char* const nul = static_cast<const char*>(std::memchr(begin, 0, static_cast<size_t>(size_ - pos_)));
        const char* const limit = nul != nullptr ? nul : data_ + size_;
        // Past the readable bytes: a NUL is consumed, the end of the data is not.
        int const stopAt = nul != nullptr ? static_cast<int>(nul - data_) + 1 : size_;
        const std::string_view bytes(begin, static_cast<size_t>(limit - begin));
        size_t found = bytes.find(mark);
        while (found != std::string_view::npos) {
            size_t const after = found + mark.size();
            // A mark that ends the bytes has nothing after it and does not count; the stream loop
            // agrees, since its next read gives 0.
            if (after < bytes.size() && (IsWhiteSpace(bytes[after]) || bytes[after] == '>')) {
                break;
            }
            found = bytes.find(mark, found + 1);
        }
        if (found == std::string_view::npos) {
            pos_ = stopAt;
            current_ = 0;
            token_.clear();
            token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kEndOfInput, XmlToken::kErrorEndOfInput);
            return &token_;
        }
        size_t end = found + mark.size();  // the blank or ">" after the mark
        // After a blank, as in "</a  >", the copy runs on to the next ">". If there is none, `end`
        // becomes the size of the bytes and everything up to the limit is kept; the result is
        // still a start element.
        if (bytes[end] != '>') {
            size_t const close = bytes.find('>', end + 1);
            end = close != std::string_view::npos ? close : bytes.size();
        }
        if (end < bytes.size()) {
            source.assign(begin, end + 1);
            pos_ = static_cast<int>(begin - data_) + static_cast<int>(end) + 1;
            current_ = '>';
        } else {
            source.assign(begin, bytes.size());
            pos_ = stopAt;
            current_ = 0;
        }
        started_ = true;
        // Brings back the name, attributes, type and offset of the start tag; only the text is
        // replaced.
        token_.Copy(start);
        Store(token_.text, source);
        return &token_;
    }
    bool markSeen = false;  // the bytes just read end with the mark
    char c = 0;
    for (;;) {
        c = getNextChar();
        if (c == 0) {
            token_.clear();
            token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kEndOfInput, XmlToken::kErrorEndOfInput);
            return &token_;
        }
        source += c;
        // "</a" followed by a blank or ">" ends element a; "</ab" does not.
        if (markSeen && (IsWhiteSpace(c) || c == '>')) {
            break;
        }
        // Set after the test above, so the byte that completes the mark is never taken for the
        // byte that follows it. Comparing the last byte first spares most bytes the suffix
        // comparison.
        markSeen = c == mark.back() && EndsWith(source, mark.c_str());
    }
    while (c != '>') {
        c = getNextChar();
        if (c == 0) {
            break;
        }
        source += c;
    }

    token_.Copy(start);
    Store(token_.text, source);
    return &token_;
}

// ---- reading routines -------------------------------------------------------

void XmlTokenizer::readElementName() {
    // Starts from the byte the previous token left current: the ">" that closed a tag, a "<" or
    // "!" handed back by readData, or the first byte of the document.
    token_.state = XmlToken::kStateReading;
    name_.clear();

    char c = moveNextIfCurrentWhiteSpace();
    if (c == 0) {
        token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kErrorEndOfInput);
        return;
    }
    // The ">" that closed the previous tag.
    if (c == '>') {
        c = getNextNonWhitespaceChar();
        if (c == 0) {
            token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kErrorEndOfInput);
            return;
        }
    }
    // A comment whose "<" the text reader handed back.
    if (c == '!') {
        readComment();
        return;
    }
    if (c != '<') {
        token_.setTokenError(XmlToken::kStateUnknown, XmlToken::kErrorNoTagStart);
        return;
    }

    token_.offset = getCurrentOffset();
    c = getNextChar();
    if (c == '/') {
        // Blanks are dropped wherever they stand, so "</ a >" gives the name "a".
        for (;;) {
            c = getNextChar();
            if (c == 0) {
                token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kErrorEndOfInput);
                return;
            }
            if (c == '>') {
                Store(token_.name, name_);
                token_.state = XmlToken::kStateEndTag;
                return;
            }
            if (!IsWhiteSpace(c)) {
                name_ += c;
            }
        }
    }
    if (c == '!') {
        readComment();
        return;
    }
    if (c == '?') {
        readDeclaration();
        return;
    }
    if (!IsAlphabet(c)) {
        token_.setTokenError(XmlToken::kStateUnknown, XmlToken::kErrorBadNameStart);
        return;
    }

    // The test given to appendPlainRun must name the same end bytes as this loop and the zero
    // check in it; otherwise a run could carry a delimiter into the name.
    while (!HasElemNameEndCharacter(c)) {
        if (c == 0) {
            token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kErrorEndOfInput);
            return;
        }
        name_ += c;
        appendPlainRun(name_, [](char b) { return !HasElemNameEndCharacter(b) && b != 0; });
        c = getNextChar();
    }
    Store(token_.name, name_);

    // Skipping blanks here makes "<a />" and "<a/>" take the same path.
    if (IsWhiteSpace(c)) {
        c = skipWhitespaceAndMoveNext();
    }
    if (c == '/') {
        c = getNextChar();
        if (c == '>') {
            token_.state = XmlToken::kStateEmptyClosed;
        } else if (c == 0) {
            token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kErrorEndOfInput);
        } else {
            token_.setTokenError(XmlToken::kStateUnknown, XmlToken::kErrorSlashWithoutClose);
        }
        return;
    }
    if (c == '>') {
        token_.state = XmlToken::kStateStartClosed;
        return;
    }
    // `c` stays current for the attribute reader.
    token_.state = XmlToken::kStateAttributes;
}

void XmlTokenizer::readAttributes() {
    // Reads one attribute, or the end of the tag. The current byte must be the first one after the
    // element name or after the previous value's closing quote, as readElementName and the end of
    // this method leave it.
    char c = getCurrentChar();
    if (IsWhiteSpace(c)) {
        c = skipWhitespaceAndMoveNext();
    }
    if (c == '>') {
        token_.setTokenError(XmlToken::kStateStartClosedAfterAttributes, XmlToken::kErrorAttributesClosed);
        return;
    }
    if (c == '/') {
        c = getNextChar();
        if (c == '>') {
            token_.setTokenError(XmlToken::kStateEmptyClosed, XmlToken::kErrorAttributesClosed);
            return;
        }
        // Otherwise the "/" is dropped and `c` begins a name.
    }

    name_.clear();
    while (c != '=') {
        if (c == 0) {
            token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kErrorEndOfInput);
            return;
        }
        if (c == '>' || c == '<') {
            token_.setTokenError(XmlToken::kStateUnknown, XmlToken::kErrorBadAttributeName);
            return;
        }
        // Blanks are accepted between a name and its "=", as in x = "1". In x y="1" the byte after
        // the blank is "y", which makes the token unknown.
        if (IsWhiteSpace(c)) {
            c = skipWhitespaceAndMoveNext();
            if (c == '=') {
                break;
            }
            if (c == 0) {
                token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kErrorEndOfInput);
            } else {
                token_.setTokenError(XmlToken::kStateUnknown, XmlToken::kErrorBlankInAttributeName);
            }
            return;
        }
        name_ += c;
        appendPlainRun(name_, [](char b) { return b != '=' && b != 0 && b != '>' && b != '<' && !IsWhiteSpace(b); });
        c = getNextChar();
    }

    // The opening quote is remembered because only the same kind closes the value: 'say "hi"'
    // keeps its double quotes.
    char const quote = skipWhitespaceAndMoveNext();
    if (quote != '"' && quote != '\'') {
        if (quote == 0) {
            token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kErrorEndOfInput);
        } else {
            token_.setTokenError(XmlToken::kStateUnknown, XmlToken::kErrorUnquotedValue);
        }
        return;
    }

    value_.clear();
    for (;;) {
        c = getNextChar();
        if (c == 0) {
            // An end inside a value gives an unknown token, not the end of input, so GetNextToken
            // stays stuck on it.
            token_.setTokenError(XmlToken::kStateUnknown, XmlToken::kErrorEndInAttributeValue);
            return;
        }
        if (c == '<') {
            token_.setTokenError(XmlToken::kStateUnknown, XmlToken::kErrorBadAttributeValue);
            return;
        }
        if (c == quote) {
            break;
        }
        if (c != '&') {
            value_ += c;
            appendPlainRun(value_, [quote](char b) { return b != quote && b != '<' && b != '&' && b != 0; });
            continue;
        }
        // entity_ collects the reference with its "&" and ";", the form xmlEscape compares.
        entity_.assign(1, '&');
        for (;;) {
            c = getNextChar();
            if (c == 0) {
                token_.setTokenError(XmlToken::kStateUnknown, XmlToken::kErrorEndInAttributeValue);
                return;
            }
            if (c == quote) {
                token_.setTokenError(XmlToken::kStateUnknown, XmlToken::kErrorBadAttributeValue);
                return;
            }
            if (c == ';') {
                break;
            }
            // The string can grow to 17 bytes and no further; that size marks the reference as too
            // long. It is then skipped below, and the value goes on without it.
            if (entity_.size() <= kMaxEntity) {
                entity_ += c;
            }
        }
        if (entity_.size() <= kMaxEntity) {
            entity_ += ';';
            xmlEscape(entity_, value_);
        }
    }
    // The byte after the closing quote becomes current for the next attribute.
    getNextChar();

    // A repeated name replaces the earlier value.
    if (attributesListed_) {
        // listed_ keeps its slots from token to token and listedCount_ tells how many are in use,
        // so entries past the count are leftovers and must not be read. For a new name `at` equals
        // the old count and so points at the slot just taken.
        size_t at = 0;
        while (at < listedCount_ && listed_[at].name != name_) {
            ++at;
        }
        if (at == listedCount_) {
            if (listedCount_ == listed_.size()) {
                listed_.emplace_back();
            }
            listed_[listedCount_++].name.assign(name_);
        }
        listed_[at].value.assign(value_);
        token_.state = XmlToken::kStateAttributes;
        return;
    }
    QvString name;
    Store(name, name_);
    // Indexing the map adds a missing name, so a grown size shows that the name is new. Recording
    // it only then keeps each name once in the list GetNextToken uses for removal.
    uint32_t const before = token_.attributes.Size();
    Store(token_.attributes[name], value_);
    if (token_.attributes.Size() != before) {
        attributeNames_.push_back(name);
    }
    token_.state = XmlToken::kStateAttributes;
}

void XmlTokenizer::readData() {
    // Collects the text up to the next tag or comment. Leading blanks are dropped, trailing ones
    // stay and entities are not decoded: "<a>  x &amp; y </a>" gives "x &amp; y " with its last
    // blank.
    std::string& text = text_;
    text.clear();

    char c = getNextChar();
    // The tag was the last thing in the input: its text stays empty.
    if (c == 0) {
        token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kErrorEndOfInput);
        return;
    }
    if (IsWhiteSpace(c)) {
        c = skipWhitespaceAndMoveNext();
    }
    for (;;) {
        if (c == 0) {
            Store(token_.text, text);
            return;
        }
        if (c != '<') {
            text += c;
            appendPlainRun(text, [](char b) { return b != '<' && b != 0; });
            c = getNextChar();
            continue;
        }
        c = getNextChar();
        if (c == 0) {
            // "<" as the last byte: the text is dropped.
            token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kErrorEndOfInput);
            return;
        }
        if (c != '!') {
            // A tag: hand its "<" back so the next call reads it.
            ungetChar();
            token_.state = XmlToken::kStateTextEndedAtTag;
            Store(token_.text, text);
            return;
        }

        // "<!": a comment ends the text, a CDATA section joins it, anything else runs to
        // the end of the input.
        std::string& gathered = value_;
        // value_ is free for reuse here, because readAttributes has already copied the last value
        // out of it.
        gathered.assign(1, '!');
        for (;;) {
            c = getNextChar();
            if (c == 0) {
                Store(token_.text, text);
                return;
            }
            gathered += c;
            // Both dashes are given back, which leaves "!" current; the next readElementName sees
            // it and goes to readComment.
            if (gathered.size() == 3 && gathered == "!--") {
                ungetChar();
                ungetChar();
                token_.state = XmlToken::kStateTextEndedAtTag;
                Store(token_.text, text);
                return;
            }
            // "![" and "!-" can still become a marker; "!D" cannot. Once the whole CDATA marker is
            // held, this test keeps passing while the section is read.
            if (!CanBecome(gathered, "![CDATA[") && !CanBecome(gathered, "!--")) {
                // Never closes: consume to the end without holding the bytes.
                while (getNextChar() != 0) {
                }
                Store(token_.text, text);
                return;
            }
            // The opening marker has 8 bytes and the closing one 3. "![CDATA[a<b]]>" has 14, so 14
            // - 11 = 3 bytes are taken from index 8: "a<b".
            if (c == '>' && gathered.size() >= 11 && StartsWith(gathered, "![CDATA[") && EndsWith(gathered, "]]>")) {
                text.append(gathered, 8, gathered.size() - 11);
                break;
            }
        }
        // Text after the section is appended to the same string, with its leading blanks kept.
        c = getNextChar();
    }
}

void XmlTokenizer::readComment() {
    // The "!" must be current, either just read after "<" or handed back by readData; reading goes
    // on with the byte after it.
    if (current_ != '!') {
        return;
    }
    std::string& gathered = text_;
    gathered.assign(1, '!');
    for (;;) {
        char const c = getNextChar();
        if (c == 0) {
            token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kErrorEndOfInput);
            return;
        }
        gathered += c;
        // Three bytes are enough to tell. Any other "<!" construct uses up the rest of the input
        // and gives an end-of-input token.
        if (gathered.size() == 3 && gathered != "!--") {
            // Not a comment ("<!DOCTYPE", "<![CDATA[" at tag level): it never closes.
            while (getNextChar() != 0) {
            }
            token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kErrorEndOfInput);
            return;
        }
        // At least 6 bytes are required so that the opening dashes cannot serve as the closing
        // ones: "!-->" ends in "-->" but has 4. For "!--x-->" the text is the 7 - 6 = 1 byte at
        // index 3.
        if (c == '>' && gathered.size() >= 6 && EndsWith(gathered, "-->")) {
            token_.text.SetString(gathered.data() + 3, static_cast<uint32_t>(gathered.size() - 6));
            token_.state = XmlToken::kStateComment;
            return;
        }
    }
}

void XmlTokenizer::readDeclaration() {
    // Starts after "<?". The first "?" ends the text, so <?xml version="1.0"?> gives xml
    // version="1.0".
    std::string& text = text_;
    text.clear();
    for (;;) {
        char const c = getNextChar();
        if (c == 0) {
            token_.setTokenError(XmlToken::kStateEndOfInput, XmlToken::kErrorEndOfInput);
            return;
        }
        // A ">" before any "?" makes the token unknown.
        if (c == '>') {
            token_.setTokenError(XmlToken::kStateUnknown, XmlToken::kErrorDeclarationNotClosed);
            return;
        }
        if (c == '?') {
            // Takes the byte after the "?", normally the ">", and makes it current;
            // readElementName skips a current ">" on the next call.
            getNextChar();
            Store(token_.text, text);
            token_.state = XmlToken::kStateDeclaration;
            return;
        }
        text += c;
    }
}

// Appends the character that one complete reference stands for, and leaves `out` unchanged when
// the reference is not recognised. Names are compared exactly, so "&AMP;" adds nothing.
void XmlTokenizer::xmlEscape(std::string const& entity, std::string& out) {
    if (entity == "&amp;") {
        out += '&';
    } else if (entity == "&lt;") {
        out += '<';
    } else if (entity == "&gt;") {
        out += '>';
    } else if (entity == "&quot;") {
        out += '"';
    } else if (entity == "&apos;") {
        out += '\'';
    } else if (entity.size() > 3 && entity[1] == '#') {
        // "&#" digits ";" or "&#x" hex digits ";" as UTF-8.
        bool const hex = entity[2] == 'x' || entity[2] == 'X';
        size_t i = hex ? 3 : 2;
        size_t const end = entity.size() - 1;  // the ";"
        // Catches "&#x;", which has no digits: `i` and `end` are both 3.
        if (i >= end) {
            return;
        }
        unsigned long cp = 0;
        for (; i < end; ++i) {
            char const d = entity[i];
            unsigned digit;
            if (d >= '0' && d <= '9') {
                digit = static_cast<unsigned>(d - '0');
            } else if (hex && d >= 'a' && d <= 'f') {
                digit = static_cast<unsigned>(d - 'a' + 10);
            } else if (hex && d >= 'A' && d <= 'F') {
                digit = static_cast<unsigned>(d - 'A' + 10);
            } else {
                // One bad digit drops the whole reference, as in "&#6a;", where "a" is not
                // decimal.
                return;
            }
            // "&#65;" goes 6, then 6 * 10 + 5 = 65, and "&#x41;" goes 4, then 4 * 16 + 1 = 65;
            // both append "A". Testing the limit after each digit keeps `cp` from overflowing
            // however many digits come.
            cp = cp * (hex ? 16 : 10) + digit;
            if (cp > 0x10FFFF) {
                return;
            }
        }
        // NUL cannot stand in a string; surrogates are not characters.
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return;
        }
        StringConversionUtil::AppendUtf8(static_cast<uint32_t>(cp), out);
    }
    // Any other entity decodes to nothing.
}

}  // namespace QV
