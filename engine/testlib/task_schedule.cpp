/*
 * Turns the controller's text reply into the task table and applies the run-state changes of
 * sessions to it. A reply is split at commas, its list at semicolons and each entry at bars, and
 * the V7 or V8 decoder fills a definition from the fields. A definition in a slot is replaced, not
 * edited: a change is made on a copy that is then swapped in. Public calls that touch the table
 * take tableMutex, while the helpers named Locked expect it held; the mutex is not recursive, so
 * code under it must not call a function that locks it again.
 */
#include "testlib/task_schedule.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "testlib/audit_log.h"
#include "testlib/controller_record.h"

namespace Trevanta {

namespace {

using TaskTable = TaskTableView;

std::mutex tableMutex;
TaskTable& Table() {  // guarded by tableMutex
    // Allocated once and not destroyed at exit, so no static destructor takes the table from a
    // thread that is still running.
    static auto* table = new TaskTable;
    return *table;
}

// Empty parts are kept so that field numbers stay aligned: "a||b" gives "a", "" and "b". The
// result has at least one part, even for an empty text.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

bool Yes(const std::string& v) { return !v.empty() && (v[0] == 'y' || v[0] == 'Y'); }

// Reads a decimal number after optional spaces. A sign or other non-digit at the front fails, text
// after the digits is ignored ("60s" reads as 60), and *out is left untouched on failure, so
// callers keep their earlier value.
bool Number(const std::string& text, long long min, long long max, long long* out) {
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    long long v = strtoll(p, nullptr, 10);
    if (errno == ERANGE || v < min || v > max) return false;
    *out = v;
    return true;
}

// The controller sends the same list again and again, so the remaining runs are reset only for a
// new task or a changed count. A task with 3 of 10 runs left stays at 3 when 10 arrives again, and
// goes to 12 when 12 arrives.
void SetRunCount(TestDefinition* d, const std::string& field, bool fresh) {
    long long count = 0;
    if (!Number(field, 0, 65535, &count)) return;
    if (fresh || d->runCount != count) {
        d->runCount = static_cast<uint16_t>(count);
        d->runsLeft = static_cast<uint16_t>(count);
    }
}

// V8: "|"-separated, tests from field N + 2 in triples. False when decoding ended early.
bool DecodeV8TestFields(const std::vector<std::string>& f, TestDefinition* d, bool fresh) {
    long long n = 0;
    long long first = f.size();
    // With "12" in field 1 the triples begin at field 14. A missing or unreadable count leaves the
    // start at the end of the fields, so the loop below decodes no tests.
    if (f.size() > 1 && Number(f[1], 0, static_cast<long long>(f.size()), &n)) first = n + 2;
    if (f.size() > 3) {
        long long kind = 0;
        // An unreadable kind stays 0, which the check below turns away like the other kinds that
        // run no tests.
        Number(f[3], 0, LLONG_MAX, &kind);
        d->flags = (d->flags & ~def::kKindMask) | (static_cast<uint32_t>(kind) & def::kKindMask);
        uint32_t k = d->flags & def::kKindMask;
        // Reached only through DecodeTestsLocked, so tableMutex is already held and must not be
        // taken here.
        if (k == 3) Table().flags |= tasks::kAutoShutdown;
        if (k != 1 && k != 2 && k != 5) return false;
    }
    if (f.size() > 4) SetServerIp(&d->servers.testServer, f[4].c_str());
    if (f.size() > 5) d->password = f[5];
    long long v = 0;
    if (f.size() > 6 && Number(f[6], 0, UINT32_MAX, &v)) d->intervalMs = static_cast<uint32_t>(v);
    if (f.size() > 7) SetRunCount(d, f[7], fresh);
    if (f.size() > 8) SetServerIp(&d->servers.reportServer, f[8].c_str());
    if (f.size() > 9 && Yes(f[9])) d->flags |= def::kYFlag;
    if (f.size() > 11 && Number(f[11], 0, INT_MAX, &v)) d->testSpecId = static_cast<int>(v);
    // Each triple is a test name field, a yes/no field and a spec. A triple cut short at the end
    // of the entry counts as off, or as having an empty spec.
    for (size_t i = static_cast<size_t>(first); i < f.size(); i += 3) {
        std::string spec = i + 2 < f.size() ? f[i + 2] : std::string();
        bool on = i + 1 < f.size() && Yes(f[i + 1]);
        DecodeV8TestInfo(f[i], on, spec, d);
    }
    return true;
}

// Whether the controller's configuration document is 7.0-7.2, or 7.3 without a letter past "e".
bool OldV7Controller() {
    ServerRecord c = GetTargetServer();
    if (c.versionMajor != 7) return false;
    if (c.versionMinor <= 2) return true;
    return c.versionMinor == 3 && (c.versionSuffix == ' ' || tolower(c.versionSuffix) <= 'e');
}

bool DecodeV7TestFields(const std::vector<std::string>& f, TestDefinition* d, bool fresh) {
    long long v = 0;
    // A field beyond the end of a short entry counts as "no".
    auto on = [&](size_t i) { return f.size() > i && Yes(f[i]); };
    if (f.size() > 1 && Number(f[1], 0, LLONG_MAX, &v)) {
        d->flags = (d->flags & ~def::kKindMask) | (static_cast<uint32_t>(v) & def::kKindMask);
    }
    if (f.size() > 4 && Number(f[4], 0, UINT32_MAX, &v)) d->intervalMs = static_cast<uint32_t>(v);
    if (on(5)) d->flags |= def::kSpeedDown;
    if (on(6)) d->flags |= def::kSpeedUp;
    if (on(7)) d->flags |= def::kVoipOn;
    if (on(8)) d->flags |= def::kRouteOn;
    if (on(9)) d->flags |= def::kDownHttp | def::kUpHttp;
    if (f.size() > 10) SetRunCount(d, f[10], fresh);
    if (on(11)) d->flags |= def::kYFlag;
    if (f.size() > 12 && (d->flags & (def::kSpeedDown | def::kSpeedUp))) d->flags |= def::kSpeedOn;
    int* voip[] = {&d->voip.lines, &d->voip.bytesPerPacket, &d->voip.packetsPerSecond, &d->voip.simulationMs,
                   &d->voip.discardMs};
    // Fields 13 to 17 fill the five VoIP settings in the order of the array; one that is missing
    // or unreadable leaves its setting as it was.
    for (size_t i = 13; i <= 17 && i < f.size(); ++i) {
        if (Number(f[i], 0, INT_MAX, &v)) *voip[i - 13] = static_cast<int>(v);
    }
    if (on(18)) d->flags |= def::kV7Field18;
    // Split returns at least one part, so this cannot wrap below zero. The index of the last field
    // tells which layout was sent, and the one ending at 12 is accepted only from an older
    // controller.
    size_t last = f.size() - 1;
    bool decoded = last == 17 || last == 18 || (last == 12 && OldV7Controller());
    // DecodeTestsLocked stores a new entry only when testsOn is above zero, so this is what lets a
    // V7 task into the table.
    if (decoded) d->testsOn = 1;
    return decoded;
}

// A fresh definition for `entry`: from `old` (keeping its run state) or new.
std::shared_ptr<TestDefinition> DecodeTest(const std::string& entry, const TestDefinition* old, bool v8) {
    // Copying the old definition is what carries the start time, remaining runs and session state
    // over to the new one.
    auto d = old ? std::make_shared<TestDefinition>(*old) : std::make_shared<TestDefinition>();
    if (!old) {
        d->servers.controllerCopy = GetTargetServer();
        d->flags |= def::kDueNow;
        d->taskId = HBRAGetTestId(entry, v8);
    }
    // The decoders mostly switch options on and do not switch them off, so servers and option
    // flags are cleared first; otherwise an option dropped from the controller's list would stay
    // set. The due-at-once flag is not in the mask, so a task still waiting for its first run
    // stays due.
    d->servers.testServer = ServerRecord{};
    d->servers.reportServer = ServerRecord{};
    d->flags &= ~(def::kYFlag | def::kSpeedOn | def::kSpeedDown | def::kSpeedUp | def::kDownHttp | def::kUpHttp |
                  def::kVoipOn | def::kV7Field18 | def::kRouteOn | def::kOmniTrace | def::kCapacityOn |
                  def::kCapacityUp | def::kCapacityDown);
    SetDefaultTestParameters(d.get());
    std::vector<std::string> fields = Split(entry, '|');
    if (v8) {
        DecodeV8TestFields(fields, d.get(), old == nullptr);
    } else {
        DecodeV7TestFields(fields, d.get(), old == nullptr);
    }
    return d;
}

void DeleteAtLocked(TaskTable& t, int index) {
    if (!t.slots[index]) return;
    AuditLog("Deleting Task %s\n", t.slots[index]->taskId.c_str());
    t.slots[index].reset();
}

// Brings the slots in line with `list` in three passes: entries whose id is in the table update
// their slot, slots that no entry matched are deleted, and the remaining entries are added.
// Deleting before adding lets a full table of 25 exchange tasks in one go. An empty list matches
// nothing and so empties the table. The caller holds tableMutex.
void DecodeTestsLocked(TaskTable& t, const std::string& list) {
    const bool v8 = GetTargetServer().versionMajor >= 8;
    bool seen[kTaskSlots] = {};
    std::vector<std::string> kept;
    bool logged = false;
    for (const std::string& entry : Split(list, ';')) {
        if (HBRAGetTestId(entry, v8).empty()) continue;
        // The limit counts entries with an id, so the 26th and later ones are dropped, with one
        // log line for them all.
        if (kept.size() == kTaskSlots) {
            if (!logged) AuditLog("\n** Maximum number of test definitions (%d) has been exceeded **\n", kTaskSlots);
            logged = true;
            continue;
        }
        kept.push_back(entry);
    }
    std::vector<bool> done(kept.size(), false);
    for (size_t e = 0; e < kept.size(); ++e) {
        std::string id = HBRAGetTestId(kept[e], v8);
        AuditLog("Found Task Id %s\n", id.c_str());
        for (int i = 0; i < kTaskSlots; ++i) {
            // A slot takes one entry per list. When an id appears twice, the second entry passes
            // over the slot already seen and takes another matching slot, or is treated as new in
            // the last pass.
            if (t.slots[i] && !seen[i] && t.slots[i]->taskId == id) {
                seen[i] = true;
                AuditLog("Updating Task %s\n", id.c_str());
                auto fresh = DecodeTest(kept[e], t.slots[i].get(), v8);
                fresh->flags |= def::kSeen;
                t.slots[i] = std::move(fresh);
                done[e] = true;
                break;
            }
        }
    }
    for (int i = 0; i < kTaskSlots; ++i) {
        if (!seen[i]) DeleteAtLocked(t, i);
    }
    for (size_t e = 0; e < kept.size(); ++e) {
        if (done[e]) continue;
        auto fresh = DecodeTest(kept[e], nullptr, v8);
        bool stored = false;
        if (fresh->testsOn > 0) {
            for (int i = 0; i < kTaskSlots && !stored; ++i) {
                if (t.slots[i]) continue;
                AuditLog("Adding Task %s\n", fresh->taskId.c_str());
                fresh->flags |= def::kSeen;
                t.slots[i] = fresh;
                stored = true;
            }
            if (!stored) AuditLog("Failed to store Test Spec\n");
        }
        if (!stored) AuditLog("Discarding test definition (type=%d)\n", static_cast<int>(fresh->flags & def::kKindMask));
    }
    AuditLog("Active Tasks:-\n");
    for (const auto& slot : t.slots) {
        if (slot) AuditLog("%s\n", slot->taskId.c_str());
    }
}

// The stop is raised along with emptying the slots because running sessions work on their own
// copies and would not notice the empty table. The instance id is kept.
void DeleteAllLocked(TaskTable& t) {
    t.flags &= static_cast<uint16_t>(~(tasks::kDeleteAll | tasks::kListDue));
    t.stop = true;
    t.pollingMs = kDefaultPollingMs;
    for (auto& slot : t.slots) slot.reset();
}

}  // namespace

TaskTableView CopyTaskTable() {
    std::lock_guard<std::mutex> lock(tableMutex);
    return Table();
}

std::shared_ptr<const TestDefinition> GetTaskSlot(int index) {
    if (index < 0 || index >= kTaskSlots) return nullptr;
    std::lock_guard<std::mutex> lock(tableMutex);
    return Table().slots[index];
}

void SetTaskInstanceId(const std::string& id) {
    std::lock_guard<std::mutex> lock(tableMutex);
    Table().instanceId = id.substr(0, 263);
}

std::string HBRAGetTestId(const std::string& entry, bool v8) {
    size_t start = 0;
    if (v8) {
        size_t bar = entry.find('|');
        // Without this test a missing first bar would make bar + 1 wrap to 0 and search from the
        // start again.
        bar = bar == std::string::npos ? bar : entry.find('|', bar + 1);
        if (bar == std::string::npos) return {};
        start = bar + 1;
    }
    std::string id;
    // Stops at the first character that is not a digit or A to F: "4F2A|1" gives "4F2A", while
    // "4Fa2" gives "4F". An entry that yields no id is skipped by DecodeTestsLocked.
    for (size_t i = start; i < entry.size() && id.size() < kMaxTaskIdLength; ++i) {
        char c = entry[i];
        if (!isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F')) break;
        id.push_back(c);
    }
    return id;
}

int HBRADecodeTestSchedule(const char* text, int length) {
    if (!text || length <= 0) return 0;
    std::string reply(text, static_cast<size_t>(length));
    std::lock_guard<std::mutex> lock(tableMutex);
    TaskTable& t = Table();
    // Cleared for each reply, so the shutdown mark lasts only while the list still holds an entry
    // of kind 3, whose decoding sets it again.
    t.flags &= static_cast<uint16_t>(~tasks::kAutoShutdown);
    if (reply.compare(0, 9, "uninstall") == 0) {
        AuditLog("\n***Server has requested uninstall***\n");
        DeleteAllLocked(t);
        return 0;
    }
    std::vector<std::string> f = Split(reply, ',');
    if (!f.empty()) AuditLog("AgentID = %s\n", f[0].c_str());
    if (f.size() > 2 && !f[2].empty()) {
        t.flags = Yes(f[2]) ? (t.flags | tasks::kServerYes) : (t.flags & static_cast<uint16_t>(~tasks::kServerYes));
    }
    const bool field2 = f.size() > 2 && !f[2].empty();
    const bool field5 = f.size() > 5 && !f[5].empty();
    if (field5) {
        AuditLog("Polling Interval = %s\n", f[5].c_str());
        long long seconds = 0;
        // The upper limit, 4294967 seconds, keeps the product with 1000 inside 32 bits. Anything
        // below a minute is raised to it, so "10" gives 60000 ms.
        if (Number(f[5], 0, UINT32_MAX / 1000, &seconds)) {
            t.pollingMs = static_cast<uint32_t>(std::max<long long>(seconds, 60) * 1000);
        } else if (f[5][0] == 'n' || f[5][0] == 'N') {
            t.pollingMs = 180000;
        } else {
            t.pollingMs = 60000;
        }
    }
    // A reply with neither field leaves the tasks alone. Past this point a missing field 3 counts
    // as an empty list, which deletes every task.
    if (!field2 && !field5) return 0;
    DecodeTestsLocked(t, f.size() > 3 ? f[3] : std::string());
    return 1;
}

void HBRADecodeTests(const std::string& list) {
    std::lock_guard<std::mutex> lock(tableMutex);
    DecodeTestsLocked(Table(), list);
}

bool SetTaskRunState(int index, const std::string& taskId, int sessionState, uint32_t startTime, uint16_t runsLeft) {
    if (index < 0 || index >= kTaskSlots) return false;
    std::lock_guard<std::mutex> lock(tableMutex);
    auto& slot = Table().slots[index];
    // The index alone is not enough: a list decoded since the caller looked may have put another
    // task in this slot.
    if (!slot || slot->taskId != taskId) return false;
    auto fresh = std::make_shared<TestDefinition>(*slot);
    fresh->sessionState = sessionState;
    fresh->startTime = startTime;
    fresh->runsLeft = runsLeft;
    slot = std::move(fresh);
    return true;
}

std::shared_ptr<const TestDefinition> ClaimTaskRun(int index, const std::string& taskId, uint32_t startTime,
                                                   uint16_t runsLeft) {
    if (index < 0 || index >= kTaskSlots) return nullptr;
    std::lock_guard<std::mutex> lock(tableMutex);
    auto& slot = Table().slots[index];
    if (!slot || slot->taskId != taskId) return nullptr;
    auto fresh = std::make_shared<TestDefinition>(*slot);
    fresh->sessionState = 1;
    fresh->startTime = startTime;
    fresh->runsLeft = runsLeft;
    // While this flag is set the scheduler ignores the interval, so leaving it would start the
    // task again at once.
    fresh->flags &= ~def::kDueNow;
    // Copied, not moved, because the caller is handed the same definition and keeps it alive even
    // if the slot is replaced.
    slot = fresh;
    return fresh;
}

bool EndTaskRun(int index, const std::string& taskId, const uint32_t* startTime) {
    if (index < 0 || index >= kTaskSlots) return false;
    std::lock_guard<std::mutex> lock(tableMutex);
    auto& slot = Table().slots[index];
    if (!slot || slot->taskId != taskId) return false;
    auto fresh = std::make_shared<TestDefinition>(*slot);
    fresh->sessionState = 0;
    // A null start time keeps the one set by ClaimTaskRun, so the interval goes on counting from
    // the start of the run.
    if (startTime) fresh->startTime = *startTime;
    slot = std::move(fresh);
    return true;
}

// Reading and clearing happen under one lock, so a stop raised by another thread is either
// answered now or kept for the next call.
bool TakeTaskTableStop() {
    std::lock_guard<std::mutex> lock(tableMutex);
    TaskTable& t = Table();
    bool stop = t.stop;
    t.stop = false;
    return stop;
}

void MarkTaskListDue() {
    std::lock_guard<std::mutex> lock(tableMutex);
    Table().flags |= tasks::kListDue;
}

bool TakeTaskListDue() {
    std::lock_guard<std::mutex> lock(tableMutex);
    TaskTable& t = Table();
    bool due = (t.flags & tasks::kListDue) != 0;
    t.flags &= static_cast<uint16_t>(~tasks::kListDue);
    return due;
}

void RestartAllTasks() {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (auto& slot : Table().slots) {
        if (!slot) continue;
        // The session state is copied as it stands, so a task that is running still shows as
        // running.
        auto fresh = std::make_shared<TestDefinition>(*slot);
        fresh->runsLeft = fresh->runCount;
        fresh->startTime = 0;
        fresh->flags |= def::kDueNow;
        slot = std::move(fresh);
    }
}

// The slots stay filled until TakeDeleteAll is called; only the stop takes effect before that.
void MarkAllTasksForDeletion() {
    std::lock_guard<std::mutex> lock(tableMutex);
    TaskTable& t = Table();
    t.flags |= tasks::kDeleteAll;
    t.stop = true;
}

bool TakeDeleteAll() {
    std::lock_guard<std::mutex> lock(tableMutex);
    TaskTable& t = Table();
    if (!(t.flags & tasks::kDeleteAll)) return false;
    DeleteAllLocked(t);
    return true;
}

void ShowWorkOrder(const std::string& name) {
    static const char* const kKinds[] = {"unknown", "continuous", "finite", "disconnect", "delay", "infinite"};
    // Works on a copy, so the lock is not held while the lines are logged.
    TaskTableView t = CopyTaskTable();
    int running = 0;
    for (const auto& slot : t.slots) running += slot && slot->sessionState != 0;
    AuditLog("\nCurrent work order is '%s'. %d test(s) in progress\n", name.c_str(), running);
    for (const auto& slot : t.slots) {
        if (!slot) continue;
        uint32_t kind = slot->flags & def::kKindMask;
        // The range check keeps a kind outside 1 to 5 from indexing past the names.
        const char* kindName = kind >= 1 && kind <= 5 ? kKinds[kind] : kKinds[0];
        if (kind == 2) {
            AuditLog("Task %s: %s %d of %d remaining\n", slot->taskId.c_str(), kindName, slot->runsLeft, slot->runCount);
        } else {
            AuditLog("Task %s: %s\n", slot->taskId.c_str(), kindName);
        }
    }
}

void DeleteTestAtIndex(int index) {
    if (index < 0 || index >= kTaskSlots) return;
    std::lock_guard<std::mutex> lock(tableMutex);
    DeleteAtLocked(Table(), index);
}

void DeleteAllTests() {
    std::lock_guard<std::mutex> lock(tableMutex);
    DeleteAllLocked(Table());
}

void HBRAInitTestTasks() {
    std::lock_guard<std::mutex> lock(tableMutex);
    TaskTable& t = Table();
    t.pollingMs = kDefaultPollingMs;
    // Marks the list due, so the first TakeTaskListDue answers true. Slots and instance id are not
    // touched.
    t.flags |= tasks::kListDue | tasks::kInitialised;
    t.stop = false;
}

}  // namespace Trevanta
