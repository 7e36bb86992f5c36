// Wi-Fi commands. Their adapters are not built in yet: each answers "Command not implemented".

#include "interpreter/vudoda_interpreter.h"

namespace QV {

QVRESULT VUdOdaInterpreter::CmdWifiGetSSID(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdWifiGetBSSID(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdWifiConnStatus(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdWifiAssociate(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdWifiDisassociate(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

}  // namespace QV
