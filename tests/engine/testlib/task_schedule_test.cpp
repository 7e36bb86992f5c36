// The controller's task list: header, slots, V8 and V7 entries, test parameters and their
// defaults, and definitions held by a session across a re-decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "testlib/audit_log.h"
#include "testlib/controller_record.h"
#include "testlib/task_schedule.h"

using namespace Trevanta;

namespace {

// A V8 entry: tests begin at field 12 (N = 10).
std::string V8(const std::string& id, int kind = 2, int runs = 3, const std::string& tests = "speed|y|testtime=8000",
               const std::string& testServer = "-") {
    // Fields count from 0, so the id is field 2, the interval in milliseconds field 6, the run
    // count field 7 and the test specification id field 11. Field 1 holds 10 and the tests start
    // two past it, at field 12.
    return "x|10|" + id + "|" + std::to_string(kind) + "|" + testServer + "|cGFzcw==|60000|" + std::to_string(runs) +
           "|-|n|-|42|" + tests;
}

// The entry list is comma field 3, its entries parted by semicolons, and the polling time is field
// 5 in seconds: 300 is stored as 300000 ms.
std::string Header(const std::string& list, const std::string& polling = "300") {
    return "agent7,1,y," + list + ",4," + polling;
}

// The result tells whether the list was accepted, not how many tasks were kept: thirty entries and
// a single discarded one both give 1, while an uninstall request gives 0.
int Decode(const std::string& reply) { return HBRADecodeTestSchedule(reply.data(), static_cast<int>(reply.size())); }

// The search resumes one character after each hit, so overlapping matches would count too.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An empty slot is a null pointer and can lie between used ones, so the whole table is walked.
int Stored(const TaskTableView& t) {
    int n = 0;
    for (const auto& s : t.slots) n += s != nullptr;
    return n;
}

class TaskScheduleTest : public testing::Test {
protected:
    // The task table, audit log and controller record outlive a single test, so each test starts
    // by resetting them. DeleteAllTests leaves the stop flag set and the slots empty;
    // HBRAInitTestTasks follows it to prepare the table again.
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        OpenAuditLog(1 << 20);
        SetDataDirectory(dir_.Path().c_str());
        SetController(8, 0, ' ');
        DeleteAllTests();
        HBRAInitTestTasks();
    }
    // The version decides whether a short V7 entry is accepted, and the DNS name is what a decoded
    // definition later carries in its controllerCopy. A blank suffix stands for a version without
    // a letter.
    static void SetController(int major, int minor, char suffix) {
        ServerRecord c;
        SetServerDNSName(&c, "controller.example");
        c.versionMajor = static_cast<int16_t>(major);
        c.versionMinor = static_cast<int16_t>(minor);
        c.versionSuffix = suffix;
        UpdateTargetServer(c);
    }
    QVTest::TempDir dir_;
};

}  // namespace

// Ids run from 100 to 129 and fill the slots in order, so slot 24 holds 124 and the last five are
// dropped. The log line must appear once, not once per dropped entry.
TEST_F(TaskScheduleTest, ThirtyEntriesKeepTwentyFive) {
    std::string list;
    for (int i = 0; i < 30; ++i) list += (i ? ";" : "") + V8(std::to_string(100 + i));
    ASSERT_EQ(Decode(Header(list)), 1);
    TaskTableView t = CopyTaskTable();
    EXPECT_EQ(Stored(t), 25);
    EXPECT_EQ(t.slots[24]->taskId, "124");
    EXPECT_EQ(Count(AuditLogContent(), "Maximum number of test definitions (25) has been exceeded"), 1u);
    EXPECT_EQ(t.pollingMs, 300000u);
    EXPECT_TRUE(t.flags & tasks::kServerYes);
}

// A reappearing task keeps its slot and run state; one that is gone is deleted.
TEST_F(TaskScheduleTest, ReappearingTaskKeepsItsState) {
    ASSERT_EQ(Decode(Header(V8("A1") + ";" + V8("B2"))), 1);
    // Slots fill in list order, so slot 1 is B2. Holding the shared pointer keeps this definition
    // alive after the table has replaced or dropped it.
    std::shared_ptr<const TestDefinition> held = GetTaskSlot(1);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->runsLeft, 3);
    EXPECT_TRUE(held->flags & def::kDueNow);
    // A session ran: its state is recorded in the slot.
    ASSERT_TRUE(SetTaskRunState(1, "B2", 2, 777, 1));
    // The id must match the slot's current task. This stops a session from writing its state over
    // a different task that has since taken the slot.
    EXPECT_FALSE(SetTaskRunState(1, "A1", 2, 777, 1));
    EXPECT_EQ(held->runsLeft, 3);  // the session's own copy is not changed under it
    // B2 now comes first in the list but must stay in slot 1, which shows that matching goes by id
    // and not by position.
    ASSERT_EQ(Decode(Header(V8("B2", 2, 3, "speed|y|testtime=50") + ";" + V8("C3"))), 1);
    TaskTableView t = CopyTaskTable();
    ASSERT_NE(t.slots[1], nullptr);
    EXPECT_EQ(t.slots[1]->taskId, "B2");
    EXPECT_EQ(t.slots[1]->speed.testTime, 400);  // clamped
    EXPECT_EQ(t.slots[1]->startTime, 777u);
    EXPECT_EQ(t.slots[1]->sessionState, 2);
    EXPECT_EQ(t.slots[1]->runsLeft, 1);          // run count unchanged: remaining runs kept
    ASSERT_NE(t.slots[0], nullptr);
    EXPECT_EQ(t.slots[0]->taskId, "C3");         // A1 is gone, C3 takes the first free slot
    EXPECT_NE(AuditLogContent().find("Updating Task B2\n"), std::string::npos);
    EXPECT_NE(AuditLogContent().find("Deleting Task A1\n"), std::string::npos);
    // The session's old definition is untouched by the re-decode and by a delete-all.
    EXPECT_EQ(held->speed.testTime, 8000);
    DeleteAllTests();
    EXPECT_EQ(held->taskId, "B2");
    EXPECT_EQ(Stored(CopyTaskTable()), 0);
    EXPECT_TRUE(CopyTaskTable().stop);
}

// A changed parameter alone leaves the remaining runs as they were; a changed run count restarts
// them, here from 3 to 9. The test time is capped at 32000.
TEST_F(TaskScheduleTest, RunCountsSurviveUnlessChanged) {
    ASSERT_EQ(Decode(Header(V8("A1", 2, 3))), 1);
    ASSERT_EQ(Decode(Header(V8("A1", 2, 3, "speed|y|testtime=99999"))), 1);
    EXPECT_EQ(GetTaskSlot(0)->runsLeft, 3);
    EXPECT_EQ(GetTaskSlot(0)->speed.testTime, 32000);
    ASSERT_EQ(Decode(Header(V8("A1", 2, 9))), 1);
    EXPECT_EQ(GetTaskSlot(0)->runCount, 9);
    EXPECT_EQ(GetTaskSlot(0)->runsLeft, 9);
}

TEST_F(TaskScheduleTest, HeaderFields) {
    struct Case {
        std::string reply;
        // Each reply carries one entry, so this number serves both as the expected result and as
        // the expected count of stored tasks.
        int decoded;
        uint32_t polling;
    } cases[] = {
        {"a,1,y," + V8("A1") + ",4,30", 1, 60000},  // below 60 s: 60 s
        {"a,1,y," + V8("A1") + ",4,never", 1, 180000},
        {"a,1,y," + V8("A1") + ",4,soon", 1, 60000},
        {"a,1,," + V8("A1"), 0, kDefaultPollingMs},  // only fields 0, 1 and 3: no tasks
    };
    for (const Case& c : cases) {
        // Without the reset, the 60000 ms of the case before would still be there when the last
        // case expects the default.
        DeleteAllTests();
        HBRAInitTestTasks();
        EXPECT_EQ(Decode(c.reply), c.decoded) << c.reply;
        EXPECT_EQ(Stored(CopyTaskTable()), c.decoded) << c.reply;
        EXPECT_EQ(CopyTaskTable().pollingMs, c.polling) << c.reply;
    }
    DeleteAllTests();
    EXPECT_EQ(Stored(CopyTaskTable()), 0);
    // A task is stored first so that the uninstall request has something to remove.
    ASSERT_EQ(Decode(Header(V8("A1"))), 1);
    EXPECT_EQ(Decode("uninstall now"), 0);
    EXPECT_EQ(Stored(CopyTaskTable()), 0);
    EXPECT_NE(AuditLogContent().find("***Server has requested uninstall***"), std::string::npos);
}

// Kind 3 (disconnect) is not stored but arms auto-shutdown; "N" past the fields reads no tests.
TEST_F(TaskScheduleTest, KindsAndBounds) {
    ASSERT_EQ(Decode(Header(V8("D4", 3))), 1);
    EXPECT_EQ(Stored(CopyTaskTable()), 0);
    EXPECT_TRUE(CopyTaskTable().flags & tasks::kAutoShutdown);
    EXPECT_NE(AuditLogContent().find("Discarding test definition (type=3)\n"), std::string::npos);
    // The entry is of the storable kind 2; only its field 1 of 9999, which points far beyond the
    // last field, keeps it out.
    ASSERT_EQ(Decode(Header("x|9999|E5|2|-|p|1|1|-|n|-|1|speed|y|")), 1);
    EXPECT_EQ(Stored(CopyTaskTable()), 0);
    EXPECT_FALSE(CopyTaskTable().flags & tasks::kAutoShutdown);  // cleared by each header
    // With true the id comes from field 2, with false from field 0. An id of 23 digits is cut to
    // 19, and an absent field gives an empty string.
    EXPECT_EQ(HBRAGetTestId("x|1|ABCdef", true), "ABC");
    EXPECT_EQ(HBRAGetTestId("12345678901234567890123|", false), "1234567890123456789");
    EXPECT_EQ(HBRAGetTestId("x|1", true), "");
}

TEST_F(TaskScheduleTest, TestEntriesParametersAndGroups) {
    // Each test is a triple of name, y or n, and parameters, the last being key=value pairs joined
    // by #.
    const std::string tests =
        "speed|y|testtime=8000#downtype=socket#uptype=http#numsockets=6|"
        "voip|y|threaded=y#lines=3#simulationseconds=20#reportinterval=2#dscp=-4#siptests=rb#bogus=1|"
        "route|n|pingtimeout=99|"
        "capacity|y|noloss=1.5#udppacketsize=70000|"
        "ftp|y|host=ftp.example|"
        "gopher|y|x=1";
    ASSERT_EQ(Decode(Header(V8("F6", 1, 0, tests, "tests.example:8081"))), 1);
    std::shared_ptr<const TestDefinition> d = GetTaskSlot(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->servers.testServer.dnsName, "tests.example");
    EXPECT_EQ(d->servers.testServer.port, 8081);
    EXPECT_EQ(d->servers.controllerCopy.dnsName, "controller.example");
    EXPECT_EQ(d->testSpecId, 42);
    EXPECT_EQ(d->intervalMs, 60000u);
    EXPECT_TRUE(d->flags & def::kSpeedOn);
    EXPECT_FALSE(d->flags & def::kDownHttp);
    EXPECT_TRUE(d->flags & def::kUpHttp);
    EXPECT_EQ(d->speed.sockets, 6);
    EXPECT_EQ(d->voip.lines, 3);
    EXPECT_EQ(d->voip.simulationMs, 20000);
    // The parameter is in minutes and the field in seconds: 2 becomes 120.
    EXPECT_EQ(d->voip.reportIntervalS, 120);
    EXPECT_EQ(d->voip.dscp, 0);
    EXPECT_EQ(d->voip.sipTests, 5);
    EXPECT_EQ(d->voip.packetsPerSecond, 75);  // default
    EXPECT_FALSE(d->flags & def::kRouteOn);
    // Parameters are read even for a test that is switched off.
    EXPECT_EQ(d->route.pingTimeout, 99);
    // Kept in hundredths, so 1.5 becomes 150.
    EXPECT_EQ(d->capacity.noLossX100, 150);
    EXPECT_EQ(d->capacity.packetSize, 1000);  // out of range: default kept
    EXPECT_EQ(d->ftp.putSize, 1024);          // nothing to get or put: an upload of 1024
    // speed and the threaded voip share a group; capacity and ftp each start one.
    EXPECT_EQ(d->groupCount, 3);
    // A group is a mask with one bit per test type. Route is switched off and gopher is
    // unsupported, so neither appears in a group.
    EXPECT_EQ(d->groups[0], (1u << kTypeTcpSpeed) | (1u << kTypeVoip));
    EXPECT_EQ(d->groups[1], 1u << kTypeUdpCapacity);
    EXPECT_EQ(d->groups[2], 1u << kTypeFtp);
    std::string log = AuditLogContent();
    EXPECT_NE(log.find("Unused test parameter: bogus=1\n"), std::string::npos);
    EXPECT_NE(log.find("PlugIn 'gopher' is not currently supported\n"), std::string::npos);
}

// V7 entries count as decoded by their last field, and by the controller's version for 12.
TEST_F(TaskScheduleTest, V7ByConfigurationVersion) {
    // The names give the index of the last field, counted from 0, so the strings hold 13 and 18
    // fields.
    const std::string twelve = "77|2|-|-|30000|y|n|y|n|n|5|n|y";
    const std::string seventeen = twelve + "|2|160|50|9000|800";
    struct Case {
        int minor;
        char suffix;
        std::string entry;
        bool stored;
    } cases[] = {{2, ' ', twelve, true}, {3, 'e', twelve, true}, {3, 'f', twelve, false},
                 {4, ' ', twelve, false}, {4, ' ', seventeen, true}};
    // The short form is taken up to 7.3e and refused from 7.3f on; 7.4 still takes the long one.
    for (const Case& c : cases) {
        SetController(7, c.minor, c.suffix);
        DeleteAllTests();
        // A refused entry does not fail the decode, so only the table shows the difference.
        ASSERT_EQ(Decode(Header(c.entry)), 1);
        EXPECT_EQ(Stored(CopyTaskTable()) == 1, c.stored) << c.minor << c.suffix << " " << c.entry;
    }
    // The table still holds the last case's entry, the long form, whose fields 13 and 17 give the
    // 2 lines and the 800 ms checked below.
    std::shared_ptr<const TestDefinition> d = GetTaskSlot(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->taskId, "77");
    EXPECT_EQ(d->runsLeft, 5);
    EXPECT_TRUE(d->flags & def::kSpeedOn);
    EXPECT_TRUE(d->flags & def::kVoipOn);
    EXPECT_EQ(d->voip.lines, 2);
    EXPECT_EQ(d->voip.discardMs, 800);
}
