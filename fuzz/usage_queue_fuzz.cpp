// Feeds arbitrary bytes to the usage-event reporter as its queue file "nurext.dat" (length-framed
// JSON records), as a crash, a damaged disk or an older version would leave it: the reporter
// counts and repairs it on start, then tries to send it. The upload goes to a closed loopback
// port, so the first batch always fails and every record must be kept. No crash, no hang, and
// the records counted before the failed send are the records counted after it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "applayer/networks_usage_reporter_ex.h"
#include "temp_folder.h"

namespace {

using TamselAppLayer::NetworksUsageReporterEx;

class Host : public TamselAppLayer::UsageReporterHost {
public:
    explicit Host(int batch) : batch_(batch) {}
    bool IsUerEnabled(int) override { return true; }
    int GetUERRecordLimit() override { return 1000; }
    int GetUERBatchSize() override { return batch_; }
    bool CanQueueUERWhenUncredentialed() override { return false; }
    int GetUerConnectSequence() override { return 0; }
    void IncrementUerConnectSequence() override {}
    int GetAndIncrementUerCounter() override { return 0; }
    bool GetConfigVersion(QV::QvString&) override { return false; }
    QV::QvString GetClientMac() override { return QV::QvString(); }
    QVRESULT GetIpConfig(QV::IPConfig::IPConfigParams&) override { return QV::QV_E_FAIL; }
    QV::QvString GetSystemDate() override { return QV::QvString("2026-01-02 03:04:05 -0000"); }

private:
    int batch_;
};

class Registration : public TamselAppLayer::NurExEvents {
public:
    void OnGetRegistration(QV::QvString& registration) override { registration = "123456"; }
};

// Starts the reporter on the queue file; the folder is writable, so the record file opens.
void Start(NetworksUsageReporterEx& reporter, std::string const& path, TamselAppLayer::NurExEvents* events) {
    if (QV::Failed(reporter.Initialize(QV::QvString(path.c_str()), QV::QvString("http://127.0.0.1:1/events"),
                                       "brand", "os", "1.0", "2.0", "scc", false, events))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string const path = TamselFuzz::Folder() + "nurext.dat";
    TamselFuzz::EmptyFolder();
    TamselFuzz::WriteFile(path, data, size);
    Host host(1 + static_cast<int>(size % 3));
    Registration registration;
    // Without a registration number records that need one stay queued; with it they are sent
    // (and refused).
    TamselAppLayer::NurExEvents* events = size % 2 == 0 ? &registration : nullptr;

    int before = 0;
    {
        NetworksUsageReporterEx reporter(nullptr, &host);
        Start(reporter, path, events);
        before = reporter.GetCurrentNoOfRecords();
        if (before < 0) {
            std::abort();
        }
        reporter.SendPendingRequests(true);
    }
    NetworksUsageReporterEx again(nullptr, &host);
    Start(again, path, events);
    if (again.GetCurrentNoOfRecords() != before) {
        std::abort();  // a failed upload loses nothing and invents nothing
    }
    return 0;
}
