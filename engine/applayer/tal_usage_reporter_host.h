#pragma once
// The usage-event reporter's host as the connection manager runs it: settings from
// TalConfiguration, counters, versions and the MAC address from the engine core (QvCore), the
// IP configuration from QV::IPConfig and the date from QV::DateTime.
//
// Threads: safe from any thread (every source is). Both references must outlive the object.

#include "applayer/usage_reporter_host.h"

namespace TamselAppLayer {

class QvCore;
class TalConfiguration;

class TalUsageReporterHost final : public UsageReporterHost {
public:
    TalUsageReporterHost(QvCore& core, TalConfiguration& settings) : core_(core), settings_(settings) {}
    QvCore& Core() const { return core_; }
    TalConfiguration& Settings() const { return settings_; }

    bool IsUerEnabled(int kind) override;
    int GetUERRecordLimit() override;
    int GetUERBatchSize() override;
    bool CanQueueUERWhenUncredentialed() override;
    int GetUerConnectSequence() override;
    void IncrementUerConnectSequence() override;
    int GetAndIncrementUerCounter() override;
    bool GetConfigVersion(QV::QvString& version) override;
    QV::QvString GetClientMac() override;
    QVRESULT GetIpConfig(QV::IPConfig::IPConfigParams& params) override;
    QV::QvString GetSystemDate() override;

private:
    QvCore& core_;
    TalConfiguration& settings_;
};

}  // namespace TamselAppLayer
