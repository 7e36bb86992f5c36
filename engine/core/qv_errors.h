#pragma once
// The fixed translation tables from the interpreter's and the scripts' codes to the public
// QvErrors and QvStatus values. Pure functions: safe from any thread.

#include "core/qv_api.h"
#include "foundation/qvresult.h"

namespace Tamsel {

// A script's result code (_ERRCODE) to QvErrors: 0, 50 and 150 are success; codes without a
// public value of their own are QvErrGeneral.
QvErrors VUdodaScriptCodeToQvError(int scriptResult);

// An interpreter run's status to QvErrors. A successful status is QvSuccess, except that a
// script that ended with -142 and a non-zero portal reply code reports that reply code.
// Cancelled, busy and time-out have their own values; any other failure is
// QvErrInterpreterFailure.
QvErrors InterpreterResultToQvError(QVRESULT status, int scriptResult, int replyCode);

// What an operation's script run amounts to: a run that ended (`runResult` QvSuccess) takes its
// script's result code through VUdodaScriptCodeToQvError, so a script that ran to its end with a
// failure code (a logout page that failed, "-151") is a failure; any other run result stands.
// Every decision on an operation's success (its public result, whether a logout forgets the
// session) reads this, not the run result alone.
QvErrors ScriptOutcomeToQvError(QvErrors runResult, int scriptResult);

// A portal reply code (non-zero) to its QvErrors value (19-26).
QvErrors ReplyCodeToQvError(int replyCode);

// Results of the hotspot search to QvErrors: non-negative is success; the generic failure
// codes have their own values; any other failure is QvErrGeneral.
QvErrors QVRESULTToQvError(QVRESULT result);

// A script's STATUS code to the QvStatus handed to the status callback.
QvStatus ScriptStatusToQvStatus(int code);

// The probe outcome for a "_Probe" code (run result already success).
QvProbeResult ProbeCodeToProbeResult(int scriptResult);

}  // namespace Tamsel
