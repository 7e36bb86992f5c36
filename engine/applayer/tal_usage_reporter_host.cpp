/*
 * Passes each of the reporter's questions on and keeps nothing between calls. Only the version and
 * the MAC address take work here: the core fills a fixed character buffer and returns a status,
 * and the text is ended inside its buffer before it becomes a string.
 */
#include "applayer/tal_usage_reporter_host.h"

#include "applayer/qv_core.h"
#include "applayer/tal_configuration.h"
#include "foundation/date_time.h"

namespace TamselAppLayer {

bool TalUsageReporterHost::IsUerEnabled(int kind) { return settings_.IsUerEnabled(kind); }
int TalUsageReporterHost::GetUERRecordLimit() { return settings_.GetUERRecordLimit(); }
int TalUsageReporterHost::GetUERBatchSize() { return settings_.GetUERBatchSize(); }
bool TalUsageReporterHost::CanQueueUERWhenUncredentialed() { return settings_.CanQueueUERWhenUncredentialed(); }
int TalUsageReporterHost::GetUerConnectSequence() { return core_.GetUerConnectSequence(); }
void TalUsageReporterHost::IncrementUerConnectSequence() { core_.IncrementUerConnectSequence(); }
int TalUsageReporterHost::GetAndIncrementUerCounter() { return core_.GetAndIncrementUerCounter(); }

bool TalUsageReporterHost::GetConfigVersion(QV::QvString& version) {
    QvVersion v{};
    // Any status other than 0 counts as failure, and `version` then keeps what the caller had in
    // it.
    if (core_.GetVersion(&v) != 0) return false;
    // A text that fills the whole array still ends inside it, at the cost of its last character.
    v.configVersion[sizeof(v.configVersion) - 1] = '\0';
    version = v.configVersion;
    return true;
}

QV::QvString TalUsageReporterHost::GetClientMac() {
    char mac[64] = {};
    if (core_.GetMacAddress(mac, sizeof(mac)) != 0) return QV::QvString();
    mac[sizeof(mac) - 1] = '\0';
    return QV::QvString(mac);
}

QVRESULT TalUsageReporterHost::GetIpConfig(QV::IPConfig::IPConfigParams& params) {
    return QV::IPConfig::GetConfigParameters(params);
}

QV::QvString TalUsageReporterHost::GetSystemDate() { return QV::DateTime::GetUERFormattedSystemDate(); }

}  // namespace TamselAppLayer
