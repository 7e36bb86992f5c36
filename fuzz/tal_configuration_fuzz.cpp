// Feeds arbitrary bytes to the connection manager's settings as "talconfig.xml", as a damaged
// or hand-edited file would reach them, reads every named setting (booleans, integers, URLs,
// weights), switches a feature (which saves the file) and loads the saved file again. No crash,
// no arithmetic fault on any stored number.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "applayer/tal_configuration.h"
#include "temp_folder.h"

namespace {

using TamselAppLayer::TalConfiguration;

void ReadAll(TalConfiguration const& c) {
    (void)c.IsCSUpdateEnabled();
    (void)c.IsBmsEnabled();
    (void)c.IsQosMeasureEnabled();
    (void)c.TraceCheckScript();
    (void)c.UseSHA256HashedUsername();
    (void)c.CanQueueUERWhenUncredentialed();
    (void)c.IsAutoConnectEnabled();
    (void)c.AreFreeNetworksEnabled();
    for (int kind = -1; kind <= 7; ++kind) {
        (void)c.IsUerEnabled(kind);
    }
    (void)c.GetDebugNetworks();
    (void)c.GetQosAPIServerAddr();
    for (int type = -1; type <= 5; ++type) {
        (void)c.GetNetworkTypeWeight(type, QV::QvString(""));
    }
    (void)c.GetNetworkTypeWeight(0, QV::QvString("inflight"));
    (void)c.GetBrand();
    (void)c.GetTalConnectTimeout();
    (void)c.GetUERBatchSize();
    (void)c.GetUERRecordLimit();
    (void)c.GetNetworksExclusionListUrl();
    (void)c.GetUserEventReportingUrl();
    (void)c.GetTamselServiceStatusUrl();
    (void)c.GetBmsUrl();
    (void)c.GetBmsV3Url();
    (void)c.GetSignalStrengthThreshold();
    (void)c.GetInflightPreBmsTimeout();
    (void)c.GetSettingInt("UERBatchSize", 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string const path = TamselFuzz::Folder() + TalConfiguration::kFileName;
    TamselFuzz::EmptyFolder();
    TamselFuzz::WriteFile(path, data, size);
    {
        TalConfiguration configuration;
        // A switch set before loading is applied over the file's values and saved with them.
        configuration.EnableAutoConnect(size % 2 == 0);
        if (QV::Failed(configuration.Initialize(path.c_str()))) {
            return 0;
        }
        ReadAll(configuration);
        configuration.EnableBms(false);
        configuration.Uninitialize();
    }
    TalConfiguration again;
    if (QV::Failed(again.Initialize(path.c_str()))) {
        std::abort();  // the file we saved must load
    }
    ReadAll(again);
    if (again.IsBmsEnabled()) {
        std::abort();
    }
    return 0;
}
