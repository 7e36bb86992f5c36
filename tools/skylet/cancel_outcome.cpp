#include "skylet/cancel_outcome.h"

#include <cstdio>

#include "skylet/tal_names.h"

namespace Skylet {

namespace {

std::string ErrorWords(TalErrors error) { return TalErrorName(error) + " (" + TalErrorText(error) + ")"; }

}  // namespace

CancelOutcome CancelTimedOutAction(char const* what, int timeoutSeconds, std::function<TalErrors()> const& cancel,
                                   std::function<std::optional<TalErrors>()> const& awaitEnd) {
    TalErrors const answer = cancel();
    // Looked at even after a refusal: an action that ended just before the Cancel is why the
    // engine had nothing to cancel.
    std::optional<TalErrors> const ended = awaitEnd();
    std::string const head =
        std::string(what) + " did not finish within " + std::to_string(timeoutSeconds) + " seconds; ";
    CancelOutcome outcome;
    if (!ended) {
        outcome.failure = answer == TalErrorSuccess
                              ? head + "the engine took the Cancel, but the " + what + " had not ended " +
                                    std::to_string(kCancelEndSeconds) + " seconds later"
                              : head + "the engine refused the Cancel: " + ErrorWords(answer);
        return outcome;
    }
    if (answer == TalErrorSuccess && *ended == TalErrorCancelled) {
        outcome.failure = head + "cancelled";
        return outcome;
    }
    // It ended by itself around the Cancel: its own outcome is the one to tell.
    outcome.result = *ended;
    return outcome;
}

}  // namespace Skylet
