/*
 * Translates plain integers through three independent switches that hold no state and never call
 * each other. Input is int rather than an enum, so values outside the enumerations are legal and
 * end in a default branch. The two name functions hand out string literals: the caller never frees
 * them, and an unknown value gives an empty text, not null, which a %s format can take directly.
 */
#include "applayer/tal_errors.h"

namespace TamselAppLayer {

TalErrors VeskErrorToTalError(int qvError) {
    // The cast keeps the number, so 5 gives the TalErrors whose value is 5. Codes 0 to 8 must
    // therefore keep the same meaning in both enumerations.
    if (qvError >= 0 && qvError <= 8) return static_cast<TalErrors>(qvError);
    switch (qvError) {
        case 10: return TalErrorAccessRejected;
        case 11: return TalErrorAuthenticationGateway;
        case 12: return TalErrorUpdate12;
        case 17: return TalErrorBufferTooSmall;
        case 19: return TalErrorReplyCode103;
        // Five codes share one result, so the caller cannot tell 20 from 26 afterwards.
        case 20:
        case 21:
        case 22:
        case 23:
        case 26: return TalErrorReplyCode;
        case 24: return TalErrorReplyCode301;
        case 25: return TalErrorReplyCode302;
        case 27: return TalErrorClickThroughSucceeded;
        case 28: return TalErrorClickThroughFailed;
        case 29: return TalErrorNetworkNotResponding;
        case 30: return TalErrorExcludedXml;
        case 31: return TalErrorExcludedIpDns;
        case 32: return TalErrorExcludedSsid;
        case 33: return TalErrorExcludedBssid;
        case 34: return TalErrorScriptCode163;
        case 35: return TalErrorCaptchaRequired;
        case 36: return TalErrorScriptCode165;
        case 37: return TalErrorCaptchaCookie;
        case 39: return TalErrorUserInputRequired;
        default: return TalErrorGeneral;
    }
}

char const* GetTalNetworkStatusString(int status) {
    switch (status) {
        case TalNetworkStatusUnknown: return "TalNetworkStatusUnknown";
        case TalOnline: return "TalOnline";
        case TalTamselOnline: return "TalTamselOnline";
        case TalOffline: return "TalOffline";
        case TalTamselOffline: return "TalTamselOffline";
        case TalWifiOff: return "TalWifiOff";
        default: return "";
    }
}

char const* TalNetworkTypeToString(int type) {
    switch (type) {
        case TalNetworkTamsel: return "TalNetworkTamsel";
        case TalNetworkTamselProbe: return "TalNetworkTamselProbe";
        case TalNetworkFree: return "TalNetworkFree";
        case TalNetworkUnknown: return "TalNetworkUnknown";
        case TalNetworkNone: return "TalNetworkNone";
        default: return "";
    }
}

}  // namespace TamselAppLayer
