#include "controller/tal_error_text.h"

#include "applayer/tal_api.h"
#include "controller/localized.h"

namespace SkyletApp {

QString TalErrorText(int talError) {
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

}  // namespace SkyletApp
