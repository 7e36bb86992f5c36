#pragma once
// QV::DataStore: the hotspot directory in memory (header, factory header, networks,
// profiles, scripts, credentials, functions and SSID wildcards), loaded from "config.dat"
// or, on first start, from the seed "def.xml"; its lookups; the factory restore; and the
// apply steps that read a directory document (seed, server reply, factory document) and
// write it to "config.dat" / "default.dat".
//
// Files (in dataPath): "config.dat" the working directory, "default.dat" the factory
// header with the factory document (binary store format, see data_store_binary.cpp), and
// "def.xml" the seed (directory XML, see data_store_xml.cpp). Every rewrite of a data file
// is atomic (temporary file, fsync, rename); the previous version is kept beside it as
// "config.datbak" / "default.datbak".
//
// Threads and locks (all recursive):
//   - storeLock guards `data`, `dataPath` and `expired`: every lookup, Init, Restore's
//     reload and the registration-number / last-update writes take it.
//   - updateLock is held by the directory update for its whole run (not by the apply
//     steps themselves), so lookups go on while a reply is downloaded and read.
//   - requestLock guards currentRequest.
//   - `cancelled` and `progress` are atomics: CancelUpdate may come from any thread.
//   - handlers, loadingDefaults, updateResult and updateStatus belong to the thread that
//     runs an update, apply or restore (the engine serialises those).
// Results are QVRESULT values (QV_DS_* in foundation/qvresult.h); nothing throws.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/configuration.h"
#include "core/credential.h"
#include "core/data_store_status.h"
#include "core/default_configuration.h"
#include "core/function.h"
#include "core/network.h"
#include "core/network_list.h"
#include "core/profile.h"
#include "core/script.h"
#include "core/ssid_wildcard.h"
#include "core/update_events.h"
#include "foundation/http_req_resp_events.h"
#include "foundation/linux_critical_section.h"
#include "foundation/qv_array.h"
#include "foundation/qv_map.h"
#include "foundation/qv_map_index.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace Tamsel {
class ConfigurationImp;
}

namespace QV {

class QvFile;
class HttpRequest;
class Serializer;
class Unserializer;
class XmlToken;
class XmlTokenizer;

class DataStore : public HttpReqRespEvents {
public:
    // Section tags of the binary store: the even tag opens a section, the odd one stands
    // before each of its records.
    enum DataType : int32_t {
        kNetworks = 2,
        kNetwork = 3,
        kProfiles = 4,
        kProfile = 5,
        kScripts = 6,
        kScript = 7,
        kCredentials = 8,
        kCredential = 9,
        kFunctions = 10,
        kFunction = 11,
    };

    // Text keys compare their exact bytes; integer keys by value. 101 buckets each, except
    // the networks: a directory carries up to some 100 000 of them, and with 101 buckets
    // every insert and lookup would scan a thousand entries (and every bucket would grow
    // by copying). No order of the maps is promised, in memory or in "config.dat".
    static constexpr uint32_t kNetworkBuckets = 4099;
    using NetworkMap = QvMap<QvString, Network>;
    using ProfileMap = QvMap<int32_t, Profile>;
    using FunctionMap = QvMap<QvString, Function>;
    using CredentialMap = QvMap<QvString, Credential>;
    using ScriptMap = QvMap<int32_t, Script>;

    // The directory: the working set that files and documents are read into.
    struct Data {
        Data();

        // Header and factory header to their Clear(), every map and the wildcards emptied.
        void Clear();
        // Stores the network under its name (replacing one of that name), then lists its
        // name as a wildcard when it is a pattern. Every network is added through here.
        void AddToMap(Network const& network);
        void AddToMap(Network&& network);
        // The same, with `indexHash` = QvMapIndex<Network>::HashOf(network.name) computed ahead.
        void AddToMap(Network&& network, uint64_t indexHash);
        // Removes the network stored under `name` with its wildcard entries.
        void RemoveFromMap(QvString const& name);

        Configuration configuration;
        DefaultConfiguration defaultConfiguration;
        NetworkMap networks;
        ProfileMap profiles;
        FunctionMap functions;
        CredentialMap credentials;
        ScriptMap scripts;
        QvArray<SSIDWildcard> wildcards;  // in the order added
        // SSID -> place of its network in `networks`, sized to the count. AddToMap keeps it
        // current (so a load fills the map without scanning its buckets); any other change of
        // the map makes it read the map again on its next use.
        QvMapIndex<Network> networkIndex;
    };

    static constexpr char kConfigFile[] = "config.dat";
    static constexpr char kDefaultFile[] = "default.dat";
    static constexpr char kSeedFile[] = "def.xml";
    static constexpr char kBackupSuffix[] = "bak";

    DataStore();
    virtual ~DataStore();
    DataStore(DataStore const&) = delete;
    DataStore& operator=(DataStore const&) = delete;

    // Loads the directory from dataPath (ending with "/"): "config.dat", else (no such file)
    // the seed. A "config.dat" that does not read whole is set aside and recovered from, in
    // this order: "config.datbak" (copied into place, the backup kept), the factory document
    // in "default.dat", the seed "def.xml". An expired directory is replaced by the factory
    // directory (once). 0 or positive on success; QV_DS_S_NO_DATA_FILE when there is neither
    // file (the store is then empty); a seed that does not read to its end is an error.
    QVRESULT Init(QvString const& dataPath);

    // Brings back the factory directory: the factory document from "default.dat" (or the
    // one in memory unless reloadDefaultFile), else the seed. The apply's result.
    QVRESULT Restore(bool reloadDefaultFile);

    // Lookups; each copies into `out` and returns 0, or QV_DS_E_NOT_FOUND (out untouched).
    // An SSID without a network of its own is tried against the wildcards in the order
    // added; the first that matches gives its network, with `name` the SSID asked for and
    // `wildcard` the pattern.
    QVRESULT FindNetworkBySsid(QvString const& ssid, Network& out);
    QVRESULT FindProfileById(int id, Profile& out);
    QVRESULT FindScriptById(int id, Script& out);
    // The first script in map order whose name is exactly `name`.
    QVRESULT FindScriptByName(QvString const& name, Script& out);
    // The server setting `id` (a path key): the function's mode.
    QVRESULT GetFunction(QvString const& id, QvString& value);
    QVRESULT GetCredential(QvString const& name, Credential& out);
    // Append every record (map order) to `list`, which is not emptied first. 0.
    QVRESULT GetNetworks(QvArray<Network>& list);
    QVRESULT GetProfiles(QvArray<Profile>& list);
    // A copy of the header. 0.
    QVRESULT GetConfigurationData(Configuration& out);

    // Change the header and write "config.dat" under the store lock; the write's result
    // (the new value stays in memory when the write fails).
    QVRESULT SetRegistrationNumber(QvString const& registrationNumber);
    QVRESULT ClearLastSuccessfulUpdate();

    int AutoUpdateInterval();
    int GetUpdateProgress() const { return progress.load(); }
    // True while the directory's validity has run out and no restore has replaced it.
    bool IsExpired();

    // Event sinks, not owned, called in registration order on the updating thread.
    bool AddEventHandler(UpdateEvents* handler);
    void RemoveEventHandler(UpdateEvents* handler);
    void ClearHandlers();

    // Asks a running update or document read to stop at its next checkpoint. Any thread.
    QVRESULT CancelUpdate();
    void ClearHttpRequest();
    // The update's request while it is sent (not owned; null clears it). Request lock.
    void SetHttpRequest(HttpRequest* request);

    // The update request's events, on the thread that sends it: an "ETag" header is kept
    // in the header's etag; download progress is raised (scaled to 0-50).
    void OnStatus(HttpStatusCode status) override;
    void OnHeader(QvString& name, QvString& value) override;
    void OnProgressPercent(int percent) override;
    void OnMessageBody(int length, QvString& body) override;

    // Apply steps: read `xml` (a whole document) into a fresh directory, or into the one
    // in "config.dat", then write and reload it. The update result (see applyUpdate).
    QVRESULT ApplyFullUpdate(QvString const& xml, bool loadingDefaults);
    QVRESULT ApplyIncrementalUpdate(QvString const& xml);

    // Status raised to the handlers; progress likewise (scaled to 0-50 while downloading).
    void SetUpdateStatus(DataStoreStatus status);
    void setUpdateProgress(int percent);
    DataStoreStatus GetUpdateStatus() const { return updateStatus; }
    QVRESULT GetUpdateResult() const { return updateResult; }

    // ---- Binary store format (data_store_binary.cpp) ----
    // A whole "config.dat" into `out`; true when every section was written in full.
    static bool Serialize(Serializer& out, Data const& data);
    static bool Serialize(QvFile& file, Data const& data);
    // A whole "default.dat".
    static bool Serialize(QvFile& file, DefaultConfiguration const& defaults);
    // A whole "config.dat", adding to data's maps. 0, or QV_DS_E_DAMAGED when the input
    // does not read whole: a header or a section cut short, a section missing or out of
    // order, a count or length the rest cannot hold, a record behind the wrong tag, or bytes
    // after the last section.
    static QVRESULT Unserialize(Unserializer& in, Data& data);
    static QVRESULT Unserialize(QvFile& file, Data& data);
    // A whole "default.dat": 0, or QV_DS_E_DAMAGED (also for an empty factory document).
    static QVRESULT UnserializeDefaults(QvString const& bytes, DefaultConfiguration& defaults);

    // ---- Directory XML (data_store_xml.cpp) ----
    // Reads a directory document into `data` (see data_store_xml.cpp). True when the
    // document was read completely and the update result is not negative.
    bool processXml(QvString const& xml, Data& data, bool isDefaultConfig);
    // The same over bytes held elsewhere (the mapped seed), read in place.
    bool processXml(std::string_view xml, Data& data, bool isDefaultConfig);

    QvString const& GetDataPath() const { return dataPath; }

private:
    // The apply step shared by the full and incremental updates. `readDone`, when given, lets go
    // of the caller's own `xml` once read (emptied or unmapped), so that the document and the
    // directory read from it are not both held through the write and the reload; `target` is
    // emptied before the reload for the same reason.
    // `target` may be the store's own `data` (a first start's seed, see loadDataFromDefXml): it is
    // then read into in place, left as it was when the apply fails, and, once written, made what
    // reading "config.dat" back gives without reading it (AdoptWrittenDirectory).
    QVRESULT applyUpdate(std::string_view xml, bool loadingDefaults, Data& target,
                         std::function<void()> const& readDone = {});
    // ApplyFullUpdate with applyUpdate's `readDone`; into `data` itself when `intoStore`.
    QVRESULT applyFullUpdate(std::string_view xml, bool loadingDefaults, std::function<void()> const& readDone,
                             bool intoStore = false);
    // The seed, read into a fresh directory; into the store's own `data` when `intoStore` (only
    // while Init holds the store lock on a store it has just emptied).
    QVRESULT loadDataFromDefXml(bool intoStore = false);
    // Init after its load: the expiry check, its trace line and the factory restore it may start.
    QVRESULT finishInit(QVRESULT loaded);
    // After "config.dat" was written from `data`: makes `data` exactly what Init's reload of that
    // file would make of it. False (nothing changed) when the file would not read back whole.
    bool AdoptWrittenDirectory(DefaultConfiguration const& defaultsBefore);
    // processXml with the header the document's AutoUpdate falls back on.
    bool processXml(std::string_view xml, Data& data, bool isDefaultConfig, Configuration const& current);
    QVRESULT loadDataFile(Data& target);
    // A whole binary directory file at `path`: 0, QV_DS_S_NO_DATA_FILE or QV_DS_E_DAMAGED
    // (traced, naming the file).
    static QVRESULT ReadDataFile(QvString const& path, Data& target);
    // "default.dat" read whole into `target` (untouched unless 0); damage is traced.
    QVRESULT ReadDefaultFile(DefaultConfiguration& target);
    // After a damaged "config.dat": set it aside, then the backup, else Restore(true).
    QVRESULT RecoverDataFile();
    // Renames dataPath + name to name + ".damaged".
    void SetAside(char const* name);
    // Whether the file now at dataPath + name reads whole (the working file from what the
    // store last read or wrote; the factory file by reading it).
    bool IsIntactOnDisk(char const* name);
    // "default.dat" (when the directory carries a factory document), then "config.dat".
    QVRESULT WriteFiles(Data const& source);
    QVRESULT WriteConfigFile(Data const& source);
    QVRESULT WriteDefaultFile(Data const& source);
    // Writes `bytes` to dataPath + name atomically, keeping the old file as name + "bak"
    // when it reads whole; an intact backup exists at every instant.
    QVRESULT ReplaceFile(char const* name, std::string const& bytes);
    // Copies name + "bak" back over name (the backup stays).
    void RestoreBackup(char const* name);
    QvString PathOf(char const* name) const;
    void RaiseOnStatus(DataStoreStatus status);
    void RaiseOnProgressPercent(int percent);

    // The XML reader's steps.
    bool processConfigurationData(XmlTokenizer& tokenizer, Configuration& configuration,
                                  DefaultConfiguration& defaults, bool isDefaultConfig, Configuration const& current);
    // Each starts on `current` (the tokenizer's own token) and stops on the token that
    // closes its element, or at an invalid one (update result QV_DS_E_TRUNCATED).
    void addConfiguration(XmlToken const* current, XmlTokenizer& tokenizer, Data& target);
    void removeConfiguration(XmlToken const* current, XmlTokenizer& tokenizer, Data& target);
    void addFunctions(XmlToken const* current, XmlTokenizer& tokenizer, FunctionMap& functions);
    bool IsCancelled() const { return cancelled.load(); }

    QvString dataPath;                 // guarded by storeLock
    Data data;                         // guarded by storeLock
    bool expired = false;              // guarded by storeLock
    bool restoring = false;            // guarded by storeLock: a factory restore is running
    std::atomic<bool> configIntact{false};  // "config.dat" was last read or written whole
    HttpRequest* currentRequest = nullptr;  // guarded by requestLock
    std::atomic<int> progress{0};
    std::atomic<bool> cancelled{false};
    QVRESULT updateResult = 0;
    DataStoreStatus updateStatus = kDataStoreStatusNone;
    LinuxCriticalSection storeLock;
    LinuxCriticalSection updateLock;
    LinuxCriticalSection requestLock;
    QvArray<UpdateEvents*> handlers;
    bool loadingDefaults = false;
    Tamsel::ConfigurationImp* configuration = nullptr;
};

}  // namespace QV
