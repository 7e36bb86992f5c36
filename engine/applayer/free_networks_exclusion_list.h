#pragma once
// FreeNetworksExclusionList: the free networks the connection manager must never join: exact
// SSIDs, access points (BSSIDs, "%02X:%02X:%02X:%02X:%02X:%02X") and SSID patterns
// (QV::SSIDWildcard, "!body~"). The operator's server sends the list as a JSON object whose
// "ssids" and "bssids" members are arrays of strings; it is stored in "nwkexclusion.dat":
//   offset 0   64-bit marker, always 1 (host byte order)
//   offset 8   64-bit time of the last update, seconds since 1970 UTC
//   offset 16  the document, byte for byte
// The seed "exclusion.txt" (the same document without header) is imported on first use. The
// list is refreshed at most once every seven days; networks whose free login failed are added
// at run time, in memory only.
//
// Damaged files: a file too short for its header, with a marker other than 1, or whose document
// does not parse, is kept aside as "nwkexclusion.dat.damaged" and the list starts empty, as for
// a missing file (the next Update imports the seed or downloads); start-up never fails on it.
//
// Threads: IsNetworkExcluded, AddSSID and AddBSSID run on the engine thread; Update,
// ReInitialize and RestoreDefaults on the updater thread. `mu_` guards the three lists, the
// header and the initialised flag; Update holds it only while it reads or writes the header
// and the file, never during the download. StopDownloads and AllowDownloads from any thread.

#include <cstdint>
#include <mutex>

#include "core/ssid_wildcard.h"
#include "foundation/stoppable_http_request.h"
#include "foundation/linux_http_request.h"
#include "foundation/qv_array.h"
#include "foundation/qv_map.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace TamselAppLayer {

class FreeNetworksExclusionList {
public:
    static constexpr char const* kFileName = "nwkexclusion.dat";
    static constexpr char const* kSeedFileName = "exclusion.txt";
    static constexpr int64_t kRefreshSeconds = 604800;       // seven days
    static constexpr int64_t kSeedBackdateSeconds = 691200;  // eight days: the first refresh is due at once
    static constexpr QVRESULT kWrongMarker = 0x80000004u;
    static constexpr int kDownloadTimeoutSeconds = 30;
    // The list is a few kilobytes; a larger answer or file is refused rather than held.
    static constexpr size_t kMaxDocumentBytes = 4u * 1024 * 1024;

    // The outcome of one Update, for the update usage event.
    struct UERDiagnostics {
        int sent = 0;             // 1 once the server answered
        QV::QvString url;
        QV::QvString result;      // "SUCCESS", "UPTODATE", "FAILURE", or empty
        int64_t checkTime = 0;    // seconds since 1970
        int64_t nextUpdate = 0;   // last stored update + seven days
    };

    FreeNetworksExclusionList() = default;
    FreeNetworksExclusionList(FreeNetworksExclusionList const&) = delete;
    FreeNetworksExclusionList& operator=(FreeNetworksExclusionList const&) = delete;

    // Loads dataPath + fileName (dataPath ends with "/"). Non-negative on success, also for a
    // missing file (empty list); 0 at once when already initialised. A damaged file (short,
    // a marker other than 1, a list that does not parse) is kept aside as
    // "<name>.damaged" and the list starts as for a missing file.
    QVRESULT Initialize(QV::QvString const& dataPath, QV::QvString const& fileName);
    void Uninitialize();
    QVRESULT ReInitialize();
    bool IsInitialized() const;

    bool IsNetworkExcluded(unsigned char const* ssid, int ssidLength, unsigned char const bssid[6]) const;
    // In memory only, until the next ReInitialize or restart. Return true.
    bool AddSSID(unsigned char const* ssid, int length);
    bool AddBSSID(unsigned char const bssid[6]);

    // Imports the seed, or downloads `url` when seven days have passed since the last update
    // (a last-update time in the future counts as due). `updated` tells whether a new list was
    // stored (the caller then calls ReInitialize). 0, QV_E_FAIL (uninitialised, or an answer
    // other than 200 and 304), the transport failure, or the file write's failure.
    QVRESULT Update(QV::QvString const& url, bool& updated, UERDiagnostics& diagnostics);

    // Ends the download in flight, and every later one at once (QV_HTTP_E_ABORTED), until
    // AllowDownloads: the updater's cancel holds until its next run.
    void StopDownloads() { request_.Stop(); }
    void AllowDownloads() { request_.Restart(); }

    // Deletes the data file and reloads (empty). QV_E_FAIL when uninitialised.
    QVRESULT RestoreDefaults();
    bool DoesNwkExclusionDatFileExist() const;
    // Replaces the data file atomically with the header (marker 1, `time`) and `body`.
    QVRESULT CreateNwkExclusionDatFile(QV::QvString const& body, int64_t time);

    // Time of the last update as last read or written.
    int64_t LastUpdateTime() const;
    static QV::QvString BssidToString(unsigned char const bssid[6]);

private:
    QVRESULT InitializeLocked(QV::QvString const& dataPath, QV::QvString const& fileName);
    void ClearLocked();
    // Renames the damaged data file to its name followed by ".damaged" and traces it.
    void SetAsideLocked();
    QVRESULT CreateFileLocked(QV::QvString const& body, int64_t time);

    QV::StoppableHttpRequest<QV::LinuxHttpRequest> request_;  // Update's (updater thread)
    mutable std::mutex mu_;
    bool initialized_ = false;                 // guarded by mu_
    QV::QvArray<QV::SSIDWildcard> wildcards_;  // guarded by mu_
    QV::QvString dataPath_, filePath_, fileName_;  // guarded by mu_
    uint64_t header_[2] = {0, 0};              // guarded by mu_: marker, last update time
    QV::QvStringMap ssids_;                    // guarded by mu_
    QV::QvStringMap bssids_;                   // guarded by mu_
};

}  // namespace TamselAppLayer
