/*
 * Builds and drops the connect steps in dependency order: selection, host, pipeline, then the
 * message steps that refer to all three.
 */
#include "applayer/tal_engine_parts.h"

#include "applayer/tal_engine.h"
#include "applayer/tal_services_connect_host.h"

namespace TamselAppLayer {

// Defined where TalEngineParts is a complete type, which delete needs to run its destructor.
void TalEnginePartsDeleter::operator()(TalEngineParts* parts) const { delete parts; }

void TalEngineParts::BuildConnectSteps(TalEngine& engine, TalEngineConnectHost::EnumerateFunction enumerate) {
    // A rebuild starts from nothing, so no old step keeps a reference to a replaced one.
    DropConnectSteps();
    selection = std::make_unique<NetworkSelection>(engine.Core(), engine.Configuration(), caches, exclusions);
    if (engine.HasDebugNetworks()) {
        selection->SetDebugFilter([&engine](QV::QvString const& ssid) { return engine.IsDebugNetwork(ssid); });
    }
    connectHost = std::make_unique<TalServicesConnectHost>(engine, std::move(enumerate), services);
    pipeline = std::make_unique<ConnectPipeline>(*connectHost, engine.Core(), engine.Configuration(), caches,
                                                 exclusions, *selection);
    pipeline->SetAdapter(engine.Adapter());
    services.BuildMessageSteps(engine, *connectHost, *pipeline, caches, *selection);
}

// Runs in reverse build order, so users go before what they refer to.
void TalEngineParts::DropConnectSteps() {
    services.DropMessageSteps();
    pipeline.reset();
    connectHost.reset();
    selection.reset();
    offeredName.Clear();
}

}  // namespace TamselAppLayer
