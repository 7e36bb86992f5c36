/*
 * Looks for one test kind's bit in the used group masks of a task.
 */
#include "testlib/test_record_post.h"

namespace Trevanta {

bool TaskRunsTest(const TestDefinition& task, TestType type) {
    for (int i = 0; i < task.groupCount && i < kMaxTestGroups; ++i)
        if (task.groups[i] & (1u << type)) return true;
    return false;
}

}  // namespace Trevanta
