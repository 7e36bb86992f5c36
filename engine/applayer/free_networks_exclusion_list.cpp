/*
 * Holds the free networks that must not be used, by network name, name pattern and access-point
 * address, and keeps that list on disk between runs. Loading fills the lookup sets from a file
 * made of a short header and a JSON document; Update replaces only the file and its time stamp,
 * from a local seed or the server, so new entries take effect at the next ReInitialize. One
 * non-recursive mutex guards the sets, the paths and the header: the methods ending in Locked
 * expect it held, and public methods must not call each other under it. Update gives it up while
 * downloading, so lookups go on.
 */
#include "applayer/free_networks_exclusion_list.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/atomic_file.h"
#include "foundation/clock.h"
#include "foundation/damaged_file.h"
#include "foundation/http_request_params.h"
#include "foundation/http_response.h"
#include "foundation/json_helper.h"
#include "foundation/linux_http_request.h"
#include "foundation/tracer.h"
#include "foundation/uas_util.h"
#include "foundation/whole_file_read.h"

namespace TamselAppLayer {

namespace {

// Two 64-bit words in the machine's own byte order: the first must be 1, the second is the time of
// the list in wall-clock seconds. The JSON document starts right behind them.
constexpr size_t kHeaderBytes = 16;

// Wall time, because the stamp in the file is compared with the clock of a later run.
int64_t NowSeconds() { return QV::CurrentClock().NowWallMs() / 1000; }

}  // namespace

// Gives the one spelling used as key for addresses, for example 02:00:5E:10:AB:FF: upper-case hex,
// two digits for each byte, colons between. AddBSSID and IsNetworkExcluded both go through it, so
// their keys agree.
QV::QvString FreeNetworksExclusionList::BssidToString(unsigned char const bssid[6]) {
    QV::QvString text;
    text.Format("%02X:%02X:%02X:%02X:%02X:%02X", bssid[0], bssid[1], bssid[2], bssid[3], bssid[4], bssid[5]);
    return text;
}

QVRESULT FreeNetworksExclusionList::Initialize(QV::QvString const& dataPath, QV::QvString const& fileName) {
    std::lock_guard<std::mutex> lock(mu_);
    return InitializeLocked(dataPath, fileName);
}

QVRESULT FreeNetworksExclusionList::InitializeLocked(QV::QvString const& dataPath, QV::QvString const& fileName) {
    // A second call does nothing, even with other paths; the list has to be cleared first, as
    // ReInitialize and RestoreDefaults do.
    if (initialized_) return QV::QV_OK;
    dataPath_ = dataPath;
    fileName_ = fileName;
    filePath_ = dataPath + fileName;
    // ClearLocked leaves the header alone, so a stamp from an earlier load is wiped here.
    // Otherwise a missing file would keep the old time and put off the next download.
    header_[0] = header_[1] = 0;

    std::string bytes;
    switch (QV::ReadWholeFile(filePath_, kHeaderBytes + kMaxDocumentBytes, bytes)) {
    case QV::WholeFileRead::Missing:
        // A missing file still counts as initialized, with empty sets and time 0. Update refuses
        // to run on an uninitialized list, so the first import or download depends on this.
        initialized_ = true;
        return QV::QV_OK;
    case QV::WholeFileRead::TooLarge:
        bytes.clear();  // treated like a damaged file below
        break;
    case QV::WholeFileRead::Ok:
        break;
    }

    uint64_t header[2] = {0, 0};
    // With fewer than 16 bytes nothing is copied and the length test below rejects the file; a
    // 10-byte file never gets its words read.
    if (bytes.size() >= kHeaderBytes) std::memcpy(header, bytes.data(), kHeaderBytes);
    if (bytes.size() < kHeaderBytes || header[0] != 1) {
        // Too short to be a list of ours, or not one of ours: a torn or damaged file. It is
        // set aside and the list starts as a missing file does (the seed, then the server).
        SetAsideLocked();
        initialized_ = true;
        return QV::QV_OK;
    }
    header_[0] = header[0];
    header_[1] = header[1];

    // A file of exactly 16 bytes is valid and stands for an empty list with a known time.
    if (bytes.size() > kHeaderBytes) {
        QV::QvString document;
        document.SetString(bytes.data() + kHeaderBytes, static_cast<uint32_t>(bytes.size() - kHeaderBytes));
        QV::QvMapStringToArrayOfStrings members;
        QV::JSONHelper json;
        if (QV::Failed(json.JsonObjectToMapOfStringToArrayStrings(document, members))) {
            SetAsideLocked();
            // Back to time 0, so that the next Update does not take the rejected document for a
            // recent one and wait out the refresh interval.
            header_[0] = header_[1] = 0;
        } else {
            if (QV::QvArray<QV::QvString> const* list = members.Find(QV::QvString("ssids"))) {
                for (QV::QvString const& entry : *list) {
                    // Patterns go into a list of their own because they must be tried one after
                    // another, while plain names are found by key.
                    if (QV::SSIDWildcard::IsWildcard(entry)) {
                        wildcards_.Append(QV::SSIDWildcard(entry));
                    } else {
                        ssids_.SetAt(entry, QV::QvString());
                    }
                }
            }
            if (QV::QvArray<QV::QvString> const* list = members.Find(QV::QvString("bssids"))) {
                // Addresses are stored as the document spells them, without passing through
                // BssidToString, whose form the lookup uses.
                for (QV::QvString const& entry : *list) bssids_.SetAt(entry, QV::QvString());
            }
        }
    }
    initialized_ = true;
    // The header size, 16, tells the caller that a file with a good header was read; QV_OK is
    // returned when the list started without one.
    return static_cast<QVRESULT>(kHeaderBytes);
}

void FreeNetworksExclusionList::SetAsideLocked() {
    QV::SetAsideDamagedFile(std::string(filePath_.View()));
    QV_TRACE_WARNING(QV::QV_E_FAIL, "FEX",
                     "FreeNetworksExclusionList::Initialize %s is damaged: kept aside as %s%s, the list is rebuilt "
                     "from %s or the server",
                     (char const*)filePath_, (char const*)filePath_, QV::kDamagedSuffix, kSeedFileName);
}

void FreeNetworksExclusionList::ClearLocked() {
    ssids_.Clear();
    bssids_.Clear();
    wildcards_.Clear();
    // The paths stay as they are, since ReInitialize and RestoreDefaults load from them again
    // after clearing.
    initialized_ = false;
}

void FreeNetworksExclusionList::Uninitialize() {
    std::lock_guard<std::mutex> lock(mu_);
    ClearLocked();
}

QVRESULT FreeNetworksExclusionList::ReInitialize() {
    std::lock_guard<std::mutex> lock(mu_);
    ClearLocked();
    // Copies, because InitializeLocked takes references and assigns them to these same members.
    QV::QvString const dataPath = dataPath_, fileName = fileName_;
    return InitializeLocked(dataPath, fileName);
}

bool FreeNetworksExclusionList::IsInitialized() const {
    std::lock_guard<std::mutex> lock(mu_);
    return initialized_;
}

// Seconds of wall time as stored in the header, 0 when no list file was found at loading and none
// has been written since.
int64_t FreeNetworksExclusionList::LastUpdateTime() const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int64_t>(header_[1]);
}

bool FreeNetworksExclusionList::IsNetworkExcluded(unsigned char const* ssid, int ssidLength,
                                                  unsigned char const bssid[6]) const {
    // An SSID has at most 32 bytes, so a longer length is cut and a negative one becomes 0. A null
    // name gives an empty text, and the address is still checked.
    int const length = ssid ? std::max(0, std::min(ssidLength, 32)) : 0;
    QV::QvString ssidText;
    if (length > 0) ssidText.SetString(reinterpret_cast<char const*>(ssid), static_cast<uint32_t>(length));
    QV::QvString const bssidText = BssidToString(bssid);

    std::lock_guard<std::mutex> lock(mu_);
    if (ssids_.KeyExists(ssidText)) {
        QV_TRACE_INFO("FEX", "FreeNetworksExclusionList Ssid: %s Excluded", (char const*)ssidText);
        return true;
    }
    if (bssids_.KeyExists(bssidText)) {
        QV_TRACE_INFO("FEX", "FreeNetworksExclusionList Bssid: %s Excluded", (char const*)bssidText);
        return true;
    }
    // Tried last: the two key lookups settle exact entries without walking the patterns.
    for (QV::SSIDWildcard const& wildcard : wildcards_) {
        if (wildcard.Match(ssidText)) {
            QV_TRACE_INFO("FEX", "FreeNetworksExclusionList Ssid: %s Excluded due to Wildcard match",
                          (char const*)ssidText);
            return true;
        }
    }
    return false;
}

// The entry lives in memory only: it is not written to the file and is gone after the next clear.
// The name is cut to 32 bytes as in IsNetworkExcluded, so both arrive at the same key, and it is
// stored as an exact name even if it looks like a pattern.
bool FreeNetworksExclusionList::AddSSID(unsigned char const* ssid, int length) {
    int const n = ssid ? std::max(0, std::min(length, 32)) : 0;
    QV::QvString text;
    if (n > 0) text.SetString(reinterpret_cast<char const*>(ssid), static_cast<uint32_t>(n));
    std::lock_guard<std::mutex> lock(mu_);
    if (!ssids_.KeyExists(text)) ssids_.SetAt(text, QV::QvString());
    return true;
}

bool FreeNetworksExclusionList::AddBSSID(unsigned char const bssid[6]) {
    QV::QvString const text = BssidToString(bssid);
    std::lock_guard<std::mutex> lock(mu_);
    if (!bssids_.KeyExists(text)) bssids_.SetAt(text, QV::QvString());
    return true;
}

QVRESULT FreeNetworksExclusionList::CreateFileLocked(QV::QvString const& body, int64_t time) {
    uint64_t const header[2] = {1, static_cast<uint64_t>(time)};
    std::string bytes(reinterpret_cast<char const*>(header), kHeaderBytes);
    bytes.append(body.View());
    QVRESULT const r = QV::WriteFileAtomically(filePath_, bytes.data(), bytes.size());
    if (QV::Failed(r)) return r;
    // The header in memory changes only after the write succeeded, so a failed write leaves the
    // old time in force. The lookup sets are not touched, and the JSON is first parsed when
    // InitializeLocked loads the file.
    header_[0] = header[0];
    header_[1] = header[1];
    return QV::QV_OK;
}

QVRESULT FreeNetworksExclusionList::CreateNwkExclusionDatFile(QV::QvString const& body, int64_t time) {
    std::lock_guard<std::mutex> lock(mu_);
    return CreateFileLocked(body, time);
}

bool FreeNetworksExclusionList::DoesNwkExclusionDatFileExist() const {
    std::lock_guard<std::mutex> lock(mu_);
    // A file that exists but cannot be read counts as absent, the same test Update uses before it
    // looks for the seed.
    return ::access(filePath_, R_OK) == 0;
}

QVRESULT FreeNetworksExclusionList::Update(QV::QvString const& url, bool& updated, UERDiagnostics& diagnostics) {
    updated = false;
    int64_t lastUpdate = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!initialized_) return QV::QV_E_FAIL;
        // Without a url neither the seed nor the server is used, and `updated` stays false.
        if (url.GetLength() == 0) return QV::QV_OK;

        // The seed matters only while there is no readable list file. Importing it ends the call,
        // so the server is not asked until a later one.
        if (::access(filePath_, R_OK) != 0) {
            QV::QvString const seedPath = dataPath_ + kSeedFileName;
            std::string seed;
            QV::WholeFileRead const outcome = QV::ReadWholeFile(seedPath, kMaxDocumentBytes, seed);
            if (outcome != QV::WholeFileRead::Missing) {
                if (outcome != QV::WholeFileRead::Ok || seed.empty()) return QV::QV_OK;
                QV::QvString body;
                body.SetString(seed.data(), static_cast<uint32_t>(seed.size()));
                // The backdated stamp brings the first download forward: the list is due once the
                // backdate plus the time since the import reaches kRefreshSeconds.
                QVRESULT const r = CreateFileLocked(body, NowSeconds() - kSeedBackdateSeconds);
                if (QV::Failed(r)) {
                    QV_TRACE_ERROR(r, "EXL", "FreeNetworksExclusionList::Update cannot import %s", kSeedFileName);
                    return r;
                }
                updated = true;
                ::unlink(seedPath);
                return QV::QV_OK;
            }
        }
        lastUpdate = static_cast<int64_t>(header_[1]);
    }

    // A stamp of 0, as after a missing file, lies far more than the interval behind any real
    // clock, so the download starts at once. Negative and future stamps are sorted out before the
    // subtraction, which therefore cannot overflow.
    int64_t const now = NowSeconds();
    // A last update in the future (a clock set back, a damaged header) is no reason to wait.
    bool const due = lastUpdate < 0 || lastUpdate > now || now - lastUpdate >= kRefreshSeconds;
    if (!due) {
        QV_TRACE_INFO("EXL", "FreeNetworksExclusionList::Update Time since last update < seven days");
        return QV::QV_OK;
    }
    QV_TRACE_INFO("EXL", "FreeNetworksExclusionList::Update Time since last update > seven days, starting Update...");

    QV::HttpRequestParams params;
    params.method = QV::kHttpMethodGet;
    params.userAgent = QV::UasUtil::GetUAS();
    params.url = url;
    // A redirect is not followed, so its 3xx status ends in the failure branch below and the
    // stored list stays.
    params.followLocation = false;
    params.certificateFlags = 0;
    params.timeoutSeconds = kDownloadTimeoutSeconds;
    params.proxyType = 1;
    request_.Reset();
    // The same limit that InitializeLocked allows behind the header, so a list within it can be
    // loaded again.
    request_.SetMaxBodyBytes(kMaxDocumentBytes);
    request_.SetRequestParams(params);
    QV::HttpResponse response;
    QV_TRACE_INFO("FEX", "FreeNetworksExclusionList::MakeHTTPRequest( %s )", (char const*)url);
    QVRESULT const sent = request_.Send(response, nullptr, false);
    if (QV::Failed(sent)) {
        QV_TRACE_ERROR(sent, "FEX", "FreeNetworksExclusionList::MakeHTTPRequest HTTP send failed with Status: %i %s ",
                       response.status.code, (char const*)response.status.reason);
        QV_TRACE_ERROR(sent, "EXL", "FreeNetworksExclusionList::Update HTTP send failed with Status: %i %s ",
                       response.status.code, (char const*)response.status.reason);
        return sent;
    }

    // Filled in only once an answer has come; after a failed send the caller's diagnostics are
    // unchanged.
    diagnostics.sent = 1;
    diagnostics.url = url;
    QVRESULT result = QV::QV_OK;
    if (response.status.code == 200 && !response.bodyComplete) {
        // The connection broke before the whole list arrived: keep the list we have.
        diagnostics.result = "FAILURE";
        result = QV::QV_E_FAIL;
    } else if (response.status.code == 200) {
        std::lock_guard<std::mutex> lock(mu_);
        // Stamped with the time taken before the download. The value read back equals `now`, so
        // the next update is reported as now + kRefreshSeconds.
        QVRESULT const r = CreateFileLocked(response.body, now);
        if (QV::Failed(r)) {
            QV_TRACE_ERROR(r, "EXL", "FreeNetworksExclusionList::Update cannot store the new list");
            return r;
        }
        updated = true;
        diagnostics.result = "SUCCESS";
        lastUpdate = static_cast<int64_t>(header_[1]);
    } else if (response.status.code == 304) {
        diagnostics.result = "UPTODATE";
    } else {
        diagnostics.result = "FAILURE";
        result = QV::QV_E_FAIL;
    }
    diagnostics.checkTime = now;
    // A stored time outside the past (see `due`) keeps the list due at every check; adding to
    // a damaged one could also overflow.
    bool const stillDue = lastUpdate < 0 || lastUpdate > now;
    diagnostics.nextUpdate = stillDue ? now : lastUpdate + kRefreshSeconds;
    return result;
}

QVRESULT FreeNetworksExclusionList::RestoreDefaults() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!initialized_) return QV::QV_E_FAIL;
    ::unlink(filePath_);
    // The file has to be gone before this reload. InitializeLocked then finds none and starts with
    // empty sets and time 0, and the next Update turns to the seed, if there is one, or the
    // server.
    ClearLocked();
    QV::QvString const dataPath = dataPath_, fileName = fileName_;
    return InitializeLocked(dataPath, fileName);
}

}  // namespace TamselAppLayer
