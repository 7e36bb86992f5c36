#pragma once
// CancelOutcome: what the driver tells of an action (a connect, a login, a message answer, a
// captcha answer, a directory update) that outlasted its time-out and was then asked to cancel.
//
// The action may end by itself at any moment around the Cancel: between the time-out and the
// Cancel (the engine then refuses the Cancel, having nothing left to cancel), or while the Cancel
// is on its way (the engine takes it, and the action still ends with its own result). So the
// completion is looked at whatever the engine answered, and "cancelled" is said only when the
// engine took the Cancel and the action ended with TalErrorCancelled; an action that ended any
// other way is told by its own result, as if it had ended before the time-out.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "applayer/tal_api.h"

namespace Skylet {

// How long the driver waits for an action's completion once it has asked to cancel it: a cancel
// taken ends a request in flight at once, so this only bounds an engine that failed to.
constexpr int kCancelEndSeconds = 5;

struct CancelOutcome {
    // The action's own result, for the command to carry on with as after an ordinary completion;
    // none when the command ends here with `failure`.
    std::optional<TalErrors> result;
    // The line for standard error when the command ends here ("<what> did not finish within <n>
    // seconds; ..."), empty otherwise.
    std::string failure;
};

// Asks `cancel` (TalCancelConnect, TalCancelUpdate), then `awaitEnd` for the action's completion
// (none when it has not come within the caller's bound), and tells the outcome. `what` names the
// action ("connect"), `timeoutSeconds` the time-out it outlasted. Called on the waiting thread.
CancelOutcome CancelTimedOutAction(char const* what, int timeoutSeconds, std::function<TalErrors()> const& cancel,
                                   std::function<std::optional<TalErrors>()> const& awaitEnd);

}  // namespace Skylet
