#pragma once
// What the usage-event reporter needs from the connection manager and the engine core: the
// settings that steer queuing and sending, the engine's usage counters and directory version,
// the client's MAC address, the interface's IP configuration and the date texts. The connection
// manager installs TalUsageReporterHost (over its QvCore and TalConfiguration); tests install a
// fake.
//
// Threads: called from every thread that queues or sends events (engine, check, updater and the
// application's thread); implementations must be safe from any thread.

#include "foundation/ip_config.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace TamselAppLayer {

class UsageReporterHost {
public:
    virtual ~UsageReporterHost() = default;

    // Settings: whether events of `kind` (TalConfiguration::UEREventTypes) are recorded, the
    // most records kept queued, records per upload batch, and whether events without a user
    // name are queued.
    virtual bool IsUerEnabled(int kind) = 0;
    virtual int GetUERRecordLimit() = 0;
    virtual int GetUERBatchSize() = 0;
    virtual bool CanQueueUERWhenUncredentialed() = 0;

    // The engine core's usage connect sequence and event counter.
    virtual int GetUerConnectSequence() = 0;
    virtual void IncrementUerConnectSequence() = 0;
    virtual int GetAndIncrementUerCounter() = 0;
    // The directory's configuration version; false when the engine cannot say.
    virtual bool GetConfigVersion(QV::QvString& version) = 0;
    // The client's MAC address as the support information shows it ("00-11-22-..." or empty).
    virtual QV::QvString GetClientMac() = 0;
    // The Wi-Fi interface's IP configuration; negative when it cannot be read.
    virtual QVRESULT GetIpConfig(QV::IPConfig::IPConfigParams& params) = 0;
    // The date text of a usage event (QV::DateTime::GetUERFormattedSystemDate).
    virtual QV::QvString GetSystemDate() = 0;
};

}  // namespace TamselAppLayer
