/*
 * Runs one map query at a time on its own thread and hands the result to the caller's callback
 * there. The Find methods check their arguments and pack them into a Query, Start claims busy_ and
 * launches the thread, and Run calls the core, then the callback, and releases busy_ last. Stop
 * takes the thread object away and waits for it.
 */
#include "applayer/map_search_worker.h"

#include <memory>
#include <system_error>

#include "applayer/qv_core.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_errors.h"
#include "applayer/worker_join.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {
constexpr char const* kMapSearchWorkerModule = "TAL";
}  // namespace

TalErrors MapSearchWorker::FindClosestHotspotLocations(double latitude, double longitude, int maximum,
                                                       TalHotspotLocationsCallback callback, void* context) {
    // NaN coordinates are refused too, since every comparison with NaN is false.
    if (!callback || maximum < 1 || !InRange(latitude, longitude)) return TalErrorBadArgument;
    Query q;
    q.latitude = latitude;
    q.longitude = longitude;
    q.maximum = maximum < kMaxLocations ? maximum : kMaxLocations;
    q.closest = callback;
    q.context = context;
    return Start(std::move(q));
}

TalErrors MapSearchWorker::FindGeoLocation(double latitude, double longitude, char const* address,
                                           TalGeoLocationCallback callback, void* context) {
    // The address must not be empty, because Run takes an empty text to mean a closest-hotspots
    // query.
    if (!callback || !address || !*address || !InRange(latitude, longitude)) return TalErrorBadArgument;
    Query q;
    q.latitude = latitude;
    q.longitude = longitude;
    q.text = address;
    q.geo = callback;
    q.context = context;
    return Start(std::move(q));
}

bool MapSearchWorker::IsRunning() {
    std::lock_guard<std::mutex> lock(mu_);
    return busy_;
}

TalErrors MapSearchWorker::Start(Query query) {
    std::lock_guard<std::mutex> lock(mu_);
    if (busy_) {
        QV_TRACE_INFO(kMapSearchWorkerModule, "TalEngine::PerformMapSearch MapSearch Thread is currently running an existing map query");
        return TalErrorBusy;
    }
    QV_TRACE_INFO(kMapSearchWorkerModule, "TalEngine::PerformMapSearch MapSearch Thread is not running, starting one...");
    // Assigning to a std::thread that is still joinable terminates the process, so the finished
    // one is joined first.
    if (thread_.joinable()) thread_.join();  // the last query has ended: it no longer takes mu_
    busy_ = true;
    try {
        thread_ = std::thread([this, q = std::move(query)]() mutable { Run(std::move(q)); });
    } catch (std::system_error const& e) {
        busy_ = false;
        QV_TRACE_ERROR(QV::QV_E_FAIL, kMapSearchWorkerModule, "TalEngine::PerformMapSearch starting the thread failed: %s", e.what());
        return TalErrorGeneral;
    }
    return TalErrorSuccess;
}

void MapSearchWorker::Run(Query q) {
    if (!q.text.empty()) {
        double latitude = q.latitude;
        double longitude = q.longitude;
        TalErrors const r = VeskErrorToTalError(engine_.Core().FindGeoLocation(&latitude, &longitude, q.text.c_str()));
        if (q.geo) q.geo(r, latitude, longitude, q.context);
    } else {
        std::unique_ptr<HotspotLocation[]> records(new HotspotLocation[static_cast<size_t>(q.maximum)]());
        int count = q.maximum;
        TalErrors const r =
            VeskErrorToTalError(engine_.Core().FindClosestHotspotLocations(records.get(), &count, q.latitude, q.longitude));
        // The callback must not be led past the array. With a maximum of 10, a reported count of
        // 25 becomes 10 on success and 0 on failure.
        if (count < 0 || count > q.maximum) count = r == TalErrorSuccess ? q.maximum : 0;
        if (q.closest) q.closest(r, records.get(), count, q.context);
    }
    // Released after the callback, so a Find call made from inside it gets TalErrorBusy.
    std::lock_guard<std::mutex> lock(mu_);
    busy_ = false;
}

void MapSearchWorker::Stop() {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The thread is moved out and joined without the lock, because Run needs mu_ to finish;
        // joining with it held would deadlock.
        finished = std::move(thread_);
    }
    JoinWorker(finished);
}

}  // namespace TamselAppLayer
