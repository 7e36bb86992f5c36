#pragma once
// Names of the connection manager's values as the driver prints them, and the driver's exit code
// for each result. Pure functions; safe from any thread.

#include <string>

#include "applayer/tal_api.h"

namespace Skylet {

// The process exit codes of skylet. Each failure class has its own code so scripts can tell
// them apart; the numbers are part of the command-line interface.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,           // the operation failed for another reason
    kExitUsage = 2,            // bad command line
    kExitEngine = 3,           // the data folder or the engine could not be set up
    kExitNoNetwork = 4,        // nothing usable to connect to, radio off, network not responding
    kExitRejected = 5,         // the hotspot refused the account (user name, password, login server)
    kExitNoCredentials = 6,    // no credentials were given
    kExitTimedOut = 7,         // the connect budget or the driver's wait ran out
    kExitBusy = 8,             // the engine was already connecting or disconnecting
    kExitNeedsAnswer = 9,      // a captcha or operator message was left unanswered
    kExitCancelled = 10,
    kExitServer = 11,          // an operator service could not be reached or refused the request
    kExitPortal = 12,          // the hotspot's portal or login gateway failed: an error, no answer,
                               // or a page not reached or not understood; the account was not judged
};

// "TalErrorAccessRejected" and so on; "TalErrors(<n>)" for a value without a name.
std::string TalErrorName(TalErrors error);
// One sentence in plain words for the user.
std::string TalErrorText(TalErrors error);
std::string NetworkStatusName(TalNetworkStatus status);
// "operator network", "operator network (probe)", "free network", "unknown network", "none";
// a combined mask is joined with " or ".
std::string NetworkTypeText(int typeMask);
ExitCode ExitCodeForResult(TalErrors error);
// The exit code of a login that ended with `error` after its script ended with `scriptResult`
// (TalSupportInfo::lastLoginError): a general failure whose script says the portal's page or
// gateway failed is told apart from other failures.
ExitCode ExitCodeForLogin(TalErrors error, int scriptResult);
// The meaning of a standard login-script result code in plain words ("the web login failed");
// empty for a code the login-script protocol does not name.
std::string LoginScriptResultText(int code);

}  // namespace Skylet
