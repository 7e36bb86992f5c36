/*
 * Fetches an application's test schedule in the background and serves the decoded tests through a
 * handle. The start call registers a record and hands a share of it to a thread, which makes two
 * requests: one for the spec id, one for the test list that id names. Results are published under
 * the record's mutex together with a library-wide spec id, and callers poll the status before
 * reading counts and values. Releasing removes the handle, stops and awaits the thread, and clears
 * the spec id if this record was its last publisher.
 */
#include "testlib/app_test_schedule.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "testlib/audit_log.h"
#include "testlib/http_client.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/test_errors.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {

// A release waits for the fetch thread at most this long: two requests' own limits and a margin.
constexpr uint32_t kAppScheduleReleaseWaitMs = 130000;

// Shared by the handle and the fetch thread, so it outlives a release whose wait runs out. The
// names and the handle are set before the thread starts and only read afterwards, which is why
// they need no lock.
struct AppSchedule {
    std::string applicationName;
    std::string server;
    std::atomic<int> status{kAppScheduleFetching};
    std::atomic<bool> stop{false};
    std::atomic<bool> threadEnded{false};
    std::mutex mu;
    int specId = 0;             // guarded by mu
    std::vector<AppTest> tests;  // guarded by mu
    TestHandle handle = nullptr;
};

std::mutex appSpecMutex;
int appSpecId = 0;                 // guarded by appSpecMutex
// The record that published last. Releasing an older record compares unequal and leaves the newer
// one's id in place.
TestHandle appSpecOwner = nullptr;  // guarded by appSpecMutex

// The lines of a reply, without their line ends.
template <typename Visit>
void ForEachAppScheduleLine(std::string_view reply, Visit visit) {
    size_t at = 0;
    // The bound includes the size itself, so an empty reply, or the end after a final newline, is
    // visited as one empty line. The visitor returns true to stop early.
    while (at <= reply.size()) {
        size_t end = reply.find('\n', at);
        if (end == std::string_view::npos) end = reply.size();
        std::string_view line = reply.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (visit(line)) return;
        at = end + 1;
    }
}

// Keeps empty parts: "a||b" gives "a", "" and "b", and an empty text gives one empty part. The
// parts are views, so the text must outlive them.
std::vector<std::string_view> SplitAppSchedule(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (true) {
        size_t const end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return parts;
}

// The fetch thread: the schedule document, then the test spec it names.
void GetAppTestScheduleThread(void* argument) {
    // Takes over the heap-allocated share, which keeps the record alive until the thread returns.
    std::unique_ptr<std::shared_ptr<AppSchedule>> holder(static_cast<std::shared_ptr<AppSchedule>*>(argument));
    AppSchedule& schedule = **holder;
    std::string body;
    std::string const path = "/velora/" + URLEncodeString(schedule.applicationName.c_str()) + ".app";
    int status = HttpGet(schedule.server.c_str(), path.c_str(), AppendReplyBody, &body);
    schedule.status.store(kAppScheduleDecoding);
    int specId = 0;
    bool ok = status == 200 && FindAppScheduleSpecId(body, &specId);
    std::vector<AppTest> tests;
    // A release during the first request is noticed here and saves the second one.
    if (ok && !schedule.stop.load()) {
        body.clear();
        std::string const vls = "/velora/VeloraServer/vls?testid=" + std::to_string(specId);
        status = HttpGet(schedule.server.c_str(), vls.c_str(), AppendReplyBody, &body);
        std::string value;
        ok = status == 200 && FindAppTestSpec(body, &value);
        if (ok) tests = DecodeAppTest(value);
    }
    {
        // Under the record's mutex, which a release takes to stop the thread: once released,
        // nothing is published.
        std::lock_guard<std::mutex> lock(schedule.mu);
        ok = ok && !schedule.stop.load();
        if (ok) {
            schedule.specId = specId;
            schedule.tests = std::move(tests);
            // Taken inside the record's mutex. The release path lets go of that mutex before
            // taking this one; nesting them the other way round could deadlock.
            std::lock_guard<std::mutex> spec(appSpecMutex);
            appSpecId = specId;
            appSpecOwner = schedule.handle;
        }
    }
    AuditLog(ok ? "Application test schedule %s: test spec %d\n" : "Application test schedule %s: failed\n",
             schedule.applicationName.c_str(), specId);
    // Stored after the results, so a caller that sees the ready status also finds the tests. The
    // ended flag comes last because a release waits on it.
    schedule.status.store(ok ? kAppScheduleReady : kAppScheduleFailed);
    schedule.threadEnded.store(true);
}

std::shared_ptr<AppSchedule> FindAppSchedule(TestHandle handle) {
    return FindHandleOf<AppSchedule>(handle, kAppScheduleMagic);
}

// A fetching record behind a new handle; null when no handle could be had.
std::shared_ptr<AppSchedule> NewAppTestSchedule(const char* server, const char* applicationName) {
    auto schedule = std::make_shared<AppSchedule>();
    schedule->server = server;
    schedule->applicationName = applicationName;
    schedule->handle = RegisterHandleOf(kAppScheduleMagic, schedule);
    return schedule->handle ? schedule : nullptr;
}

// Ends a record whose handle was removed: stops its fetch thread and waits for it (bounded),
// then clears the library-wide spec id if the record set it.
void DeleteAppTestSchedule(const std::shared_ptr<AppSchedule>& schedule) {
    {
        std::lock_guard<std::mutex> lock(schedule->mu);
        schedule->stop.store(true);  // under mu: the thread publishes nothing after this
    }
    uint32_t const start = GetMsTicks();
    while (!schedule->threadEnded.load() && TicksSince(start) < kAppScheduleReleaseWaitMs) Suspend(10);
    // By now the thread has either published, and is undone here, or has been barred by the stop
    // flag. This holds even when the wait above ran out.
    std::lock_guard<std::mutex> lock(appSpecMutex);
    if (appSpecOwner == schedule->handle) {
        appSpecId = 0;
        appSpecOwner = nullptr;
    }
}

}  // namespace

bool FindAppScheduleSpecId(std::string_view reply, int* specId) {
    static constexpr std::string_view kKey = "testspecid=";
    bool found = false;
    ForEachAppScheduleLine(reply, [&](std::string_view line) {
        if (line.substr(0, kKey.size()) != kKey) return false;
        std::string value(line.substr(kKey.size()));
        if (!value.empty() && value.front() == '"') value.erase(0, 1);
        // The number conversion stops at the first non-digit, so "42" in quotes gives 42 once the
        // opening quote is gone. Text without a leading number gives 0 and still counts as found.
        if (specId) *specId = std::atoi(value.substr(0, 16).c_str());
        found = true;
        return true;
    });
    return found;
}

bool FindAppTestSpec(std::string_view reply, std::string* value) {
    static constexpr std::string_view kKey = "vls.testspec=";
    bool found = false;
    ForEachAppScheduleLine(reply, [&](std::string_view line) {
        if (line.substr(0, kKey.size()) != kKey) return false;
        if (value) value->assign(line.substr(kKey.size()));
        found = true;
        return true;
    });
    return found;
}

// Skips everything up to the first bar, then reads one test per bar-separated entry.
// "x|ping=count=5,host=a|dns" gives a "ping" test with count 5 and host a, then a "dns" test with
// no other keys.
std::vector<AppTest> DecodeAppTest(std::string_view value) {
    std::vector<AppTest> tests;
    size_t const first = value.find('|');
    if (first == std::string_view::npos) return tests;
    for (std::string_view entry : SplitAppSchedule(value.substr(first + 1), '|')) {
        if (static_cast<int>(tests.size()) >= kMaxAppTests) break;
        AppTest test;
        size_t const equals = entry.find('=');
        test["testtype"] = std::string(entry.substr(0, equals));
        if (equals != std::string_view::npos) {
            for (std::string_view pair : SplitAppSchedule(entry.substr(equals + 1), ',')) {
                if (pair.empty()) continue;
                // The test type is already in the map and counts towards this limit.
                if (test.size() >= kMaxAppTestKeys) break;
                size_t const eq = pair.find('=');
                std::string key(pair.substr(0, eq));
                // Skipping this key keeps a pair from overwriting the type taken from the entry's
                // start.
                if (key.empty() || key == "testtype") continue;
                test[key] = eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
            }
        }
        // An empty entry is kept as a test with an empty type, so "x|" yields one test.
        tests.push_back(std::move(test));
    }
    return tests;
}

int AppTestGetSchedule(TestHandle* handle, const char* server, const char* applicationName) {
    if (!handle || !server || !*server || !applicationName) return kBadParameter;
    *handle = nullptr;
    auto schedule = NewAppTestSchedule(server, applicationName);
    if (!schedule) return kNoResource;
    auto* argument = new std::shared_ptr<AppSchedule>(schedule);
    if (!StartThread(GetAppTestScheduleThread, argument, false, nullptr, "trv-appsched")) {
        delete argument;
        // Removes the handle directly: with no thread to set the ended flag, the normal release
        // would wait out its whole limit.
        RemoveHandle(schedule->handle, kAppScheduleMagic);
        return kThreadFailed;
    }
    *handle = schedule->handle;
    return 0;
}

int AppTestScheduleGetStatus(TestHandle handle, int* status) {
    auto schedule = FindAppSchedule(handle);
    if (!schedule) return kInvalidHandle;
    if (!status) return kBadParameter;
    *status = schedule->status.load();
    return 0;
}

int AppTestScheduleGetTestCount(TestHandle handle, int* count) {
    auto schedule = FindAppSchedule(handle);
    if (!schedule) return kInvalidHandle;
    if (!count) return kBadParameter;
    std::lock_guard<std::mutex> lock(schedule->mu);
    *count = static_cast<int>(schedule->tests.size());
    return 0;
}

int AppTestScheduleGetValueForKey(TestHandle handle, int index, const char* key, std::string* value,
                                  const char* defaultValue) {
    auto schedule = FindAppSchedule(handle);
    if (!schedule) return kInvalidHandle;
    if (!key || !value) return kBadParameter;
    std::lock_guard<std::mutex> lock(schedule->mu);
    // Until the fetch has published, the list is empty and every index is refused here.
    if (index < 0 || index >= static_cast<int>(schedule->tests.size())) return kBadParameter;
    AppTest const& test = schedule->tests[static_cast<size_t>(index)];
    // A missing key is no error: the caller gets the default, or an empty text when that is null.
    auto const found = test.find(key);
    *value = found != test.end() ? found->second : std::string(defaultValue ? defaultValue : "");
    return 0;
}

int AppTestReleaseSchedule(TestHandle handle) {
    auto schedule = RemoveHandleOf<AppSchedule>(handle, kAppScheduleMagic);
    if (!schedule) return kInvalidHandle;
    // Can block until the current request ends, up to the wait limit, so callers should expect a
    // delay.
    DeleteAppTestSchedule(schedule);
    return 0;
}

int GetAppTestSpecId() {
    std::lock_guard<std::mutex> lock(appSpecMutex);
    return appSpecId;
}

}  // namespace Trevanta
