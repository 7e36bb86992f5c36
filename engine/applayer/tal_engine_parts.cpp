#include "applayer/tal_engine_parts.h"

#include "applayer/tal_engine.h"

namespace TamselAppLayer {

void TalEnginePartsDeleter::operator()(TalEngineParts* parts) const { delete parts; }

void TalEngineParts::BuildConnectSteps(TalEngine& engine, TalEngineConnectHost::EnumerateFunction enumerate) {
    DropConnectSteps();
    selection = std::make_unique<NetworkSelection>(engine.Core(), engine.Configuration(), caches, exclusions);
    if (engine.HasDebugNetworks()) {
        selection->SetDebugFilter([&engine](QV::QvString const& ssid) { return engine.IsDebugNetwork(ssid); });
    }
    connectHost = std::make_unique<TalEngineConnectHost>(engine, std::move(enumerate));
    pipeline = std::make_unique<ConnectPipeline>(*connectHost, engine.Core(), engine.Configuration(), caches,
                                                 exclusions, *selection);
    pipeline->SetAdapter(engine.Adapter());
}

void TalEngineParts::DropConnectSteps() {
    pipeline.reset();
    connectHost.reset();
    selection.reset();
}

}  // namespace TamselAppLayer
