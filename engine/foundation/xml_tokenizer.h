#pragma once
// XmlTokenizer: the engine's streaming XML reader (scripts, data files, server replies).
//
// A pull tokenizer, not a parser: it turns a QvIStream into XmlToken values one at a
// time, checks no nesting, keeps no element stack and builds no tree; callers walk the
// tokens and match end tags by name. It reads 8-bit bytes and knows no encodings: bytes
// from 0x80 are ordinary characters (they cannot begin an element name), a UTF-8
// byte-order mark at offset 0 is skipped, and a NUL byte reads as the end of the input.
//
// What a token carries:
//   - start tag: name, attributes (entities decoded: &amp; &lt; &gt; &quot; &apos; and
//     numeric references, the latter as UTF-8; unknown entities vanish) and the text
//     that follows it up to the next tag or comment: leading white space skipped,
//     trailing white space kept, entities left as written, CDATA sections joined in.
//   - end tag, empty-element tag, comment, declaration: see XmlToken.
// Text after an end tag, an empty-element tag, a comment or a declaration (mixed
// content) is not read: it yields an unknown token. An unknown token is repeated by every
// further call until the input is repositioned, and the end of input likewise.
// A reading loop stops at XmlToken::IsInvalid (end of input or unknown).
//
// Going back: a start or empty-element token remembers where its tag began (`offset`);
// SetNextToken makes the next GetNextToken read that tag again, and GetFullToken returns
// an element's whole source. Both seek the stream back; the tokenizer buffers no input (a
// stream held in memory is read in place during each call, and stands where the tokenizer
// stopped when the call returns).
//
// Ownership and threads: the stream is not owned and must outlive its use here. A
// tokenizer and its stream are used by one thread at a time; nothing is locked.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/qvresult.h"
#include "foundation/xml_token.h"

namespace QV {

class QvIStream;

class XmlTokenizer {
public:
    XmlTokenizer();
    virtual ~XmlTokenizer();

    XmlTokenizer(XmlTokenizer const&) = delete;
    XmlTokenizer& operator=(XmlTokenizer const&) = delete;

    // Starts reading `stream` from its beginning. QV_E_INVALIDARG (nothing changes) for a
    // null stream, else 0.
    QVRESULT Parse(QvIStream* stream);
    // Goes back to the start of the input (past a byte-order mark). Returns 0.
    QVRESULT Reset();

    // Reads the next token into the tokenizer's own token and returns it (never null);
    // the next call overwrites it, so copy it to keep it. Without a successful Parse the
    // result is the end of input.
    XmlToken* GetNextToken();

    // Makes the next GetNextToken read `t`'s tag again (attributes and, for a start tag,
    // its text included). QV_E_FAIL, with nothing changed, when `t` has no name, is not a
    // start or empty-element tag, or has no offset; else 0.
    QVRESULT SetNextToken(XmlToken const& t);

    // For the start tag `t`: the tokenizer's own token holding `t`'s name, attributes,
    // type and offset with, as its text, the element's exact source from the "<" of its
    // start tag through the first following end tag of exactly that name (no nesting
    // count: "</ab>" does not end "a", a nested element of the same name does). The
    // stream then stands after that end tag. The end of input (type 0) when no such end
    // tag follows; an emptied unknown token when `t` is not a start tag read from a tag.
    // `t` may be the tokenizer's own token.
    XmlToken* GetFullToken(XmlToken const& t);

    // The attribute names of the token GetNextToken returned last, each once, in the order
    // they were first read. (The token's map walks them by bucket instead.) Map mode only.
    std::vector<QvString> const& AttributeNames() const { return attributeNames_; }

    // Where a tag's attributes go. By default into the token's map (XmlToken::attributes). A
    // reader that looks at a tag's attributes right after reading it (before the next call) can
    // have them listed here instead, in the order first read, a repeated name taking the last
    // value as in the map: no map filled and emptied per tag. The token's map then stays empty;
    // an unknown token lists what its map would hold (what was read before the fault).
    void ListAttributes(bool listed) { attributesListed_ = listed; }
    // In list mode: the value of the attribute `name` of the tag GetNextToken read last, or null
    // when it has none. Names compare exactly, as the map's keys do.
    std::string const* ListedAttribute(std::string_view name) const {
        for (size_t i = 0; i < listedCount_; ++i) {
            if (listed_[i].name == name) {
                return &listed_[i].value;
            }
        }
        return nullptr;
    }
    // In list mode: calls visit(name, value) for each attribute of that tag, in the order read.
    template <typename Visit>
    void VisitListedAttributes(Visit&& visit) const {
        for (size_t i = 0; i < listedCount_; ++i) {
            visit(std::string_view(listed_[i].name), listed_[i].value);
        }
    }

    // Decodes one entity "&...;" (the whole of it, both ends included) onto `out` as an
    // attribute value gets it; an unknown entity adds nothing. For readers that must decode
    // exactly as this tokenizer does.
    static void xmlEscape(std::string const& entity, std::string& out);

private:
    // For the length of one public call, a stream held in memory is read in place (its bytes
    // and position taken at the start, the position handed back at the end), which saves a
    // call into the stream per byte; any other stream is read one byte at a time.
    class MemoryView {
    public:
        explicit MemoryView(XmlTokenizer& tokenizer);
        ~MemoryView();
        MemoryView(MemoryView const&) = delete;
        MemoryView& operator=(MemoryView const&) = delete;

    private:
        XmlTokenizer& tokenizer_;
    };

    // Character helpers: every read goes through them.
    char getNextChar();
    char getCurrentChar();
    int peekNextChar();
    int getCurrentOffset();
    void setCurrentOffset(int offset);
    void ungetChar();
    void seek(int position);
    char skipWhitespaceAndMoveNext();
    char getNextNonWhitespaceChar();
    char moveNextIfCurrentWhiteSpace();
    // On a stream held in memory, appends to `out` the bytes from the current position on for
    // which `plain` holds and moves past them, as a getNextChar per byte appending each would
    // (the caller's next getNextChar reads the first byte that is not plain). Elsewhere nothing.
    template <typename Plain>
    void appendPlainRun(std::string& out, Plain plain) {
        if (data_ == nullptr) {
            return;
        }
        int end = pos_;
        while (end < size_ && plain(data_[end])) {
            ++end;
        }
        if (end > pos_) {
            out.append(data_ + pos_, static_cast<size_t>(end - pos_));
            current_ = data_[end - 1];
            pos_ = end;
        }
    }

    // Reading routines; each leaves its outcome in token_.state / token_.error.
    void readElementName();
    void readAttributes();
    void readData();
    void readComment();
    void readDeclaration();

    QvIStream* stream_ = nullptr;  // not owned
    // The stream's bytes while a MemoryView is open on a stream held in memory, else null.
    const char* data_ = nullptr;
    int size_ = 0;
    int pos_ = 0;
    int viewDepth_ = 0;
    // Set when a token came out unknown: every further GetNextToken repeats it, until the
    // input is repositioned (Parse, Reset, SetNextToken, GetFullToken).
    bool stuck_ = false;
    XmlToken unknown_;
    char current_ = 0;             // the byte most recently consumed
    XmlToken token_;
    bool started_ = false;

    // Scratch space reused across tokens, so that reading allocates only as texts grow.
    std::string name_;
    std::string text_;
    std::string value_;
    std::string entity_;
    // Attribute names this tokenizer put into token_, removed one by one before the next
    // token: the map keeps its bucket storage that way, where Clear would walk and free
    // every bucket.
    std::vector<QvString> attributeNames_;
    // List mode (ListAttributes): the first listedCount_ entries are the tag's attributes; the
    // rest keep their storage for later tags.
    struct ListedAttributeEntry {
        std::string name;
        std::string value;
    };
    bool attributesListed_ = false;
    std::vector<ListedAttributeEntry> listed_;
    size_t listedCount_ = 0;
};

}  // namespace QV
