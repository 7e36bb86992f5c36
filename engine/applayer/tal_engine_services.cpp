/*
 * Builds the operator-message steps anew for each set of connect steps, but makes the workers once
 * and only stops them. Both groups are reached through null checks, since either may not exist
 * yet.
 */
#include "applayer/tal_engine_services.h"

#include "applayer/tal_engine.h"

namespace TamselAppLayer {

void TalEngineServices::BuildMessageSteps(TalEngine& engine, ConnectPipelineHost& host, ConnectPipeline& pipeline,
                                          NetworkCaches& caches, NetworkSelection& selection) {
    DropMessageSteps();
    bms = std::make_unique<BmsClient>(&engine.Core(), engine.Configuration());
    // A connect's Cancel holds for each of its requests, also one that begins after it.
    bms->SetStopCheck([&engine] { return engine.IsCancelRequested(); });
    messageHost = std::make_unique<TalOperatorMessageHost>(engine, pipeline, host);
    messages = std::make_unique<OperatorMessageSteps>(*bms, *messageHost);
    // Holds a plain pointer to `messages`, which is why DropMessageSteps resets the continuations
    // first.
    continuations = std::make_unique<LoginContinuations>(engine, host, pipeline, caches, selection, messages.get());
}

// Threads that arrive together wait until all four workers exist. Later calls do nothing, even
// after StopWorkers, which keeps the objects.
void TalEngineServices::EnsureWorkers(TalEngine& engine) {
    std::call_once(workersMade, [&] {
        updater = std::make_unique<TalUpdater>(engine);
        mapSearch = std::make_unique<MapSearchWorker>(engine);
        serviceStatus = std::make_unique<TamselServiceStatus>();
        qos = std::make_unique<QosWorker>();
    });
}

void TalEngineServices::StopRequests() {
    if (bms) bms->StopRequests();
}

void TalEngineServices::StopWorkers() {
    if (updater) updater->Stop();
    if (mapSearch) mapSearch->Stop();
    if (serviceStatus) serviceStatus->Uninitialize();
    if (qos) qos->Stop();
}

// Reverse order of building: the steps refer to the client and the message host.
void TalEngineServices::DropMessageSteps() {
    continuations.reset();
    messages.reset();
    messageHost.reset();
    bms.reset();
}

}  // namespace TamselAppLayer
