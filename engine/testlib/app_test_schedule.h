#pragma once
// The application test schedule: an embedding application asks a test server for its named
// schedule ("/velora/<name>.app", which names a test spec id) and for that spec ("vls" reply,
// "vls.testspec=" line); a fetch thread gets both and the tests become key/value tables. While
// a schedule is ready, its test spec id goes into every report header.
//
// Ownership: the schedule record is shared by its handle (handle registry) and its fetch
// thread, so a release while the fetch runs frees nothing the thread reads; the release stops
// the thread (it skips what is left and sets nothing) and waits for it, bounded by the requests'
// own limits. The status is an atomic; tests, spec id and the released flag sit under the
// record's mutex; the library-wide spec id and its owner under their own mutex (taken under the
// record's when the fetch publishes). A release clears
// the library-wide spec id only when it is that schedule's. Replies are bounded: at most
// kMaxAppTests tests of kMaxAppTestKeys keys each, longer lists are cut.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testlib/handle_registry.h"

namespace Trevanta {

constexpr uint32_t kAppScheduleMagic = 0x3B8DC19F;
constexpr int kMaxAppTests = 64;
constexpr size_t kMaxAppTestKeys = 64;

enum AppScheduleStatus : int {
    kAppScheduleFetching = 2,
    kAppScheduleDecoding = 4,
    kAppScheduleReady = 7,
    kAppScheduleFailed = 8,
};

using AppTest = std::map<std::string, std::string>;

// 0 and the handle (status 2, fetch started); -15 for a null handle, server or name; -4, -18.
int AppTestGetSchedule(TestHandle* handle, const char* server, const char* applicationName);
// -3 for a released or foreign handle; -15 for a null output.
int AppTestScheduleGetStatus(TestHandle handle, int* status);
int AppTestScheduleGetTestCount(TestHandle handle, int* count);
// The value of `key` in test `index`, or `defaultValue` (null: "") when absent; -15 when the
// index is outside 0..count-1 or an argument is null.
int AppTestScheduleGetValueForKey(TestHandle handle, int index, const char* key, std::string* value,
                                  const char* defaultValue);
// Stops the fetch, frees the schedule and, when the library-wide spec id is this schedule's,
// sets it back to 0. -3 for a released or foreign handle.
int AppTestReleaseSchedule(TestHandle handle);
// The test spec id of the ready schedule, 0 when none.
int GetAppTestSpecId();

// Readers of the two replies, whole bodies. The spec id of the first "testspecid=" line (a
// leading double quote skipped); false without one.
bool FindAppScheduleSpecId(std::string_view reply, int* specId);
// The value of the first "vls.testspec=" line; false without one.
bool FindAppTestSpec(std::string_view reply, std::string* value);
// The tests of a spec value: after the first "|", each "|" entry is "type=k=v,k=v...", stored
// with "testtype" = type. Bounded as above.
std::vector<AppTest> DecodeAppTest(std::string_view value);

}  // namespace Trevanta
