#include "interpreter/func_context.h"

namespace QV {

funcContext::funcContext(const QvString& text) : text_(text), stream_(&text_) {}

QVRESULT funcContext::Open()
{
    return Failed(tokenizer_.Parse(&stream_)) ? QV_INT_E_PARSE : QV_OK;
}

const XmlToken& funcContext::Next()
{
    return *tokenizer_.GetNextToken();
}

bool funcContext::RewindTo(const XmlToken& tag)
{
    if (Failed(tokenizer_.SetNextToken(tag))) {
        return false;
    }
    tokenizer_.GetNextToken();
    return true;
}

}  // namespace QV
