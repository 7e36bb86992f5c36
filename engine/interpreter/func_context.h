#pragma once
// funcContext: the token reader of one running script function. ExecuteFunction creates one per
// call; every command handler receives it and moves its tokenizer forward, or back to a saved
// start tag, to run, repeat or skip a block. All nesting levels of one function share the
// tokenizer's position: a handler that runs a nested block leaves it on that block's end tag.
//
// Threads: used only by the thread that runs the script. Not copyable.

#include "foundation/qv_istream.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"
#include "foundation/xml_tokenizer.h"

namespace QV {

// What the interpreter distinguishes among the tokenizer's token types.
enum class ScriptTokenKind { EndOfText, StartTag, EndTag, EmptyElement, Comment, Declaration, Unknown };

inline ScriptTokenKind KindOf(const XmlToken& t)
{
    switch (static_cast<int>(t.type)) {
    case 0: return ScriptTokenKind::EndOfText;
    case 1: return ScriptTokenKind::StartTag;
    case 2: return ScriptTokenKind::EndTag;
    case 3: return ScriptTokenKind::EmptyElement;
    case 4: return ScriptTokenKind::Comment;
    case 5: return ScriptTokenKind::Declaration;
    default: return ScriptTokenKind::Unknown;
    }
}

class funcContext {
public:
    // Keeps a (shared) copy of `text`, so the caller's string may go away.
    explicit funcContext(const QvString& text);
    funcContext(const funcContext&) = delete;
    funcContext& operator=(const funcContext&) = delete;

    // Starts reading the text from its beginning. QV_INT_E_PARSE when the tokenizer refuses it.
    QVRESULT Open();

    // Reads the next token. The result points into the tokenizer and is overwritten by the next
    // read: copy it to keep it.
    const XmlToken& Next();

    // Makes `tag` (a start or empty-element tag read from this text) the token just read, so that
    // Next() continues right after it. False when the token cannot be re-read.
    bool RewindTo(const XmlToken& tag);

    // Position of the last read token in the text (for diagnostics).
    XmlTokenizer& Tokenizer() { return tokenizer_; }

private:
    QvString text_;              // must outlive stream_
    QvIStringStream stream_;
    XmlTokenizer tokenizer_;
};

}  // namespace QV
