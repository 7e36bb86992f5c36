/*
 * Chooses localized texts for engine error codes. TalErrorText() maps a code to a general cause;
 * LogOutFailureText() starts from that cause, replaces it where the logout address decides, and
 * joins it with the code and optional advice.
 */
#include "controller/tal_error_text.h"

#include "applayer/tal_api.h"
#include "controller/localized.h"

namespace SkyletApp {

QString TalErrorText(int talError) {
    // Stays in force for codes the switch does not list, so an unknown number still gets a text.
    char const* key = "TAL_ERROR_OTHER";
    switch (talError) {
        case TalErrorGeneral: key = "TAL_ERROR_GENERAL"; break;
        case TalErrorBadArgument: key = "TAL_ERROR_BAD_ARGUMENT"; break;
        case TalErrorBusy: key = "TAL_ERROR_BUSY"; break;
        case TalErrorCancelled: key = "TAL_ERROR_CANCELLED"; break;
        case TalErrorTimedOut: key = "TAL_ERROR_TIMED_OUT"; break;
        case TalErrorNotInitialized: key = "TAL_ERROR_NOT_INITIALIZED"; break;
        case TalErrorNetworkNotResponding: key = "TAL_ERROR_NETWORK_NOT_RESPONDING"; break;
        default: break;
    }
    return Localized::string(QString::fromLatin1(key));
}

bool LogOutCauseTurnsOnTheAddress(int talError) { return talError == TalErrorGeneral; }

QString LogOutFailureText(int talError, bool logoutAddressKnown) {
    QString cause = TalErrorText(talError);
    char const* advice = nullptr;
    // Example: TalErrorGeneral with a known address gives the page cause and the retry advice;
    // without one, both cause and advice speak of the missing address.
    if (LogOutCauseTurnsOnTheAddress(talError)) {
        // The session's address kept means the logout page was asked and failed; none means
        // there was nothing to ask, and asking again cannot help.
        cause = Localized::string(logoutAddressKnown ? QStringLiteral("LOGOUT_ERROR_PAGE")
                                                     : QStringLiteral("LOGOUT_ERROR_NO_ADDRESS"));
        advice = logoutAddressKnown ? "LOGOUT_ADVICE_RETRY" : "LOGOUT_ADVICE_NO_ADDRESS";
    } else if (talError == TalErrorBusy) {
        advice = "LOGOUT_ADVICE_BUSY";
    } else if (talError == TalErrorTimedOut || talError == TalErrorNetworkNotResponding) {
        advice = "LOGOUT_ADVICE_RETRY";
    }
    // arg() fills the lowest-numbered place first, so a translated format must keep %1 for the
    // cause and %2 for the code.
    QString message = Localized::string(QStringLiteral("LOGOUT_FAILED_FMT")).arg(cause).arg(talError);
    if (advice != nullptr) message += QStringLiteral("\n\n") + Localized::string(QString::fromLatin1(advice));
    return message;
}

}  // namespace SkyletApp
