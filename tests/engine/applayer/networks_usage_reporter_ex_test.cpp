// test-label: threads
// The usage-event reporter: the records it writes (checked as JSON, with every free text escaped
// exactly once), its queue file across a crash, and its batch uploads to the fake operator on
// loopback (200, 400, 500, a broken connection, cancel, no registration number yet).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#define JSMN_STATIC
#define JSMN_STRICT
#include <jsmn.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "applayer/networks_usage_reporter_ex.h"
#include "applayer/usage_send_mark.h"
#include "engine/applayer/app_services_rig.h"
#include "engine/applayer/fake_wifi_adapter.h"

using QVTest::AppServiceEndpoints;
using TamselAppLayer::NetworksUsageReporterEx;

namespace {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAMSEL_UNDER_TSAN 1
#endif
#endif

class FakeUsageHost final : public TamselAppLayer::UsageReporterHost {
public:
    std::atomic<int> batchSize{10};
    std::atomic<int> counter{1};
    std::atomic<int> disabledKind{-1};
    std::atomic<int> recordLimit{1000};
    bool IsUerEnabled(int kind) override { return kind != disabledKind.load(); }
    int GetUERRecordLimit() override { return recordLimit.load(); }
    int GetUERBatchSize() override { return batchSize.load(); }
    bool CanQueueUERWhenUncredentialed() override { return false; }
    int GetUerConnectSequence() override { return 5; }
    void IncrementUerConnectSequence() override {}
    int GetAndIncrementUerCounter() override { return counter++; }
    bool GetConfigVersion(QV::QvString& v) override {
        v = "42";
        return true;
    }
    QV::QvString GetClientMac() override { return "0A-1B-2C-3D-4E-5F"; }
    QVRESULT GetIpConfig(QV::IPConfig::IPConfigParams& p) override {
        p.IPAddress = "10.0.0.7";
        p.NetMask = "255.255.255.0";
        p.DHCPIPAddress = "10.0.0.1";
        p.DNSIPAddress = "10.0.0.2";
        p.GatewayIPAddress = "10.0.0.1";
        return 0;
    }
    QV::QvString GetSystemDate() override { return "2026-12-12 10:00:00 +0000"; }
};

class Registration final : public TamselAppLayer::NurExEvents {
public:
    std::string number;
    std::function<void()> onAsk;  // runs at every question, before the answer
    void OnGetRegistration(QV::QvString& r) override {
        if (onAsk) onAsk();
        r = number.c_str();
    }
};

// The records of a queue file; a cut-short tail is left out.
std::vector<std::string> ReadRecords(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos + 4 <= data.size()) {
        uint32_t len = 0;
        std::memcpy(&len, data.data() + pos, 4);
        if (pos + 4 + len > data.size()) break;
        out.push_back(data.substr(pos + 4, len));
        pos += 4 + len;
    }
    return out;
}

// The records of the backup `path` the server has not taken: those after its send mark.
std::vector<std::string> PendingRecords(std::string const& path) {
    std::vector<std::string> const all = ReadRecords(path);
    auto const mark = TamselAppLayer::UsageSendMark(path).Read();
    int64_t skip = mark ? mark->offset : 0;
    size_t first = 0;
    while (first < all.size() && skip > 0) skip -= 4 + static_cast<int64_t>(all[first++].size());
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
}

void WriteRecords(std::string const& path, std::vector<std::string> const& records, std::string const& tail = "") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (auto const& r : records) {
        uint32_t const len = static_cast<uint32_t>(r.size());
        out.write(reinterpret_cast<char const*>(&len), 4);
        out.write(r.data(), static_cast<std::streamsize>(r.size()));
    }
    out << tail;
}

// A strict JSON parse of one object; its top-level members with string values decoded.
struct JsonObject {
    bool valid = false;
    std::map<std::string, std::string> members;
};

std::string Decode(std::string const& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 >= raw.size()) {
            out += raw[i];
            continue;
        }
        char const e = raw[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': out += static_cast<char>(std::stoi(raw.substr(i + 1, 4), nullptr, 16)); i += 4; break;
            default: out += e; break;
        }
    }
    return out;
}

JsonObject ParseObject(std::string text) {
    JsonObject o;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    jsmn_parser p;
    jsmn_init(&p);
    std::vector<jsmntok_t> t(4096);
    int const n = jsmn_parse(&p, text.c_str(), text.size(), t.data(), static_cast<unsigned>(t.size()));
    if (n <= 0 || t[0].type != JSMN_OBJECT || t[0].end != static_cast<int>(text.size())) return o;
    o.valid = true;
    int i = 1;
    for (int m = 0; m < t[0].size && i < n; ++m) {
        std::string const key = text.substr(t[i].start, t[i].end - t[i].start);
        jsmntok_t const& v = t[i + 1];
        std::string const raw = text.substr(v.start, v.end - v.start);
        o.members[key] = v.type == JSMN_STRING ? Decode(raw) : raw;
        int end = i + 2;  // skip the value with everything inside it
        while (end < n && t[end].start < v.end) ++end;
        i = end;
    }
    return o;
}

class UsageReporterTest : public ::testing::Test {
protected:
    UsageReporterTest() {
        QV::WiFiNetwork connected = QVTest::MakeNetwork("Caf\"e\\", 0x5a, 77, QV::WiFiAuthWpa2Psk, QV::EncryptionWpa);
        adapter.connected = true;
        adapter.current = connected;
        scan.Append(QVTest::MakeNetwork("Free\tNet", 1, 40));
        scan.Append(QVTest::MakeNetwork("Shop", 2, 60, QV::WiFiAuthOpen, QV::EncryptionWep));
        path = rig.dir.File("nurext.dat");
    }
    ~UsageReporterTest() override { reporter.Uninitialize(); }

    // The next upload (after the replies pushed before) hangs until the server is released, then
    // is answered `status`.
    void StallNextUpload(int status) {
        AppServiceEndpoints::Reply stall = AppServiceEndpoints::StatusOnly(status);
        stall.stall = true;
        rig.op.AppServices().PushReply(AppServiceEndpoints::kEvents, stall);
    }
    QVRESULT Start(std::string const& brand = "Tamsel", std::string url = "") {
        if (url.empty()) url = rig.op.Url(AppServiceEndpoints::kEvents);
        return reporter.Initialize(path.c_str(), url.c_str(), brand.c_str(),
                                   "Linux;6.1.0;x86_64", "1.0.0001", "5.6.409.0", "SCC9", false, &registration);
    }
    void QueueUi(int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(reporter.QueueUiEvent("alice", ("reason " + std::to_string(i)).c_str(), scan), 0u);
        }
    }
    // Queues UI events named `prefix` 0..n-1 on a thread of their own; true when every one was
    // queued within `limit`. However long they take, they have ended when this returns.
    bool QueuedWithin(std::string const& prefix, int n, std::chrono::milliseconds limit) {
        auto queued = std::async(std::launch::async, [&] {
            for (int i = 0; i < n; ++i) {
                if (reporter.QueueUiEvent("alice", (prefix + " " + std::to_string(i)).c_str(), scan) != 0u) return false;
            }
            return true;
        });
        bool const inTime = queued.wait_for(limit) == std::future_status::ready;
        if (!inTime) {
            // Free a queue held behind the upload, so that the test goes on to report it.
            reporter.CancelCurrentRequest();
            rig.op.Release();
        }
        return queued.get() && inTime;
    }
    // The "ui_reason" of every event of every accepted batch, in order.
    std::vector<std::string> DeliveredReasons() {
        std::vector<std::string> out;
        for (auto const& body : rig.op.AppServices().AcceptedEventBatches()) {
            size_t at = 0;
            while ((at = body.find("\"ui_reason\" : \"", at)) != std::string::npos) {
                at += 15;
                out.push_back(body.substr(at, body.find('"', at) - at));
            }
        }
        return out;
    }

    AppTest::ServicesRig rig;
    QVTest::FakeWifiAdapter adapter;
    FakeUsageHost host;
    Registration registration;
    NetworksUsageReporterEx reporter{&adapter, &host};
    QV::QvArray<QV::WiFiNetwork> scan;
    std::string path;
};

TEST_F(UsageReporterTest, GoldenUiAndProbeRecords) {
    ASSERT_EQ(Start(), 0u);
    ASSERT_EQ(reporter.QueueUiEvent("al\"ice", "tap \"Connect\"\n", scan), 0u);
    ASSERT_EQ(reporter.QueueProbeEvent("alice", -131, 250), 0u);
    auto const records = ReadRecords(path);
    ASSERT_EQ(records.size(), 2u);
    std::string const head =
        "\"protocol\" : 2, \"sessionid\" : \"@@@@_REGNO_@@@@-5\", \"counter\" : %C, \"user\" : \"%U\", "
        "\"cardmac\" : \"0a:1b:2c:3d:4e:5f\", \"apmac\" : \"02:00:00:00:00:5a\", \"ssid\" : \"Caf\\\"e\\\\\", "
        "\"sectype\" : \"WPA2PSK\", \"sigstr\" : 77, \"systemdate\" : \"2026-12-12 10:00:00 +0000\", \"cfv\" : \"42\", "
        "\"ipaddr\" : \"10.0.0.7\", \"ipmask\" : \"255.255.255.0\", \"ipdhcp\" : \"10.0.0.1\", \"ipdns\" : "
        "\"10.0.0.2\", \"gwip\" : \"10.0.0.1\", \"reg\" : @@@@_REGNO_@@@@, \"scanlist\" : [%S ], \"brand\" : "
        "\"Tamsel\", \"osversion\" : \"Linux;6.1.0;x86_64\", \"clientversion\" : \"1.0.0001\", \"sdkversion\" : "
        "\"5.6.409.0\", \"scc\" : \"SCC9\", \"currentdate\" : \"@@@@-@@-@@ @@:@@:@@ -@@@@\"";
    auto fill = [&](std::string h, std::string const& counter, std::string const& user, std::string const& list) {
        h.replace(h.find("%C"), 2, counter);
        h.replace(h.find("%U"), 2, user);
        h.replace(h.find("%S"), 2, list);
        return h;
    };
    std::string const list =
        " { \"bssid\" : \"02:00:00:00:00:01\",\"rssi\" : 0, \"ssid\" : \"Free\\tNet\", \"type\" : \"OPEN\" }, "
        "{ \"bssid\" : \"02:00:00:00:00:02\",\"rssi\" : 0, \"ssid\" : \"Shop\", \"type\" : \"WEP\" }";
    EXPECT_EQ(records[0], "{ \"event\" : \"UI\", " + fill(head, "1", "al\\\"ice", list) +
                              ", \"ui_reason\" : \"tap \\\"Connect\\\"\\n\" }");
    EXPECT_EQ(records[1], "{ \"event\" : \"PROBE\", " + fill(head, "2", "alice", "") +
                              ", \"probestatus\" : \"-131\", \"probetime\" : 250 }");
}

TEST_F(UsageReporterTest, EveryKindIsValidJsonWithItsTextsEscapedOnce) {
    ASSERT_EQ(Start(), 0u);
    std::string const odd = "a\"b\\c\td\x01";
    ASSERT_EQ(reporter.QueueAssociationEvent("alice", 10, 20, 30, "SUCCESS", odd.c_str()), 0u);
    ASSERT_EQ(reporter.QueueLoginEvent("alice", 900, 150, odd.c_str(), "http://p/l?a=1&b=\"2\"", "G-1", "PAID_SUCCESS",
                                       "{ \"u\" : 1 }"),
              0u);
    ASSERT_EQ(reporter.QueueCheckEvent("alice", odd.c_str(), "", scan), 0u);
    ASSERT_EQ(reporter.QueueProbeEvent("alice", 150, 5), 0u);
    ASSERT_EQ(reporter.QueueUiEvent("alice", odd.c_str(), scan), 0u);
    ASSERT_EQ(reporter.QueuePerformanceRecord("alice", odd.c_str(), "FAILURE", odd.c_str(), 1200, 3, scan), 0u);
    ASSERT_EQ(reporter.QueuePerformanceRecord("alice", "PREBMS", "SUCCESS", nullptr, 10, -1, scan), 0u);
    ASSERT_EQ(reporter.QueueUpdateEvent("alice", "CONFIG", "http://u/?x=\"1\"", "SUCCESS", "43", odd.c_str(), "later",
                                        scan),
              0u);
    auto const records = ReadRecords(path);
    ASSERT_EQ(records.size(), 8u);
    // The placeholders are replaced at send time; as a bare value "reg" needs one first.
    std::vector<JsonObject> objects;
    for (std::string r : records) {
        r.replace(r.find("\"reg\" : @@@@_REGNO_@@@@"), 23, "\"reg\" : 4711");
        objects.push_back(ParseObject(r));
        EXPECT_TRUE(objects.back().valid) << r;
    }
    EXPECT_EQ(objects[0].members["event"], "ASSOCIATION");
    EXPECT_EQ(objects[0].members["ssid"], odd);  // the event's own SSID, no connected network members
    EXPECT_EQ(objects[0].members.count("apmac"), 0u);
    EXPECT_EQ(objects[0].members["associationtime"], "10");
    EXPECT_EQ(objects[1].members["scriptname"], odd);
    EXPECT_EQ(objects[1].members["loginurl"], "http://p/l?a=1&b=\"2\"");
    EXPECT_EQ(objects[1].members["requests"], "[{ \"u\" : 1 } ]");
    EXPECT_EQ(objects[2].members["checkstatus"], odd);
    EXPECT_EQ(objects[2].members["ssid"], "Caf\"e\\");
    EXPECT_EQ(objects[4].members["ui_reason"], odd);
    EXPECT_EQ(objects[5].members["operationtype"], odd);
    EXPECT_EQ(objects[5].members["failurereason"], odd);
    EXPECT_EQ(objects[5].members["signalcount"], "3");
    EXPECT_EQ(objects[6].members.count("failurereason"), 0u);
    EXPECT_EQ(objects[6].members.count("signalcount"), 0u);
    EXPECT_EQ(objects[7].members["started"], odd);
    EXPECT_EQ(objects[7].members["url"], "http://u/?x=\"1\"");
    EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 8);
}

TEST_F(UsageReporterTest, LongIdentityTextsAreCutNotRefused) {
    ASSERT_EQ(Start(std::string(49, 'B')), 0u);
    QueueUi(1);
    JsonObject o = ParseObject([&] {
        std::string r = ReadRecords(path).at(0);
        r.replace(r.find("@@@@_REGNO_@@@@, "), 17, "1, ");
        return r;
    }());
    ASSERT_TRUE(o.valid);
    EXPECT_EQ(o.members["brand"], std::string(48, 'B'));
}

TEST_F(UsageReporterTest, RecordsWaitForTheRegistrationNumberThenCarryIt) {
    ASSERT_EQ(Start(), 0u);
    QueueUi(2);
    EXPECT_EQ(reporter.SendPendingRequests(true), 0x80000000u);
    EXPECT_TRUE(rig.op.AppServices().EventBatches().empty());
    EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 2);

    registration.number = "4711";
    ASSERT_EQ(reporter.SendPendingRequests(true), 0u);
    auto const batches = rig.op.AppServices().AcceptedEventBatches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].find("@@@@"), std::string::npos);
    EXPECT_NE(batches[0].find("\"sessionid\" : \"4711-5\""), std::string::npos);
    EXPECT_NE(batches[0].find("\"reg\" : 4711,"), std::string::npos);
    EXPECT_NE(batches[0].find("\"currentdate\" : \"2026-12-12 10:00:00 +0000\""), std::string::npos);
    EXPECT_EQ(batches[0].rfind("{\"events\" : [{ \"event\" : \"UI\"", 0), 0u);
    auto const seen = rig.To(AppServiceEndpoints::kEvents);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().Header("Content-Type"), "application/vnd.tamsel-com.qer+json; version=1.0");
    EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 0);
    EXPECT_TRUE(ReadRecords(path).empty());
}

// The three gates before a record is written: the kind's own switch, the record limit, and a
// user name (no record without one unless the host allows it).
TEST_F(UsageReporterTest, DisabledKindsRecordLimitAndEmptyUserQueueNothing) {
    ASSERT_EQ(Start(), 0u);
    host.disabledKind = 4;  // UI
    EXPECT_EQ(reporter.QueueUiEvent("alice", "off", scan), 0u);
    EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 0);
    host.disabledKind = -1;
    EXPECT_EQ(reporter.QueueUiEvent("", "nobody", scan), 0u);
    EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 0);
    host.recordLimit = 3;
    QueueUi(5);
    EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 3);
    EXPECT_EQ(ReadRecords(path).size(), 3u);
}

// A registration number as long as the core accepts (256 digits) is carried; a longer one or one
// that is not all digits holds the records back.
TEST_F(UsageReporterTest, RegistrationNumbersUpToTheCoresLimitAreCarried) {
    ASSERT_EQ(Start(), 0u);
    QueueUi(1);
    registration.number = std::string(257, '7');
    EXPECT_EQ(reporter.SendPendingRequests(true), 0x80000000u);
    registration.number = "12a4";
    EXPECT_EQ(reporter.SendPendingRequests(true), 0x80000000u);
    EXPECT_TRUE(rig.op.AppServices().EventBatches().empty());
    registration.number = std::string(256, '9');
    ASSERT_EQ(reporter.SendPendingRequests(true), 0u);
    auto const batches = rig.op.AppServices().AcceptedEventBatches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_NE(batches[0].find("\"reg\" : " + std::string(256, '9') + ","), std::string::npos);
}

TEST_F(UsageReporterTest, UnforcedSendWaitsForAWholeBatch) {
    registration.number = "4711";
    ASSERT_EQ(Start(), 0u);
    QueueUi(9);
    EXPECT_EQ(reporter.SendPendingRequests(false), 0x80000000u);
    EXPECT_TRUE(rig.op.AppServices().EventBatches().empty());
    EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 9);
    // The records moved aside are sent first, whole, by the next send.
    EXPECT_EQ(reporter.SendPendingRequests(false), 0u);
    EXPECT_EQ(DeliveredReasons().size(), 9u);
}

// Each case: how the second of three batches is answered (or a server that refuses every
// connection); what stays queued afterwards.
TEST_F(UsageReporterTest, BatchOutcomeTable) {
    struct Case {
        char const* name;
        AppServiceEndpoints::Reply second;
        bool refused;
        QVRESULT result;
        int delivered;  // reasons the server accepted
        int kept;       // records still queued
    };
    QVTest::RefusingPort refusing;
    Case const cases[] = {
        {"200", AppServiceEndpoints::StatusOnly(200), false, 0u, 25, 0},
        {"400", AppServiceEndpoints::StatusOnly(400), false, 0u, 15, 0},  // refused batch is dropped
        {"500", AppServiceEndpoints::StatusOnly(500), false, 0x80000000u, 10, 15},
        {"no server", AppServiceEndpoints::StatusOnly(200), true, 0x80000000u, 0, 25},
    };
    registration.number = "4711";
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        std::remove((path + ".bak").c_str());
        std::remove((path + ".bak.sent").c_str());
        ASSERT_EQ(Start("Tamsel", c.refused ? refusing.Url("/events") : ""), 0u);
        QueueUi(25);
        rig.op.AppServices().ClearReplies();
        rig.op.AppServices().PushReply(AppServiceEndpoints::kEvents, AppServiceEndpoints::StatusOnly(200));
        rig.op.AppServices().PushReply(AppServiceEndpoints::kEvents, c.second);
        size_t const before = DeliveredReasons().size();
        QVRESULT const r = reporter.SendPendingRequests(true);
        if (c.result == 0u) {
            EXPECT_EQ(r, 0u);
        } else {
            EXPECT_TRUE(QV::Failed(r)) << std::hex << r;
        }
        EXPECT_EQ(static_cast<int>(DeliveredReasons().size() - before), c.delivered);
        EXPECT_EQ(reporter.GetCurrentNoOfRecords(), c.kept);
        auto const kept = PendingRecords(path + ".bak");
        ASSERT_EQ(static_cast<int>(kept.size()), c.kept);
        if (c.kept) {
            EXPECT_NE(kept[0].find(c.kept == 15 ? "\"reason 10\"" : "\"reason 0\""), std::string::npos);
        }
        reporter.Uninitialize();
    }
}

TEST_F(UsageReporterTest, ACutShortLastRecordCostsOnlyThatRecord) {
    registration.number = "4711";
    std::vector<std::string> whole;
    for (int i = 0; i < 3; ++i) whole.push_back("{ \"event\" : \"UI\", \"ui_reason\" : \"old " + std::to_string(i) + "\" }");
    WriteRecords(path, whole, std::string("\x40\x00\x00\x00{ \"event\"", 13));  // claims 64 bytes, has 9
    ASSERT_EQ(Start(), 0u);
    EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 3);
    QueueUi(1);
    EXPECT_EQ(ReadRecords(path).size(), 4u);
    ASSERT_EQ(reporter.SendPendingRequests(true), 0u);
    EXPECT_EQ(DeliveredReasons(), (std::vector<std::string>{"old 0", "old 1", "old 2", "reason 0"}));
}

TEST_F(UsageReporterTest, ALengthBeyondAnyRecordDeletesTheFile) {
    registration.number = "4711";
    ASSERT_EQ(Start(), 0u);
    reporter.Uninitialize();
    WriteRecords(path + ".bak", {"{}"}, std::string("\xff\xff\xff\x7f", 4));
    ASSERT_EQ(Start(), 0u);
    EXPECT_EQ(reporter.SendPendingRequests(true), 0u);
    std::ifstream gone(path + ".bak");
    EXPECT_FALSE(gone.good());
    EXPECT_TRUE(rig.op.AppServices().EventBatches().empty());
}

// A stop ends an upload the events server accepted and never answers at once (its time-out is
// 30 s), whichever file it was sending, and keeps every record: the updater's cancel, and the
// engine's stop (Uninitialize) for the usage upload still running on the updater thread.
TEST_F(UsageReporterTest, AStopEndsAStalledUploadAtOnceAndKeepsTheRecords) {
    registration.number = "4711";
    for (bool const byUninitialize : {false, true}) {
        for (bool const backupLeftBefore : {false, true}) {
            SCOPED_TRACE(std::string(byUninitialize ? "Uninitialize" : "CancelCurrentRequest") +
                         (backupLeftBefore ? ", the backup an earlier send left" : ", the record file"));
            std::remove(path.c_str());
            std::remove((path + ".bak").c_str());
            rig.op.AppServices().ClearReplies();
            ASSERT_EQ(Start(), 0u);
            QueueUi(3);
            if (backupLeftBefore) {
                rig.op.AppServices().PushReply(AppServiceEndpoints::kEvents, AppServiceEndpoints::StatusOnly(500));
                ASSERT_TRUE(QV::Failed(reporter.SendPendingRequests(true)));
            }
            StallNextUpload(200);
            auto sending = std::async(std::launch::async, [&] { return reporter.SendPendingRequests(true); });
            ASSERT_TRUE(rig.op.Server().WaitForStalls(1));
            if (byUninitialize) {
                reporter.Uninitialize();
            } else {
                reporter.CancelCurrentRequest();
            }
            bool const ended = sending.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            rig.op.Release();
            EXPECT_TRUE(ended);
            EXPECT_TRUE(QV::Failed(sending.get()));
            EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 3);
            EXPECT_EQ(PendingRecords(path + ".bak").size(), 3u);
            if (!byUninitialize) {
                // Events queued meanwhile went to a fresh record file.
                QueueUi(1);
                EXPECT_EQ(ReadRecords(path).size(), 1u);
            }
            reporter.Uninitialize();
        }
    }
}

// A cancel holds for the sends after it until it is cleared (the updater clears it when a run
// starts): a cancel that comes between two uploads of one run stops the second.
TEST_F(UsageReporterTest, CancelHoldsUntilCleared) {
    registration.number = "4711";
    ASSERT_EQ(Start(), 0u);
    QueueUi(2);
    reporter.CancelCurrentRequest();
    EXPECT_TRUE(QV::Failed(reporter.SendPendingRequests(true)));
    EXPECT_TRUE(rig.op.AppServices().EventBatches().empty());
    EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 2);
    reporter.ClearCancel();
    EXPECT_EQ(reporter.SendPendingRequests(true), 0u);
    EXPECT_EQ(rig.op.AppServices().AcceptedEventBatches().size(), 1u);
    EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 0);
}

// When the record file cannot be moved aside, queuing goes on into it: no event is lost.
TEST_F(UsageReporterTest, AFailedMoveAsideKeepsQueuing) {
    registration.number = "4711";
    ASSERT_EQ(Start(), 0u);
    QueueUi(2);
    // A folder with something in it where the backup would go: the rename cannot replace it.
    std::filesystem::create_directories(path + ".bak/keep");
    EXPECT_TRUE(QV::Failed(reporter.SendPendingRequests(true)));
    QueueUi(1);
    auto const records = ReadRecords(path);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[2].find("\"reason 0\""), std::string::npos);
    std::filesystem::remove_all(path + ".bak");
    ASSERT_EQ(reporter.SendPendingRequests(true), 0u);
    EXPECT_EQ(DeliveredReasons().size(), 3u);
}

TEST_F(UsageReporterTest, InitializeCountsWhatIsOnDiskOnce) {
    WriteRecords(path, {"{}", "{}"});
    WriteRecords(path + ".bak", {"{}"});
    ASSERT_EQ(Start(), 0u);
    EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 3);
    reporter.Uninitialize();
    ASSERT_EQ(Start(), 0u);
    EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 3);  // set, not added to
}

// Queuing never waits on the network: while an upload hangs on a server that does not answer,
// events are queued at once, into the fresh record file; the next send delivers them, and every
// event reaches the server exactly once. Both uploads of a send: the backup an earlier send left
// (a failed batch) and the record file just moved aside.
TEST_F(UsageReporterTest, QueuingGoesOnWhileAnUploadHangs) {
    registration.number = "4711";
    for (bool const leftByAnEarlierSend : {false, true}) {
        SCOPED_TRACE(leftByAnEarlierSend ? "a backup left by an earlier send" : "the record file's upload");
        std::remove(path.c_str());
        std::remove((path + ".bak").c_str());
        rig.op.ClearRequests();
        rig.op.AppServices().ClearReplies();
        ASSERT_EQ(Start(), 0u);
        QueueUi(3);
        if (leftByAnEarlierSend) {
            rig.op.AppServices().PushReply(AppServiceEndpoints::kEvents, AppServiceEndpoints::StatusOnly(500));
            ASSERT_TRUE(QV::Failed(reporter.SendPendingRequests(true)));
            ASSERT_EQ(PendingRecords(path + ".bak").size(), 3u);
        }
        size_t const bodiesBefore = rig.op.AppServices().EventBatches().size();
        StallNextUpload(200);
        QVRESULT result = 0x80000000u;
        std::thread sender([&] { result = reporter.SendPendingRequests(true); });
        ASSERT_TRUE(rig.op.Server().WaitForStalls(1));
        // The upload's time-out is 30 s: a queue that waits for it misses this by far.
        EXPECT_TRUE(QueuedWithin("during", 2, std::chrono::seconds(5)));
        EXPECT_EQ(ReadRecords(path).size(), 2u);
        EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 5);
        rig.op.Release();
        sender.join();
        EXPECT_EQ(result, 0u);  // the stalled batch was answered 200 once released
        // The send went on to the record file after the backup; either way nothing stays queued
        // once the next send is through.
        ASSERT_EQ(reporter.SendPendingRequests(true), 0u);
        // The stalled batch was answered, so it counts as delivered beside the accepted ones.
        std::vector<std::string> const bodies = rig.op.AppServices().EventBatches();
        std::vector<std::string> all;
        for (size_t b = bodiesBefore; b < bodies.size(); ++b) {
            std::string const& body = bodies[b];
            for (size_t at = body.find("\"ui_reason\" : \""); at != std::string::npos;
                 at = body.find("\"ui_reason\" : \"", at + 1)) {
                at += 15;
                all.push_back(body.substr(at, body.find('"', at) - at));
            }
        }
        EXPECT_EQ(all, (std::vector<std::string>{"reason 0", "reason 1", "reason 2", "during 0", "during 1"}));
        EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 0);
        reporter.Uninitialize();
    }
}

// A process killed during an upload: its queue files as they stand then (copied aside while the
// third batch hangs) are picked up by the next reporter over them. The two batches the server had
// accepted are not sent again; the one in flight, the rest of the backup and the events queued
// during the upload are all sent.
TEST_F(UsageReporterTest, AKillDuringAnUploadLosesNothingAndResendsNothingAccepted) {
    registration.number = "4711";
    host.batchSize = 2;
    ASSERT_EQ(Start(), 0u);
    QueueUi(7);
    rig.op.AppServices().PushReply(AppServiceEndpoints::kEvents, AppServiceEndpoints::StatusOnly(200));
    rig.op.AppServices().PushReply(AppServiceEndpoints::kEvents, AppServiceEndpoints::StatusOnly(200));
    StallNextUpload(500);
    std::thread sender([&] { reporter.SendPendingRequests(true); });
    ASSERT_TRUE(rig.op.Server().WaitForStalls(1));
    EXPECT_TRUE(QueuedWithin("late", 2, std::chrono::seconds(5)));
    // The disk as a kill -9 would leave it now.
    QVTest::TempDir after;
    for (char const* name : {"nurext.dat", "nurext.dat.bak", "nurext.dat.bak.sent"}) {
        std::error_code ec;
        std::filesystem::copy_file(rig.dir.File(name), after.File(name), ec);
    }
    reporter.CancelCurrentRequest();
    sender.join();
    rig.op.Release();
    ASSERT_EQ(DeliveredReasons(), (std::vector<std::string>{"reason 0", "reason 1", "reason 2", "reason 3"}));

    NetworksUsageReporterEx next{&adapter, &host};
    ASSERT_EQ(next.Initialize(after.File("nurext.dat").c_str(), rig.op.Url(AppServiceEndpoints::kEvents).c_str(),
                              "Tamsel", "Linux;6.1.0;x86_64", "1.0.0001", "5.6.409.0", "SCC9", false, &registration),
              0u);
    EXPECT_EQ(next.GetCurrentNoOfRecords(), 5);
    EXPECT_EQ(next.SendPendingRequests(true), 0u);
    next.Uninitialize();
    EXPECT_EQ(DeliveredReasons(), (std::vector<std::string>{"reason 0", "reason 1", "reason 2", "reason 3", "reason 4",
                                                            "reason 5", "reason 6", "late 0", "late 1"}));
    // Everything sent: neither the backup nor its mark is left.
    EXPECT_FALSE(std::filesystem::exists(after.File("nurext.dat.bak")));
    EXPECT_FALSE(std::filesystem::exists(after.File("nurext.dat.bak.sent")));
}

// A backup sent whole goes before its send mark: a stop between the two leaves a mark without a
// backup, which the next send removes, and never a whole backup without its mark, which the next
// send would send again whole. The disk's removals are read as they happened (inotify).
TEST_F(UsageReporterTest, ASentBackupGoesBeforeItsSendMark) {
    registration.number = "4711";
    host.batchSize = 2;
    ASSERT_EQ(Start(), 0u);
    QueueUi(5);
    int const watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, rig.dir.Path().c_str(), IN_DELETE), 0);
    EXPECT_EQ(reporter.SendPendingRequests(true), 0u);
    std::vector<std::string> removed;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + n;) {
            auto const* event = reinterpret_cast<inotify_event const*>(at);
            std::string const name = event->len > 0 ? event->name : "";
            if (name == "nurext.dat.bak" || name == "nurext.dat.bak.sent") removed.push_back(name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(DeliveredReasons().size(), 5u);
    ASSERT_GE(removed.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(removed.end() - 2, removed.end()),
              (std::vector<std::string>{"nurext.dat.bak", "nurext.dat.bak.sent"}));
}

// What a send mark left beside a backup (by this version, an older one, a crash or a damaged
// disk) makes the next send do: only a mark that fits the backup skips records; any other mark
// (or none) has the backup sent whole, and a mark whose backup is gone is never applied to the
// next one. Each case: the mark's text, whether a backup is there, and the reasons sent.
TEST_F(UsageReporterTest, TheSendMarkSkipsOnlyWhatItProvesSent) {
    using Mark = TamselAppLayer::UsageSendMark::Mark;
    std::vector<std::string> old;
    for (int i = 0; i < 5; ++i) old.push_back("{ \"event\" : \"UI\", \"ui_reason\" : \"old " + std::to_string(i) + "\" }");
    // The mark of the first `n` records taken.
    auto taken = [&](size_t n) {
        TamselAppLayer::UsageSentPrefixHash hash;
        Mark m;
        for (size_t i = 0; i < old.size(); ++i) {
            uint32_t const len = static_cast<uint32_t>(old[i].size());
            if (i < n) {
                hash.Add(&len, 4);
                hash.Add(old[i].data(), len);
                m.offset += 4 + len;
            }
            m.backupSize += 4 + len;
        }
        m.prefixHash = hash.Value();
        return m;
    };
    auto shifted = [&](size_t n, int64_t offsetBy, int64_t sizeBy, uint64_t hashXor) {
        Mark m = taken(n);
        m.offset += offsetBy;
        m.backupSize += sizeBy;
        m.prefixHash ^= hashXor;
        return m;
    };
    std::vector<std::string> const all{"old 0", "old 1", "old 2", "old 3", "old 4"};
    std::vector<std::string> const afterOne{"old 1", "old 2", "old 3", "old 4"};
    struct Case {
        char const* name;
        std::vector<Mark> entries;  // appended in order; none: no mark file
        int cutLastBytes;           // bytes cut off the mark's end (a power cut during an append)
        bool backup;                // false: the records are in the record file, the mark alone beside
        std::vector<std::string> sent;
    };
    Case const cases[] = {
        {"no mark (an older version's backup)", {}, 0, true, all},
        {"two batches taken", {taken(1), taken(2)}, 0, true, {"old 2", "old 3", "old 4"}},
        {"all taken, stopped before the drop", {taken(2), taken(5)}, 0, true, {}},
        {"the last entry cut short", {taken(1), taken(3)}, 5, true, afterOne},
        {"only entry cut short", {taken(3)}, 1, true, all},
        {"the last entry damaged", {taken(1), shifted(3, 0, 0, 0)}, -1, true, afterOne},
        {"offset inside a record", {shifted(2, 3, 0, 0)}, 0, true, all},
        {"offset past the end", {shifted(5, 40, 0, 0)}, 0, true, all},
        {"another backup's size", {shifted(2, 0, 1, 0)}, 0, true, all},
        {"another backup's bytes", {shifted(2, 0, 0, 1)}, 0, true, all},
        {"no backup: the mark is stale", {taken(2)}, 0, false, all},
    };
    registration.number = "4711";
    host.batchSize = 2;
    std::string const markPath = path + ".bak.sent";
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        std::remove((path + ".bak").c_str());
        std::remove(markPath.c_str());
        WriteRecords(c.backup ? path + ".bak" : path, old);
        TamselAppLayer::UsageSendMark const mark(path + ".bak");
        for (Mark const& m : c.entries) ASSERT_TRUE(mark.Store(m));
        if (c.cutLastBytes > 0) {
            std::filesystem::resize_file(markPath, std::filesystem::file_size(markPath) - c.cutLastBytes);
        } else if (c.cutLastBytes < 0) {
            std::fstream damage(markPath, std::ios::in | std::ios::out | std::ios::binary);
            damage.seekp(-3, std::ios::end);
            damage.put('\x5a');
        }
        // An older version rebuilt the backup through ".tmp"; a kill could leave that beside it.
        ASSERT_TRUE(rig.dir.Write("nurext.dat.bak.tmp", "half a rebuilt backup"));
        ASSERT_EQ(Start(), 0u);
        EXPECT_FALSE(std::filesystem::exists(path + ".bak.tmp"));
        size_t const before = DeliveredReasons().size();
        EXPECT_EQ(reporter.GetCurrentNoOfRecords(), static_cast<int>(c.sent.size()));
        EXPECT_EQ(reporter.SendPendingRequests(true), 0u);
        std::vector<std::string> const delivered = DeliveredReasons();
        EXPECT_EQ(std::vector<std::string>(delivered.begin() + static_cast<std::ptrdiff_t>(before), delivered.end()),
                  c.sent);
        EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 0);
        EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
        EXPECT_FALSE(std::filesystem::exists(markPath));
        reporter.Uninitialize();
    }
}

// Bytes a process made the storage layer write ("write_bytes" of /proc/<pid>/io): readable until
// the process is reaped. -1 when it cannot be read.
int64_t StorageWrites(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value) {
        if (key == "write_bytes:") return value;
    }
    return -1;
}

// True when `pid` has ended (left unreaped, so that its counters stay readable).
bool Ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The "ui_reason" of a record.
std::string ReasonOf(std::string const& record) {
    size_t at = record.find("\"ui_reason\" : \"");
    if (at == std::string::npos) return "";
    at += 15;
    return record.substr(at, record.find('"', at) - at);
}

// A process killed (SIGKILL) during a 1000-event drain, over and over: a child process runs the
// reporter over the queue files against the fake operator until one drains them whole, each of
// the others killed once the server has accepted two to four of its batches, at a random moment
// after the last of them (its answer on its way, or taken and marked; the server holds the next
// batch, so a child the test is slow to follow cannot drain ahead). No event is lost; a kill
// leaves at most the batch whose answer was on its way taken by the server but still queued on
// disk, and only that is sent again (without the send mark, every batch the child had sent would
// be); and the drain writes little beside the backlog (not the rest of the backlog again for
// every batch).
TEST_F(UsageReporterTest, KilledAtRandomMomentsADrainLosesNothingAndResendsLittle) {
#ifdef TAMSEL_UNDER_TSAN
    GTEST_SKIP() << "forks beside the fake operator's threads";
#endif
    constexpr int kEvents = 1000;
    constexpr int kKills = 20;
    registration.number = "4711";
    ASSERT_EQ(Start(), 0u);
    QueueUi(kEvents);
    reporter.Uninitialize();
    int64_t const backlog = static_cast<int64_t>(std::filesystem::file_size(path));
    int const batch = host.batchSize.load();
    unsigned const seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> batchesBeforeKill(2, 4);
    std::uniform_int_distribution<int> killAfterUs(0, 3000);
    auto const acceptedBatches = [&] { return rig.op.AppServices().AcceptedEventBatches().size(); };

    int kills = 0;
    int killsAfterBatches = 0;  // kills that came after at least two batches of their round were taken
    int resendingKills = 0;
    int64_t written = 0;
    bool drained = false;
    auto const started = std::chrono::steady_clock::now();
    for (int round = 0; round <= 4 * kKills && !drained; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        size_t const acceptedBefore = DeliveredReasons().size();
        size_t const batchesBefore = acceptedBatches();
        size_t const takeBeforeKill = static_cast<size_t>(batchesBeforeKill(random));
        if (kills < kKills) {
            for (size_t i = 0; i < takeBeforeKill; ++i) {
                rig.op.AppServices().PushReply(AppServiceEndpoints::kEvents, AppServiceEndpoints::StatusOnly(200));
            }
            StallNextUpload(200);
        }
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            NetworksUsageReporterEx drain{&adapter, &host};
            bool const sent = drain.Initialize(path.c_str(), rig.op.Url(AppServiceEndpoints::kEvents).c_str(), "Tamsel",
                                               "Linux;6.1.0;x86_64", "1.0.0001", "5.6.409.0", "SCC9", false,
                                               &registration) == 0u &&
                              drain.SendPendingRequests(true) == 0u;
            ::_exit(sent ? 0 : 1);
        }
        bool killed = false;
        if (kills < kKills) {
            // Follow the server's count: the kill falls after the round's k-th accepted batch
            // (at most 20 s of waiting for it, a child that is stuck is killed where it is).
            size_t const due = batchesBefore + takeBeforeKill;
            auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (acceptedBatches() < due && !Ended(child) && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            auto const moment = std::chrono::steady_clock::now() + std::chrono::microseconds(killAfterUs(random));
            while (std::chrono::steady_clock::now() < moment && !Ended(child)) {
            }
            size_t const takenThisRound = acceptedBatches() - batchesBefore;
            killed = !Ended(child) && ::kill(child, SIGKILL) == 0;
            if (killed && takenThisRound >= 2) killsAfterBatches++;
        }
        rig.op.AppServices().ClearReplies();
        rig.op.Release();
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Ended(child) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!Ended(child)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            FAIL() << "the drain did not end within 60 s";
        }
        int64_t const childWrites = StorageWrites(child);
        ASSERT_GE(childWrites, 0) << "the child's write count could not be read";
        written += childWrites;
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::vector<std::string> const delivered = DeliveredReasons();
        std::set<std::string> const earlier(delivered.begin(), delivered.begin() + static_cast<std::ptrdiff_t>(acceptedBefore));
        int resent = 0;
        for (size_t i = acceptedBefore; i < delivered.size(); ++i) resent += earlier.count(delivered[i]) ? 1 : 0;
        // This round sent again only what the kill before it left in flight.
        EXPECT_LE(resent, batch);
        if (resent > 0) resendingKills++;
        if (!killed) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unkilled drain ended with status " << status;
            drained = true;
            continue;
        }
        kills++;
        // What the server took and the disk still holds queued: the batch whose answer was on its
        // way, at most.
        std::set<std::string> const accepted(delivered.begin(), delivered.end());
        int inFlight = 0;
        for (std::string const& file : {path + ".bak", path}) {
            std::vector<std::string> const queued = file == path ? ReadRecords(file) : PendingRecords(file);
            for (std::string const& record : queued) inFlight += accepted.count(ReasonOf(record)) ? 1 : 0;
        }
        EXPECT_LE(inFlight, batch);
    }
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(drained);
    EXPECT_GE(kills, kKills);
    // The kills test the send mark only where batches had been taken before them.
    EXPECT_GE(killsAfterBatches, kKills * 3 / 4) << "too few kills came after accepted batches";

    std::vector<std::string> const delivered = DeliveredReasons();
    std::set<std::string> const distinct(delivered.begin(), delivered.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kEvents)) << "events lost";
    int const twice = static_cast<int>(delivered.size() - distinct.size());
    // Each kill resent at most the batch whose answer was on its way (checked per round above).
    // How many kills land in that window is the machine's timing, not a rule, so it is printed.
    EXPECT_LE(twice, kills * batch);
    EXPECT_LE(written, 3 * backlog) << "bytes written draining a backlog of " << backlog;
    std::printf("[ drain    ] %d kills (%d after accepted batches), %d resent a batch (%d events twice); %lld bytes "
                "written for a backlog of %lld; %.2f s\n",
                kills, killsAfterBatches, resendingKills, twice, static_cast<long long>(written),
                static_cast<long long>(backlog), seconds);
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
    EXPECT_FALSE(std::filesystem::exists(path + ".bak.sent"));
}

// A cancel that comes while a batch's request is being made ready, after the send loop looked at
// the flag and before the request goes out (here: while the registration number is asked for),
// still stops it: resetting the request object must not forget it.
TEST_F(UsageReporterTest, ACancelWhileTheRequestIsMadeReadyStopsIt) {
    registration.number = "4711";
    ASSERT_EQ(Start(), 0u);
    QueueUi(2);
    registration.onAsk = [&] { reporter.CancelCurrentRequest(); };
    EXPECT_TRUE(QV::Failed(reporter.SendPendingRequests(true)));
    registration.onAsk = nullptr;
    EXPECT_TRUE(rig.To(AppServiceEndpoints::kEvents).empty());
    EXPECT_EQ(reporter.GetCurrentNoOfRecords(), 2);
    EXPECT_EQ(ReadRecords(path + ".bak").size(), 2u);
}

}  // namespace
