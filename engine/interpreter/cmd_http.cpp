// HTTP request commands. Their adapters are not built in yet: each answers "Command not implemented".

#include "interpreter/vudoda_interpreter.h"

namespace QV {

QVRESULT VUdOdaInterpreter::CmdHttpGet(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpPost(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpHeader(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpSetHeader(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

}  // namespace QV
