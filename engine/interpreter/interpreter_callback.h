#pragma once
// What a login script may ask of its host. The host (the engine core) implements this
// interface and hands it to every VUdOdaInterpreter::Execute with an opaque context pointer,
// which every operation receives back unchanged.
//
// Threads: every operation is called on the thread that runs Execute, inside a command, and
// blocks the script until it returns. An implementation must not call Execute of the same
// interpreter (that is refused as busy); it may call Cancel.
// Ownership: the host owns the object; the interpreter never deletes it (hence no virtual
// destructor here).
//
// Texts handed back (answers, script texts, credentials) are stored by the interpreter exactly
// as given: they are never read as variable references.

#include "foundation/qv_string.h"
#include "foundation/qvresult.h"
#include "interpreter/security_token.h"

namespace QV {

class VUdOdaInterpreterCallback {
public:
    // ASK: a question for the user. `answer` is empty on entry; whatever it holds on return is
    // stored in the command's result variable. The result is not used.
    virtual QVRESULT OnAsk(int code, const QvString& message, int timeout, QvString& answer,
                           void* context) = 0;
    // TELL: the same contract as OnAsk.
    virtual QVRESULT OnTell(int code, const QvString& message, int timeout, QvString& answer,
                            void* context) = 0;
    // STATUS: progress of the login (status codes of the message tables). Result not used.
    virtual QVRESULT OnStatus(int code, const QvString& message, void* context) = 0;
    // A function was asked for in a script that is not loaded. Fill `scriptText` (empty on
    // entry) with the script's XML text, or leave it empty when the host has no such script.
    virtual QVRESULT OnResolveScript(const QvString& scriptName, QvString& scriptText,
                                     void* context) = 0;
    // Fill user, password, prefix, realm and certificate of the credential named by
    // `credential.name`. Any result with the top bit set (negative as a signed int) means the
    // host has no such credential; every other result is success.
    virtual QVRESULT OnGetCredentials(SecurityToken& credential, void* context) = 0;

protected:
    ~VUdOdaInterpreterCallback() = default;
};

// Receives the JSON login report at the end of a run: the text (zero-terminated, valid only
// during the call) and the context given to SetLoginReporting.
typedef void (*LoginReportFunction)(const char* report, void* context);

}  // namespace QV
