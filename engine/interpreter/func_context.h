#pragma once
// funcContext: the token cursor of one running script function. ExecuteFunction creates one per
// call over the function's tokens (read once, see script_tokens.h); every command handler
// receives it and moves it forward, or back to a tag it was given, to run, repeat or skip a
// block. All nesting levels of one function share the cursor: a handler that runs a nested
// block leaves it on that block's end tag.
//
// Threads: used only by the thread that runs the script. Not copyable.

#include <memory>

#include "foundation/qvresult.h"
#include "interpreter/script_tokens.h"

namespace QV {

inline ScriptTokenKind KindOf(const ScriptToken& t)
{
    return t.kind;
}

class funcContext {
public:
    explicit funcContext(std::shared_ptr<const ScriptTokens> tokens);
    funcContext(const funcContext&) = delete;
    funcContext& operator=(const funcContext&) = delete;

    // Starts reading the function from its beginning. Returns 0.
    QVRESULT Open();

    // The next token. The reference stays valid while this context lives; past the end of the
    // text the last token (end of text, or unknown) repeats.
    const ScriptToken& Next()
    {
        const ScriptToken& token = tokens_->At(next_);
        if (next_ < tokens_->Size()) {
            ++next_;
        }
        return token;
    }

    // Makes `tag` (a start or empty-element tag of this function) the token just read, so that
    // Next() continues right after it. False when `tag` is no such tag.
    bool RewindTo(const ScriptToken& tag);

private:
    std::shared_ptr<const ScriptTokens> tokens_;
    uint32_t next_ = 0;
};

}  // namespace QV
