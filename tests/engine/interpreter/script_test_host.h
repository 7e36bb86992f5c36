#pragma once
// Test helpers for the interpreter: a fake host that answers every callback from tables the
// test fills, and a runner that executes one script function and captures the named user
// variables at the end of the run (through the login-report function, which runs just before
// the interpreter empties its variables).

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/qvresult.h"
#include "interpreter/interpreter_callback.h"
#include "interpreter/vudoda_interpreter.h"

namespace QVTest {

class FakeScriptHost : public QV::VUdOdaInterpreterCallback {
public:
    struct Prompt {
        int code;
        std::string message;
        int timeout;
    };

    // Script texts by name for OnResolveScript; absent names answer "".
    std::map<std::string, std::string> scripts;
    // Credentials by name; absent names are refused with `refusal`.
    std::map<std::string, QV::SecurityToken> credentials;
    QVRESULT refusal = 0x80000000u;
    std::string askAnswer;
    std::string tellAnswer;

    std::vector<std::string> resolved;        // names asked for, in order
    std::vector<std::string> credentialNames;  // names asked for, in order
    std::vector<Prompt> asks;
    std::vector<Prompt> tells;
    std::vector<std::pair<int, std::string>> statuses;
    std::vector<void*> contexts;  // every context pointer received
    // Runs inside OnStatus (after it was recorded), for tests that act from a callback.
    std::function<void(int code)> onStatus;

    void AddCredential(const std::string& name, const std::string& user, const std::string& password,
                       const std::string& prefix = "", const std::string& realm = "",
                       const std::string& cert = "");

    QVRESULT OnAsk(int code, const QV::QvString& message, int timeout, QV::QvString& answer,
                   void* context) override;
    QVRESULT OnTell(int code, const QV::QvString& message, int timeout, QV::QvString& answer,
                    void* context) override;
    QVRESULT OnStatus(int code, const QV::QvString& message, void* context) override;
    QVRESULT OnResolveScript(const QV::QvString& scriptName, QV::QvString& scriptText,
                             void* context) override;
    QVRESULT OnGetCredentials(QV::SecurityToken& credential, void* context) override;
};

struct ScriptRun {
    QVRESULT result = 0;
    int exitCode = -1;
    int securityError = -1;
    bool reported = false;  // the login-report function ran
    // Captured variables; an absent one reads "<absent>".
    std::map<std::string, std::string> vars;
};

inline constexpr const char* kAbsent = "<absent>";

// A script named `name` holding one function `function` with `body`.
std::string ScriptWith(const std::string& body, const std::string& function = "Login",
                       const std::string& name = "Net");

// Runs `function` of `script` beside `defaultScript` and captures `capture` at the end.
ScriptRun RunScript(QV::VUdOdaInterpreter& interpreter, const std::string& function, const std::string& script,
                    const std::string& defaultScript, FakeScriptHost* host,
                    const std::vector<std::string>& capture = {});

// The body of function Login of script Net, run with an empty default script.
ScriptRun RunBody(QV::VUdOdaInterpreter& interpreter, const std::string& body, FakeScriptHost* host = nullptr,
                  const std::vector<std::string>& capture = {});

std::string Hex(QVRESULT code);

// ---- Implementation -----------------------------------------------------------------


namespace detail {

struct Capture {
    QV::VUdOdaInterpreter* interpreter;
    const std::vector<std::string>* names;
    ScriptRun* run;
};

inline void CaptureVariables(const char*, void* context)
{
    auto* capture = static_cast<Capture*>(context);
    capture->run->reported = true;
    for (const std::string& name : *capture->names) {
        const QV::QvString key(name.c_str());
        if (capture->interpreter->VarExists(key)) {
            QV::QvString value;
            capture->interpreter->GetVar(key, value);
            capture->run->vars[name] = static_cast<const char*>(value);
        } else {
            capture->run->vars[name] = kAbsent;
        }
    }
}

}  // namespace detail

inline void FakeScriptHost::AddCredential(const std::string& name, const std::string& user, const std::string& password,
                                   const std::string& prefix, const std::string& realm, const std::string& cert)
{
    QV::SecurityToken t;
    t.name = name.c_str();
    t.user = user.c_str();
    t.password = password.c_str();
    t.prefix = prefix.c_str();
    t.realm = realm.c_str();
    t.cert = cert.c_str();
    credentials[name] = t;
}

inline QVRESULT FakeScriptHost::OnAsk(int code, const QV::QvString& message, int timeout, QV::QvString& answer,
                               void* context)
{
    contexts.push_back(context);
    asks.push_back({code, static_cast<const char*>(message), timeout});
    answer = askAnswer.c_str();
    return 0;
}

inline QVRESULT FakeScriptHost::OnTell(int code, const QV::QvString& message, int timeout, QV::QvString& answer,
                                void* context)
{
    contexts.push_back(context);
    tells.push_back({code, static_cast<const char*>(message), timeout});
    answer = tellAnswer.c_str();
    return 0;
}

inline QVRESULT FakeScriptHost::OnStatus(int code, const QV::QvString& message, void* context)
{
    contexts.push_back(context);
    statuses.emplace_back(code, static_cast<const char*>(message));
    if (onStatus) {
        onStatus(code);
    }
    return 0;
}

inline QVRESULT FakeScriptHost::OnResolveScript(const QV::QvString& scriptName, QV::QvString& scriptText, void* context)
{
    contexts.push_back(context);
    resolved.push_back(static_cast<const char*>(scriptName));
    const auto it = scripts.find(static_cast<const char*>(scriptName));
    if (it != scripts.end()) {
        scriptText = it->second.c_str();
    }
    return 0;
}

inline QVRESULT FakeScriptHost::OnGetCredentials(QV::SecurityToken& credential, void* context)
{
    contexts.push_back(context);
    credentialNames.push_back(static_cast<const char*>(credential.name));
    const auto it = credentials.find(static_cast<const char*>(credential.name));
    if (it == credentials.end()) {
        credential.user = "partial";  // a refusing host may leave anything behind
        return refusal;
    }
    credential = it->second;
    return 0;
}

inline std::string ScriptWith(const std::string& body, const std::string& function, const std::string& name)
{
    return "<script name=\"" + name + "\"><FUNCTION name=\"" + function + "\">" + body + "</FUNCTION></script>";
}

inline ScriptRun RunScript(QV::VUdOdaInterpreter& interpreter, const std::string& function, const std::string& script,
                    const std::string& defaultScript, FakeScriptHost* host, const std::vector<std::string>& capture)
{
    ScriptRun run;
    detail::Capture c{&interpreter, &capture, &run};
    interpreter.SetLoginReporting(&detail::CaptureVariables, true, &c);
    run.result = interpreter.Execute(function.c_str(), script.c_str(), defaultScript.c_str(), run.exitCode,
                                     run.securityError, host, host, false);
    interpreter.SetLoginReporting(nullptr, false, nullptr);
    return run;
}

inline ScriptRun RunBody(QV::VUdOdaInterpreter& interpreter, const std::string& body, FakeScriptHost* host,
                  const std::vector<std::string>& capture)
{
    return RunScript(interpreter, "Login", ScriptWith(body), "", host, capture);
}

inline std::string Hex(QVRESULT code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

}  // namespace QVTest
