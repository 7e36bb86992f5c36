#pragma once
// The connection manager's services built beside the connect pipeline: the usage-event reporter,
// the operator-message client and steps, the login continuations and the workers (updater, map
// search, account service status, QoS). TalEngineParts holds one; the connect host reaches the
// reporter and the message steps through it when it needs them, so each may be built at its
// own stage of TalEngine::Initialize.
//
// Threads: `usage` is built by Initialize before any thread starts and dropped by Uninitialize
// after they ended; it is safe from any thread. The message steps and the continuations are
// built with the connect steps and used on the engine thread only. The workers say their own.

#include <memory>
#include <mutex>

#include "applayer/account_status_client.h"
#include "applayer/bms_client.h"
#include "applayer/login_continuations.h"
#include "applayer/map_search_worker.h"
#include "applayer/networks_usage_reporter_ex.h"
#include "applayer/operator_message_steps.h"
#include "applayer/qos_worker.h"
#include "applayer/tal_operator_message_host.h"
#include "applayer/tal_updater.h"
#include "applayer/tal_usage_reporter_host.h"

namespace TamselAppLayer {

class ConnectPipeline;
class ConnectPipelineHost;
class NetworkCaches;
class NetworkSelection;
class TalEngine;

struct TalEngineServices {
    std::unique_ptr<TalUsageReporterHost> usageHost;
    std::unique_ptr<NetworksUsageReporterEx> usage;

    std::unique_ptr<BmsClient> bms;
    std::unique_ptr<TalOperatorMessageHost> messageHost;
    std::unique_ptr<OperatorMessageSteps> messages;
    std::unique_ptr<LoginContinuations> continuations;

    // The workers, made once for the engine's life (EnsureWorkers, from any thread) and stopped
    // by StopWorkers; each says its own thread rules.
    std::once_flag workersMade;
    std::unique_ptr<TalUpdater> updater;
    std::unique_ptr<MapSearchWorker> mapSearch;
    std::unique_ptr<TamselServiceStatus> serviceStatus;
    std::unique_ptr<QosWorker> qos;

    void EnsureWorkers(TalEngine& engine);
    // Ends the operator-message request in flight and refuses later ones (a stop; the client is
    // built anew with the next connect steps). Any thread.
    void StopRequests();
    // Cancels and joins every worker that was made (the objects stay for a later start).
    void StopWorkers();

    // Builds the message client, steps and continuations over a built connect pipeline.
    void BuildMessageSteps(TalEngine& engine, ConnectPipelineHost& host, ConnectPipeline& pipeline,
                           NetworkCaches& caches, NetworkSelection& selection);
    void DropMessageSteps();
};

}  // namespace TamselAppLayer
