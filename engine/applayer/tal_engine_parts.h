#pragma once
// State of the connection manager's steps that are built beside the lifecycle: network
// selection (candidate list, best type, last failed BSSID), the connect pipeline (connect lock,
// counters) and its host, the probe and rating caches and the free-network exclusion list. The
// owner of each further step adds its members here.
//
// Threads: `caches`, `exclusions` and `offeredName` are safe from any thread (their own locks). `selection`,
// `connectHost` and `pipeline` are built by TalEngine::Initialize before the engine thread
// starts, used on the engine thread only, and dropped by Uninitialize after it has ended.

#include <memory>

#include "applayer/connect_pipeline.h"
#include "applayer/free_networks_exclusion_list.h"
#include "applayer/network_caches.h"
#include "applayer/network_selection.h"
#include "applayer/offered_network_name.h"
#include "applayer/tal_engine_connect_host.h"
#include "applayer/tal_engine_services.h"

namespace TamselAppLayer {

struct TalEngineParts {
    NetworkCaches caches;
    FreeNetworksExclusionList exclusions;
    std::unique_ptr<NetworkSelection> selection;
    // The best candidate's SSID, for the application (safe from any thread; its own lock).
    OfferedNetworkName offeredName;
    std::unique_ptr<TalEngineConnectHost> connectHost;
    std::unique_ptr<ConnectPipeline> pipeline;
    // Usage events, operator messages, continuations and workers (tal_engine_services.h).
    TalEngineServices services;

    // Builds selection, host and pipeline over the engine's core, settings and adapter.
    // `enumerate` runs the engine's own enumeration (offers and the auto-connect switch follow).
    void BuildConnectSteps(TalEngine& engine, TalEngineConnectHost::EnumerateFunction enumerate);
    // Drops them and forgets the offered name (the engine thread has ended).
    void DropConnectSteps();
};

}  // namespace TamselAppLayer
