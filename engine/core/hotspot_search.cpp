/*
 * Runs hotspot queries for callers that pass fixed-size C records and copies the answers into
 * them. A list query checks the buffer, takes the location lock, asks the finder with the
 * configured brand and SCC code, and converts the found array into the caller's memory. The
 * geocoding query has no array and writes its point back through the caller's two pointers. The
 * lock spans both request and copying, so a second query waits until the first has filled its
 * results.
 */
#include "core/hotspot_search.h"

#include <cstring>

#include "core/configuration_imp.h"
#include "core/qv_errors.h"
#include "foundation/tracer.h"

namespace Tamsel {

namespace {

constexpr char kHotspotSearchModule[] = "ENGC";

// Copies `value` with its NUL when it fits; otherwise leaves the field empty and traces.
template <size_t N>
void CopyField(char (&field)[N], QV::QvString const& value, char const* what) {
    // The NUL counts too: the 33-byte SSID takes 32 characters, while a text of 33 needs 34 bytes
    // and leaves the field empty instead of cut short. The caller goes on with the remaining
    // fields either way.
    if (value.GetLength() + 1 <= N) {
        std::memcpy(field, static_cast<char const*>(value), value.GetLength() + 1);
        return;
    }
    field[0] = '\0';
    QV_TRACE_ERROR(QV::QV_E_FAIL, kHotspotSearchModule, "%s", what);
}

// True when the caller's buffer can take a result; otherwise false, with `*count` 0 when given.
bool UsableBuffer(void const* out, int* count) {
    if (count == nullptr) {
        return false;
    }
    // A null `count` cannot be written, so it was turned away first. Here the count becomes 0 on
    // refusal, so a caller that loops over it without looking at the result reads no records.
    if (out == nullptr || *count < 1) {
        *count = 0;
        return false;
    }
    return true;
}

// The found records converted into the caller's `out`, at most its `*count` of them; `*count`
// becomes the number written. A failed search writes none and is traced as `failure` unless it
// only found nothing.
template <typename Found, typename Public>
QvErrors CopyResults(QVRESULT result, QV::QvArray<Found> const& found, Public* out, int* count,
                     QvErrors (*convert)(Found const&, Public*), char const* failure) {
    // The capacity must be read before the count is cleared, since both share one variable.
    // Clearing it here makes the failure return below report 0 records.
    int const capacity = *count;
    *count = 0;
    if (QV::Failed(result)) {
        // Finding nothing is an ordinary answer, so it leaves no error in the trace, yet the
        // caller still gets its error code.
        if (result != QV::QV_HLF_E_NOT_FOUND) {
            QV_TRACE_ERROR(result, kHotspotSearchModule, "%s", failure);
        }
        return QVRESULTToQvError(result);
    }
    int written = 0;
    // With 8 found and room for 5, the first 5 are written and the rest dropped; with 2 found, the
    // later records of `out` stay untouched. The converter's result can be ignored: its one error
    // is a null record, and `&out[written]` lies in the checked array.
    for (int i = 0; i < found.Size() && written < capacity; ++i) {
        convert(found[i], &out[written]);
        ++written;
    }
    *count = written;
    return QvSuccess;
}

}  // namespace

HotspotSearch::HotspotSearch(ConfigurationImp& configuration)
    : configuration_(&configuration), finder_(configuration) {}

QvErrors HotspotSearch::Initialize(QV::QvString const& closestHotspotsUrl, QV::QvString const& locationSearchUrl) {
    return QVRESULTToQvError(finder_.Initialize(closestHotspotsUrl, locationSearchUrl));
}

QvErrors HotspotSearch::InternalHotspotToPublicHotspot(QvHotspotLocation const& location, HotspotLocation* record) {
    if (record == nullptr) {
        return QvErrBadArgument;
    }
    // Clearing the whole record also zeroes the bytes behind each text's NUL, so nothing the
    // caller's memory held before remains there.
    std::memset(record, 0, sizeof *record);
    record->ID = location.GetID();
    record->Category = location.GetCategory();
    CopyField(record->DisplayName, location.GetName(),
              "EngineCommonImp::InternalHotspotToPublicHotspot failed to copy DisplayName");
    // Prices outside the public range 0 to 2 become 0: a 3 or a -1 is stored as 0, a 2 stays 2.
    int const price = static_cast<int>(location.GetPriceType());
    record->PriceType = price >= 0 && price <= 2 ? price : 0;
    CopyField(record->SSID, location.GetSSID(), "EngineCommonImp::InternalHotspotToPublicHotspot failed to copy SSID");
    record->Distance = location.GetDistance();
    record->Latitude = location.GetLatitude();
    record->Longitude = location.GetLongitude();
    CopyField(record->Address, location.GetAddress(),
              "EngineCommonImp::InternalHotspotToPublicHotspot failed to copy Address");
    CopyField(record->City, location.GetCity(), "EngineCommonImp::InternalHotspotToPublicHotspot failed to copy City");
    CopyField(record->State, location.GetState(), "EngineCommonImp::InternalHotspotToPublicHotspot failed to copy State");
    CopyField(record->Zip, location.GetZip(), "EngineCommonImp::InternalHotspotToPublicHotspot failed to copy Zip");
    CopyField(record->Country, location.GetCountry(),
              "EngineCommonImp::InternalHotspotToPublicHotspot failed to copy Country");
    CopyField(record->Phone, location.GetPhone(), "EngineCommonImp::InternalHotspotToPublicHotspot failed to copy Phone");
    CopyField(record->Source, location.GetSource(),
              "EngineCommonImp::InternalHotspotToPublicHotspot failed to copy Source");
    return QvSuccess;
}

QvErrors HotspotSearch::InternalClusterToPublicCluster(QvHotspotCluster const& cluster, HotspotCluster* record) {
    if (record == nullptr) {
        return QvErrBadArgument;
    }
    std::memset(record, 0, sizeof *record);
    record->ID = cluster.GetID();
    CopyField(record->LocationCount, cluster.GetLocationCount(),
              "EngineCommonImp::InternalClusterToPublicCluster failed to copy LocationCount");
    record->Radius = cluster.GetRadius();
    record->Latitude = cluster.GetLatitude();
    record->Longitude = cluster.GetLongitude();
    CopyField(record->DistanceFromClient, cluster.GetDistanceFromClient(),
              "EngineCommonImp::InternalClusterToPublicCluster failed to copy DistanceFromClient");
    return QvSuccess;
}

QvErrors HotspotSearch::FindClosestHotspotLocations(HotspotLocation* out, int* count, double latitude,
                                                    double longitude) {
    if (!UsableBuffer(out, count)) {
        return QvErrBadArgument;
    }
    // Taken after the argument check, so a bad call returns at once even while another query holds
    // the lock. `Cancel` does not take it and can therefore reach a request that is running.
    std::lock_guard<std::recursive_mutex> lock(locationLock_);
    QV::QvArray<QvHotspotLocation> found;
    // The check above left a count of at least 1, so the cast to unsigned cannot wrap. CopyResults
    // holds to the capacity whatever number of records comes back.
    QVRESULT const result = finder_.FindClosestHotspotLocations(found, configuration_->GetBrand(),
                                                                configuration_->GetSCCCode(),
                                                                GeoLocation(latitude, longitude),
                                                                static_cast<unsigned>(*count));
    return CopyResults(result, found, out, count, &InternalHotspotToPublicHotspot,
                       "EngineCommonImp::FindClosestHotspotLocations search failed");
}

QvErrors HotspotSearch::FindClosestHotspotLocations(HotspotLocation* out, int* count, char const* quickKey,
                                                    QvLocationQuality quality, int category, char const* search) {
    if (!UsableBuffer(out, count)) {
        return QvErrBadArgument;
    }
    std::lock_guard<std::recursive_mutex> lock(locationLock_);
    QV::QvArray<QvHotspotLocation> found;
    QVRESULT const result = finder_.FindClosestHotspotLocations(
        found, configuration_->GetBrand(), configuration_->GetSCCCode(), QV::QvString(quickKey), quality,
        static_cast<unsigned>(category), QV::QvString(search), static_cast<unsigned>(*count));
    return CopyResults(result, found, out, count, &InternalHotspotToPublicHotspot,
                       "EngineCommonImp::FindClosestHotspotLocations search failed");
}

QvErrors HotspotSearch::GetHotspotClusters(HotspotCluster* out, int* count, double north, double west, double south,
                                           double east, double clusterRadius, QvLocationQuality quality,
                                           int category, char const* search) {
    if (!UsableBuffer(out, count)) {
        return QvErrBadArgument;
    }
    std::lock_guard<std::recursive_mutex> lock(locationLock_);
    QV::QvArray<QvHotspotCluster> found;
    // Unlike the location queries, this one does not pass the capacity to the finder, so cutting
    // the list to the caller's array rests on CopyResults alone.
    QVRESULT const result =
        finder_.GetHotspotClusters(found, configuration_->GetBrand(), configuration_->GetSCCCode(), north, west, south,
                                   east, clusterRadius, quality, static_cast<unsigned>(category), QV::QvString(search));
    return CopyResults(result, found, out, count, &InternalClusterToPublicCluster,
                       "EngineCommonImp::GetHotspotClusters search failed");
}

QvErrors HotspotSearch::FindGeoLocation(double* latitude, double* longitude, char const* search) {
    if (latitude == nullptr || longitude == nullptr || search == nullptr) {
        return QvErrBadArgument;
    }
    std::lock_guard<std::recursive_mutex> lock(locationLock_);
    GeoLocation found;
    // The caller's coordinates serve as the point to search near and are overwritten only after
    // success, so a failed search leaves them as they were.
    QVRESULT const result = finder_.FindGeoLocation(found, QV::QvString(search), GeoLocation(*latitude, *longitude));
    if (QV::Failed(result)) {
        if (result != QV::QV_HLF_E_NOT_FOUND) {
            QV_TRACE_ERROR(result, kHotspotSearchModule, "EngineCommonImp::FindGeoLocation search failed");
        }
        return QVRESULTToQvError(result);
    }
    *latitude = found.GetLatitude();
    *longitude = found.GetLongitude();
    return QvSuccess;
}

}  // namespace Tamsel
