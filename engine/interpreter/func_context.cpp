/*
 * Moves a function's token cursor: Open puts it on the first token, RewindTo just behind a tag
 * that the function's own token list holds.
 */
#include "interpreter/func_context.h"

#include <utility>

namespace QV {

funcContext::funcContext(std::shared_ptr<const ScriptTokens> tokens) : tokens_(std::move(tokens)) {}

QVRESULT funcContext::Open()
{
    next_ = 0;
    return QV_OK;
}

bool funcContext::RewindTo(const ScriptToken& tag)
{
    if ((tag.kind != ScriptTokenKind::StartTag && tag.kind != ScriptTokenKind::EmptyElement) ||
        tag.name.GetLength() == 0 || !tokens_->Holds(tag)) {
        return false;
    }
    next_ = tag.index + 1;
    return true;
}

}  // namespace QV
