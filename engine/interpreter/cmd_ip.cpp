// IP commands. Their adapters are not built in yet: each answers "Command not implemented".

#include "interpreter/vudoda_interpreter.h"

namespace QV {

QVRESULT VUdOdaInterpreter::CmdIpSet(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdIpGetAddr(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdIpGetGateway(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdIpGetMask(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdIpGetDhcp(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdIpGetType(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdIpGetDns(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdIpDns(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdIpPing(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdIpDrop(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

}  // namespace QV
