// Capabilities and printing commands. Their adapters are not built in yet: each answers "Command not implemented".

#include "interpreter/vudoda_interpreter.h"

namespace QV {

QVRESULT VUdOdaInterpreter::CmdGetCaps(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdPrint(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

}  // namespace QV
