// What skylet tells of an action that outlasted its time-out, for each answer of the engine to
// the Cancel and each way the action ended: "cancelled" only for a Cancel taken and an action
// that ended cancelled; an action that ended by itself, before the Cancel (which the engine then
// refuses) or as it came, is told by its own result.

#include "skylet/cancel_outcome.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Skylet::CancelOutcome;
using Skylet::CancelTimedOutAction;

TEST(CancelOutcomeTest, TellsTheActionsOwnOutcomeWhateverTheEnginesAnswer) {
    struct Case {
        char const* what;
        TalErrors answer;                // the engine's answer to the Cancel
        std::optional<TalErrors> ended;  // the completion, none when it did not come in time
        std::optional<TalErrors> result;
        char const* failure;             // the end of the line told, empty when none
    } const cases[] = {
        {"taken, ended cancelled", TalErrorSuccess, TalErrorCancelled, std::nullopt,
         "connect did not finish within 3 seconds; cancelled"},
        {"taken, ended online as it came", TalErrorSuccess, TalErrorSuccess, TalErrorSuccess, ""},
        {"taken, ended rejected as it came", TalErrorSuccess, TalErrorAccessRejected, TalErrorAccessRejected, ""},
        {"refused: ended online before the Cancel", TalErrorGeneral, TalErrorSuccess, TalErrorSuccess, ""},
        {"refused: ended rejected before the Cancel", TalErrorGeneral, TalErrorAccessRejected,
         TalErrorAccessRejected, ""},
        // Cancelled, but not by this Cancel: that is the action's own end too.
        {"refused: ended cancelled by itself", TalErrorGeneral, TalErrorCancelled, TalErrorCancelled, ""},
        {"refused, no completion", TalErrorGeneral, std::nullopt, std::nullopt,
         "connect did not finish within 3 seconds; the engine refused the Cancel: TalErrorGeneral (the operation "
         "failed)"},
        {"taken, no completion", TalErrorSuccess, std::nullopt, std::nullopt,
         "connect did not finish within 3 seconds; the engine took the Cancel, but the connect had not ended 5 "
         "seconds later"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The completion comes as the Cancel is answered: before it, for a refused Cancel, which
        // is how the engine comes to have nothing to cancel.
        bool completed = false;
        bool cancelled = false;
        CancelOutcome const outcome = CancelTimedOutAction(
            "connect", 3,
            [&] {
                cancelled = true;
                completed = c.ended.has_value();
                return c.answer;
            },
            [&]() -> std::optional<TalErrors> {
                EXPECT_TRUE(cancelled) << "the completion was looked at before the Cancel";
                return completed ? c.ended : std::nullopt;
            });
        EXPECT_EQ(c.result, outcome.result);
        EXPECT_EQ(c.failure, outcome.failure);
    }
}

}  // namespace
