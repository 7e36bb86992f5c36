// Document, form and post-variable commands. Their adapters are not built in yet: each answers "Command not implemented".

#include "interpreter/vudoda_interpreter.h"

namespace QV {

QVRESULT VUdOdaInterpreter::CmdHttpDocSize(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpDoc(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpCntElat(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpGetEl(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpGetAttr(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpIsForm(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpSetForm(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpGetForm(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpDropForm(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpIsPost(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpSetPost(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpGetPost(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpDropPost(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpGetPostURL(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpGetPostVarsStr(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

QVRESULT VUdOdaInterpreter::CmdHttpSetPostVarsFromStr(XmlToken& token, funcContext&)
{
    return NotImplemented(token);
}

}  // namespace QV
