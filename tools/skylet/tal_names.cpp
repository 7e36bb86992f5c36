/*
 * Translates the engine's numeric results into what the driver shows and returns: names, plain
 * sentences and process exit codes. A result code passes through three separate switches, for its
 * name, its sentence and its exit code, and a login adds a fourth table for the result of its
 * script. The functions share no state and depend only on their arguments, so they may be called
 * from the engine's callback threads as well as from the main one. Codes that a table does not
 * list still give a defined answer. A new engine code should be considered for each table in turn,
 * as none of them is derived from another.
 */
#include "skylet/tal_names.h"

namespace Skylet {

// Gives the enumerator's own spelling, for output that can be searched for in the API header. An
// unlisted value keeps its number: 77, if it had no case, would come out as "TalErrors(77)".
std::string TalErrorName(TalErrors error) {
    // Switching on the int lets values outside the enumeration reach the fallback like any other.
    // The price is that a compiler no longer warns about an enumerator without a case, so a
    // forgotten one shows up just as a bare number at run time.
    switch (static_cast<int>(error)) {
        case TalErrorSuccess: return "TalErrorSuccess";
        case TalErrorGeneral: return "TalErrorGeneral";
        case TalErrorBadArgument: return "TalErrorBadArgument";
        case TalErrorRadioStateRefused: return "TalErrorRadioStateRefused";
        case TalErrorBusy: return "TalErrorBusy";
        case TalErrorCancelled: return "TalErrorCancelled";
        case TalErrorTimedOut: return "TalErrorTimedOut";
        case TalErrorNotInitialized: return "TalErrorNotInitialized";
        case TalErrorAccessRejected: return "TalErrorAccessRejected";
        case TalErrorAuthenticationGateway: return "TalErrorAuthenticationGateway";
        case TalErrorUpdate12: return "TalErrorUpdate12";
        case TalErrorBufferTooSmall: return "TalErrorBufferTooSmall";
        case TalErrorRadioOff: return "TalErrorRadioOff";
        case TalErrorMessageShown: return "TalErrorMessageShown";
        case TalErrorBmsCookie: return "TalErrorBmsCookie";
        case TalErrorClickThroughSucceeded: return "TalErrorClickThroughSucceeded";
        case TalErrorClickThroughFailed: return "TalErrorClickThroughFailed";
        case TalErrorNetworkNotResponding: return "TalErrorNetworkNotResponding";
        case TalErrorExcludedXml: return "TalErrorExcludedXml";
        case TalErrorExcludedIpDns: return "TalErrorExcludedIpDns";
        case TalErrorWrongNetworkType: return "TalErrorWrongNetworkType";
        case TalErrorNoCredentials: return "TalErrorNoCredentials";
        case TalErrorProbeNegative: return "TalErrorProbeNegative";
        case TalErrorExcludedSsid: return "TalErrorExcludedSsid";
        case TalErrorExcludedBssid: return "TalErrorExcludedBssid";
        case TalErrorReplyCode103: return "TalErrorReplyCode103";
        case TalErrorReplyCode: return "TalErrorReplyCode";
        case TalErrorReplyCode301: return "TalErrorReplyCode301";
        case TalErrorReplyCode302: return "TalErrorReplyCode302";
        case TalErrorScriptCode163: return "TalErrorScriptCode163";
        case TalErrorCaptchaRequired: return "TalErrorCaptchaRequired";
        case TalErrorScriptCode165: return "TalErrorScriptCode165";
        case TalErrorCaptchaCookie: return "TalErrorCaptchaCookie";
        case TalErrorUserInputRequired: return "TalErrorUserInputRequired";
    }
    return "TalErrors(" + std::to_string(static_cast<int>(error)) + ")";
}

// The sentences are lower-case fragments without a full stop, because Session puts them in
// brackets after the name: "<what> failed: <name> (<text>)". Keep new ones in that form.
std::string TalErrorText(TalErrors error) {
    switch (static_cast<int>(error)) {
        case TalErrorSuccess: return "done";
        case TalErrorBadArgument: return "the engine refused an argument";
        case TalErrorRadioStateRefused: return "the Wi-Fi adapter cannot switch the radio now";
        case TalErrorBusy: return "the engine is already connecting or disconnecting";
        case TalErrorCancelled: return "the operation was cancelled";
        case TalErrorTimedOut: return "the connection attempt ran out of time";
        case TalErrorNotInitialized: return "the engine is not running";
        case TalErrorAccessRejected: return "the hotspot rejected the user name or password";
        case TalErrorAuthenticationGateway: return "the hotspot's login gateway gave an unexpected answer";
        case TalErrorRadioOff: return "the Wi-Fi radio is off";
        case TalErrorMessageShown: return "an operator message waits for an answer";
        // Both cookie errors mean that an answer, to a message or to a captcha, came with the
        // cookie of a connection that is no longer the current one, so they share a sentence.
        case TalErrorBmsCookie:
        case TalErrorCaptchaCookie: return "the answer belongs to an earlier connection";
        case TalErrorClickThroughFailed: return "the free network's terms page could not be accepted";
        case TalErrorNetworkNotResponding: return "the network does not respond";
        // The four kinds of exclusion read the same to the user; the name printed beside the
        // sentence still tells which rule applied.
        case TalErrorExcludedXml:
        case TalErrorExcludedIpDns:
        case TalErrorExcludedSsid:
        case TalErrorExcludedBssid: return "the network is excluded";
        case TalErrorWrongNetworkType: return "no network of the requested kind is in range";
        case TalErrorNoCredentials: return "no user name and password were given";
        case TalErrorProbeNegative: return "the network is not an operator hotspot";
        case TalErrorCaptchaRequired: return "the hotspot asks for a captcha";
        case TalErrorUserInputRequired: return "the network needs input in a browser";
        case TalErrorReplyCode103:
        case TalErrorReplyCode:
        case TalErrorReplyCode301:
        case TalErrorReplyCode302: return "the hotspot's login server refused the login";
    }
    // Codes without a sentence of their own, TalErrorGeneral among them, end here. The text says
    // little, so the name, and for a login the script's result, have to carry the detail.
    return "the operation failed";
}

// Follows the pattern of TalErrorName, with an unlisted status printed as
// "TalNetworkStatus(<number>)".
std::string NetworkStatusName(TalNetworkStatus status) {
    switch (static_cast<int>(status)) {
        case TalNetworkStatusUnknown: return "TalNetworkStatusUnknown";
        case TalOnline: return "TalOnline";
        case TalTamselOnline: return "TalTamselOnline";
        case TalOffline: return "TalOffline";
        case TalTamselOffline: return "TalTamselOffline";
        case TalWifiOff: return "TalWifiOff";
    }
    return "TalNetworkStatus(" + std::to_string(static_cast<int>(status)) + ")";
}

// Takes a mask, not a single type, and joins the text of each bit that is set in the order of the
// table: TalNetworkTamsel | TalNetworkFree gives "operator network or free network". Bits without
// a row are skipped silently.
std::string NetworkTypeText(int typeMask) {
    static struct {
        int bit;
        char const* text;
    } const kTypes[] = {{TalNetworkTamsel, "operator network"},
                        {TalNetworkTamselProbe, "operator network (probe)"},
                        {TalNetworkFree, "free network"},
                        {TalNetworkUnknown, "unknown network"},
                        {TalNetworkNone, "none"}};
    std::string text;
    for (auto const& t : kTypes) {
        if ((typeMask & t.bit) == 0) continue;
        if (!text.empty()) text += " or ";
        text += t.text;
    }
    // An empty mask reads "none" here, whereas 0 in Options::connectTypes stands for every kind. A
    // caller that prints that option has to treat 0 itself before it calls this.
    return text.empty() ? "none" : text;
}

// Groups the results by what a calling script can do about them, so many codes share one exit
// code. The numbers are explained to the user in HelpText; moving a result to another group
// changes what existing scripts see.
ExitCode ExitCodeForResult(TalErrors error) {
    switch (static_cast<int>(error)) {
        case TalErrorSuccess:
        // A click-through that succeeded is a code of its own but just as much a success, so a
        // test for TalErrorSuccess alone would miss it.
        case TalErrorClickThroughSucceeded: return kExitOk;
        case TalErrorAuthenticationGateway: return kExitPortal;
        case TalErrorAccessRejected:
        case TalErrorReplyCode103:
        case TalErrorReplyCode:
        case TalErrorReplyCode301:
        // The login server's reply codes count as a rejected account, like a refused password,
        // while an unexpected answer from the gateway above is the portal's failure and not the
        // account's.
        case TalErrorReplyCode302: return kExitRejected;
        case TalErrorNoCredentials: return kExitNoCredentials;
        case TalErrorTimedOut: return kExitTimedOut;
        case TalErrorBusy: return kExitBusy;
        case TalErrorCancelled: return kExitCancelled;
        case TalErrorMessageShown:
        case TalErrorCaptchaRequired:
        case TalErrorUserInputRequired:
        case TalErrorBmsCookie:
        // These results leave a question open or mean that its answer came too late. Stale cookies
        // belong here too, since the remedy is to connect again and answer anew.
        case TalErrorCaptchaCookie: return kExitNeedsAnswer;
        case TalErrorRadioOff:
        case TalErrorRadioStateRefused:
        case TalErrorWrongNetworkType:
        case TalErrorNetworkNotResponding:
        case TalErrorProbeNegative:
        case TalErrorExcludedXml:
        case TalErrorExcludedIpDns:
        case TalErrorExcludedSsid:
        case TalErrorExcludedBssid:
        // Whatever the cause, radio, range, exclusion or a terms page, the outcome for the caller
        // is the same: there was no network it could use.
        case TalErrorClickThroughFailed: return kExitNoNetwork;
        case TalErrorNotInitialized: return kExitEngine;
    }
    // The rest, such as TalErrorGeneral and TalErrorBadArgument, gives the plain failure code, so
    // an unlisted result is not mistaken for success.
    return kExitFailed;
}

// Uses the script's result only to refine TalErrorGeneral, which by itself says nothing of the
// cause. TalErrorGeneral with -141 gives kExitPortal, with -103 it stays kExitFailed, and
// TalErrorAccessRejected with -121 stays kExitRejected because the specific error takes
// precedence. A script result of 0, the default in Session::Finish, matches no case, so the answer
// is then that of ExitCodeForResult.
ExitCode ExitCodeForLogin(TalErrors error, int scriptResult) {
    if (error == TalErrorGeneral) {
        switch (scriptResult) {
            case -121:  // the portal's page was not reached or not understood
            case -141:  // the gateway did not answer
                return kExitPortal;
            default: break;
        }
    }
    return ExitCodeForResult(error);
}

// Explains the script's own numbers, which are a different set from TalErrors and must not be
// passed to the functions above. The text is for display only: adding a code here does not alter
// the exit code, which ExitCodeForLogin decides.
std::string LoginScriptResultText(int code) {
    switch (code) {
        case 100: return "the hotspot's AAA server rejected the credentials";
        case 102: return "the hotspot's AAA server failed or did not answer in time";
        case 201: return "the login is still pending at the hotspot";
        case 255: return "the portal's authentication gateway answered with an error or not at all";
        case -101: return "the network wants authentication at association that was not possible";
        case -102: return "authentication at association failed";
        case -103: return "the access point could not be associated with";
        case -111: return "no IP settings were obtained";
        case -121: return "the web login failed: the portal page was not reached or not understood";
        case -131: return "the probe found no operator portal";
        case -133: return "the probe could not decide";
        case -141: return "the gateway did not answer";
        case -142: return "the internet beyond the gateway was not reached";
        case -160: return "the click-through page failed";
        case -161: return "the network did not respond";
        case -162: return "the network is closed";
        case -170: return "a CAPTCHA is required";
        case -171: return "user input is required";
        // Empty means that the code has no standard meaning. The caller has to test for that and
        // show the number alone, or it would print an empty explanation.
        default: return "";
    }
}

}  // namespace Skylet
