/*
 * Turns the numeric codes of scripts, interpreter runs, portal replies and searches into the
 * engine's public values, one switch per code family. For a script run, InterpreterResultToQvError
 * comes first and its result goes into ScriptOutcomeToQvError, which looks at the script's own
 * code only if the run counted as a success. The same number can mean different things in
 * different tables: 150 is a success as a result code, a logout in progress as a status and the
 * operator's network as a probe code. No state is kept, and a code without a case falls to its
 * table's default.
 */
#include "core/qv_errors.h"

namespace Tamsel {

QvErrors VUdodaScriptCodeToQvError(int scriptResult) {
    switch (scriptResult) {
        case 0:
        case 50:
        case 150:
            return QvSuccess;
        case 100:
            return QvErrAccessRejected;
        case 102:
            return QvErrScriptTimeout;
        case 160:
            return QvErrClickThroughSucceeded;
        case 255:
            return QvErrAuthenticationGateway;
        case -141:
            return QvErrGatewayUnreachable;
        case -142:
            return QvErrInternetUnreachable;
        case -160:
            return QvErrClickThroughFailed;
        case -161:
            return QvErrNetworkNotResponding;
        case -163:
            return QvErrScriptCode163;
        case -164:
            return QvErrScriptCode164;
        case -165:
            return QvErrScriptCode165;
        case -166:
            return QvErrScriptCode166;
        case -170:
            return QvErrCaptchaRequired;
        case -171:
            return QvErrUserInputRequired;
        case -173:
            return QvErrScriptCode173;
        default:
            return QvErrGeneral;
    }
}

QvErrors ReplyCodeToQvError(int replyCode) {
    switch (replyCode) {
        case 103:
            return QvErrReplyCode103;
        case 296:
            return QvErrReplyCode296;
        case 297:
            return QvErrReplyCode297;
        case 298:
            return QvErrReplyCode298;
        case 299:
            return QvErrReplyCode299;
        case 301:
            return QvErrReplyCode301;
        case 302:
            return QvErrReplyCode302;
        default:
            return QvErrReplyCodeOther;
    }
}

// A successful status says only that the run itself ended well, so a failing script code still
// gives QvSuccess here and is left for ScriptOutcomeToQvError to translate.
QvErrors InterpreterResultToQvError(QVRESULT status, int scriptResult, int replyCode) {
    if (QV::Succeeded(status)) {
        // The reply code is more specific than the script's -142, so it wins when present: -142
        // with reply 297 gives QvErrReplyCode297. With reply 0 the result is QvSuccess, and
        // ScriptOutcomeToQvError then turns -142 into QvErrInternetUnreachable. The zero test
        // matters because ReplyCodeToQvError would map 0 to QvErrReplyCodeOther.
        if (scriptResult == -142 && replyCode != 0) {
            return ReplyCodeToQvError(replyCode);
        }
        return QvSuccess;
    }
    switch (status) {
        case QV::QV_INT_E_CANCELLED:
            return QvErrCancelled;
        case QV::QV_INT_E_BUSY:
            return QvErrBusy;
        case QV::QV_INT_E_TIMEOUT:
            return QvErrScriptTimeout;
        default:
            return QvErrInterpreterFailure;
    }
}

QvErrors ScriptOutcomeToQvError(QvErrors runResult, int scriptResult) {
    // A run error is kept as it is, so a cancelled run stays QvErrCancelled whatever script code
    // accompanies it.
    return runResult == QvSuccess ? VUdodaScriptCodeToQvError(scriptResult) : runResult;
}

QvErrors QVRESULTToQvError(QVRESULT result) {
    if (QV::Succeeded(result)) {
        return QvSuccess;
    }
    switch (result) {
        case 0x80000001u:
            return QvErrSearchUnavailable;
        case 0x80000002u:
            return QvErrBadArgument;
        case 0x80000003u:
            return QvErrSearchRejected;
        case 0x80000004u:
            return QvErrSearchWrongState;
        case 0x80000005u:
            return QvErrBusy;
        case 0x80000006u:
            return QvErrCancelled;
        case 0x80000008u:
            return QvErrSearchNotFound;
        // Failures without a case end here, 0x80000007 among them, since the cases go from 6 to 8.
        default:
            return QvErrGeneral;
    }
}

QvStatus ScriptStatusToQvStatus(int code) {
    switch (code) {
        case 131:
            return QvStatusProbeSucceeded;
        case 120:
            return QvStatusWebLoginStarting;
        case 121:
            return QvStatusWebLoginSucceeded;
        case 141:
        case 142:
            return QvStatusCheckSucceeded;
        case 150:
            return QvStatusLoggingOut;
        case 151:
            return QvStatusLogoutSucceeded;
        case -131:
            return QvStatusProbeFailed;
        case -121:
            return QvStatusWebLoginFailed;
        case -141:
            return QvStatusGatewayUnreachable;
        case -142:
            return QvStatusInternetUnreachable;
        case -151:
            return QvStatusLogoutFailed;
        default:
            return QvStatusOther;
    }
}

// Result codes have their own reading for a probe: 0, a success in VUdodaScriptCodeToQvError, has
// no case here and gives QvProbeFailed.
QvProbeResult ProbeCodeToProbeResult(int scriptResult) {
    switch (scriptResult) {
        case 150:
            return QvProbeOperatorNetwork;
        case -131:
            return QvProbeNegative;
        case -133:
            return QvProbeIndeterminate;
        default:
            return QvProbeFailed;
    }
}

}  // namespace Tamsel
