#include "core/data_store.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/configuration_imp.h"
#include "core/unserializer.h"
#include "foundation/auto_critical_section.h"
#include "foundation/clock.h"
#include "foundation/http_request.h"
#include "foundation/string_util.h"
#include "foundation/read_only_file_map.h"
#include "foundation/tracer.h"

namespace QV {

namespace {

constexpr char kDataStoreModule[] = "DS";
constexpr int64_t kSecondsPerDay = 86400;

// Text keys of the directory compare their exact bytes.
int ExactTextCompare(QvString const& a, QvString const& b) { return a.View() == b.View() ? 0 : 1; }

int64_t NowSeconds() { return CurrentClock().NowWallMs() / 1000; }

// Whole days since `lastUpdate`, the fraction dropped.
int64_t DaysSince(int64_t lastUpdate) { return (NowSeconds() - lastUpdate) / kSecondsPerDay; }

}  // namespace

DataStore::Data::Data()
    : networks(kNetworkBuckets),
      profiles(&DefHashFunc<int32_t>, &DefCompareFunc<int32_t>, 0),
      functions(&QvString::Hash, &ExactTextCompare, 0),
      credentials(&QvString::Hash, &ExactTextCompare, 0),
      scripts(&DefHashFunc<int32_t>, &DefCompareFunc<int32_t>, 0) {}

void DataStore::Data::Clear() {
    configuration.Clear();
    defaultConfiguration.Clear();
    networks.Clear();
    profiles.Clear();
    functions.Clear();
    credentials.Clear();
    scripts.Clear();
    wildcards.Clear();
}

void DataStore::Data::AddToMap(Network const& network) {
    std::string_view const name = network.name.View();
    AddToMap(network, name, network.keyvalue.View(), networks.PlaceOf(name));
}

void DataStore::Data::AddToMap(Network const& values, std::string_view name, std::string_view keyvalue,
                               NetworkTable::Place const& place) {
    // Only a name that begins with "!" can be a pattern; the others need no string made.
    if (!name.empty() && name.front() == '!') {
        QvString pattern;
        pattern.SetString(name.data(), static_cast<uint32_t>(name.size()));
        if (SSIDWildcard::IsWildcard(pattern)) {
            // QvArray grows by 11 once past 100 elements; grow geometrically here so that a
            // directory with many patterns does not load in quadratic time.
            if (wildcards.Size() == wildcards.GetCapacity() && wildcards.Size() >= 100) {
                wildcards.EnsureCapacity(wildcards.Size() * 2);
            }
            wildcards.Append(SSIDWildcard(pattern));
        }
    }
    networks.SetAt(values, name, keyvalue, place);
}

void DataStore::Data::RemoveFromMap(QvString const& name) {
    if (!networks.RemoveKey(name)) {
        return;
    }
    for (int i = wildcards.Size() - 1; i >= 0; --i) {
        if (wildcards[i].pattern == name) {
            wildcards.Remove(i);
        }
    }
}

DataStore::DataStore() : configuration(&Tamsel::ConfigurationImp::GetInstance()) {}

DataStore::~DataStore() = default;

QvString DataStore::PathOf(char const* name) const { return dataPath + name; }

QVRESULT DataStore::Init(QvString const& path) {
    AutoCriticalSection lock(&storeLock);
    data.Clear();
    cancelled = false;
    dataPath = path;
    {
        AutoCriticalSection request(&requestLock);
        currentRequest = nullptr;
    }

    QVRESULT result = loadDataFile(data);
    if (result == QV_DS_S_NO_DATA_FILE) {
        // The store is empty and locked: the seed is read straight into it.
        result = loadDataFromDefXml(true);
    } else if (result == QV_DS_E_DAMAGED) {
        bool const wasRestoring = restoring;
        restoring = true;
        result = RecoverDataFile();
        restoring = wasRestoring;
    }
    return finishInit(result);
}

QVRESULT DataStore::finishInit(QVRESULT result) {
    // Computed afresh on every load, so a restore's own reload cannot see the flag of the
    // directory it replaces.
    expired = false;
    if (!Failed(result)) {
        Configuration const& header = data.configuration;
        if (header.lastUpdate > 0 && header.valid != 0) {
            expired = header.valid - DaysSince(header.lastUpdate) < 1;
        }
        QV_TRACE(0, kDataStoreModule, kTraceInformation, "DataStore::Init loaded configuration data version %d.",
                 header.ver);
    } else {
        QV_TRACE(result, kDataStoreModule, kTraceInformation, "DataStore::Init failed to load configuration data.");
    }

    // A restore reloads through Init; a factory directory that is itself expired (or a
    // seed with a validity below one day) must not start another restore.
    if (expired && !restoring) {
        QV_TRACE(0, kDataStoreModule, kTraceInformation,
                 "DataStore::Init restoring default config, validation period has expired.");
        expired = false;
        restoring = true;
        result = Restore(false);
        restoring = false;
        expired = false;
    }
    return result;
}

bool DataStore::IsExpired() {
    AutoCriticalSection lock(&storeLock);
    return expired;
}

QVRESULT DataStore::loadDataFromDefXml(bool intoStore) {
    QvString const path = PathOf(kSeedFile);
    // Read where the file lies: an 11 MB seed is neither copied nor first zero-filled.
    ReadOnlyFileMap seed;
    seed.Open(path);
    if (seed.Bytes().empty()) {
        QV_TRACE(QV_DS_S_NO_DATA_FILE, kDataStoreModule, kTraceInformation,
                 "DataStore::loadDataFromDefXml failed to open file %s", static_cast<char const*>(path));
        return QV_DS_S_NO_DATA_FILE;
    }
    QVRESULT const result = applyFullUpdate(seed.Bytes(), false, [&seed] { seed.Close(); }, intoStore);
    if (Failed(result)) {
        // Nothing was written from it, so a repaired seed is read on the next start.
        QV_TRACE(result, kDataStoreModule, kTraceError, "DataStore: the seed directory %s does not read to its end",
                 static_cast<char const*>(path));
    }
    return result;
}

QVRESULT DataStore::Restore(bool reloadDefaultFile) {
    AutoCriticalSection lock(&storeLock);
    bool const wasRestoring = restoring;
    restoring = true;
    QVRESULT result = 0;
    bool haveDocument = data.defaultConfiguration.present && !reloadDefaultFile;
    if (!haveDocument) {
        QVRESULT const read = ReadDefaultFile(data.defaultConfiguration);
        if (read == 0) {
            haveDocument = true;
        } else {
            if (read == QV_DS_E_DAMAGED) {
                SetAside(kDefaultFile);
            }
            result = loadDataFromDefXml();
            if (Failed(result) || result == QV_DS_S_NO_DATA_FILE) {
                QV_TRACE(QV_DS_S_NO_DATA_FILE, kDataStoreModule, kTraceInformation,
                         "DataStore::Restore failed to open file %s and def.xml",
                         static_cast<char const*>(PathOf(kDefaultFile)));
            }
        }
    }
    if (haveDocument) {
        QvString document = data.defaultConfiguration.document;
        loadingDefaults = true;
        result = applyFullUpdate(document.View(), true, [&document] { document.Empty(); });
        loadingDefaults = false;
    }
    data.configuration.etag.Empty();
    restoring = wasRestoring;
    return result;
}

QVRESULT DataStore::FindNetworkBySsid(QvString const& ssid, Network& out) {
    AutoCriticalSection lock(&storeLock);
    if (ssid.GetLength() == 0) {
        return QV_DS_E_NOT_FOUND;
    }
    if (data.networks.Lookup(ssid, out)) {
        return 0;
    }
    for (SSIDWildcard const& wildcard : data.wildcards) {
        if (!wildcard.Match(ssid)) {
            continue;
        }
        QV_TRACE(0, kDataStoreModule, kTraceInformation, "DataStore::FindNetworkBySsid found a wildcard match %s.",
                 static_cast<char const*>(wildcard.pattern));
        if (!data.networks.Lookup(wildcard.pattern, out)) {
            return QV_DS_E_NOT_FOUND;
        }
        out.wildcard = out.name;
        out.name = ssid;
        return 0;
    }
    return QV_DS_E_NOT_FOUND;
}

QVRESULT DataStore::FindProfileById(int id, Profile& out) {
    AutoCriticalSection lock(&storeLock);
    return data.profiles.Lookup(id, out) ? 0 : QV_DS_E_NOT_FOUND;
}

QVRESULT DataStore::FindScriptById(int id, Script& out) {
    AutoCriticalSection lock(&storeLock);
    return data.scripts.Lookup(id, out) ? 0 : QV_DS_E_NOT_FOUND;
}

QVRESULT DataStore::FindScriptByName(QvString const& name, Script& out) {
    AutoCriticalSection lock(&storeLock);
    QvMapPosition position = data.scripts.GetStartPosition();
    int32_t id = 0;
    Script script;
    while (data.scripts.GetNext(position, id, script)) {
        if (script.name.View() == name.View()) {
            out = script;
            return 0;
        }
    }
    return QV_DS_E_NOT_FOUND;
}

QVRESULT DataStore::GetFunction(QvString const& id, QvString& value) {
    AutoCriticalSection lock(&storeLock);
    if (Function const* found = data.functions.Find(id)) {
        value = found->mode;
        return 0;
    }
    return QV_DS_E_NOT_FOUND;
}

QVRESULT DataStore::GetCredential(QvString const& name, Credential& out) {
    AutoCriticalSection lock(&storeLock);
    return data.credentials.Lookup(name, out) ? 0 : QV_DS_E_NOT_FOUND;
}

QVRESULT DataStore::GetNetworks(QvArray<Network>& list) {
    AutoCriticalSection lock(&storeLock);
    list.EnsureCapacity(list.Size() + static_cast<int>(data.networks.Size()));
    QvMapPosition position = data.networks.GetStartPosition();
    Network network;
    while (data.networks.GetNext(position, network)) {
        list.Append(network);
    }
    return 0;
}

QVRESULT DataStore::GetProfiles(QvArray<Profile>& list) {
    AutoCriticalSection lock(&storeLock);
    list.EnsureCapacity(list.Size() + static_cast<int>(data.profiles.Size()));
    QvMapPosition position = data.profiles.GetStartPosition();
    Profile profile;
    while (data.profiles.GetNext(position, profile)) {
        list.Append(profile);
    }
    return 0;
}

QVRESULT DataStore::GetConfigurationData(Configuration& out) {
    AutoCriticalSection lock(&storeLock);
    out = data.configuration;
    return 0;
}

QVRESULT DataStore::SetRegistrationNumber(QvString const& registrationNumber) {
    AutoCriticalSection lock(&storeLock);
    data.configuration.registrationNumber = registrationNumber;
    return WriteConfigFile(data);
}

QVRESULT DataStore::ClearLastSuccessfulUpdate() {
    AutoCriticalSection lock(&storeLock);
    data.configuration.lastUpdate = 0;
    return WriteConfigFile(data);
}

int DataStore::AutoUpdateInterval() {
    AutoCriticalSection lock(&storeLock);
    return data.configuration.interval;
}

bool DataStore::AddEventHandler(UpdateEvents* handler) { return handlers.Append(handler); }

void DataStore::RemoveEventHandler(UpdateEvents* handler) {
    for (int i = handlers.Size() - 1; i >= 0; --i) {
        if (handlers[i] == handler) {
            handlers.Remove(i);
        }
    }
}

void DataStore::ClearHandlers() { handlers.Clear(); }

QVRESULT DataStore::CancelUpdate() {
    AutoCriticalSection lock(&requestLock);
    if (currentRequest != nullptr) {
        currentRequest->Cancel();
    }
    cancelled = true;
    return 0;
}

void DataStore::SetHttpRequest(HttpRequest* request) {
    AutoCriticalSection lock(&requestLock);
    currentRequest = request;
}

void DataStore::OnStatus(HttpStatusCode) {}

void DataStore::OnHeader(QvString& name, QvString& value) {
    if (StringUtil::CompareLowerCase(name, "etag")) {
        AutoCriticalSection lock(&storeLock);
        data.configuration.etag = value;
    }
}

void DataStore::OnProgressPercent(int percent) { setUpdateProgress(percent); }

void DataStore::OnMessageBody(int, QvString&) {}

void DataStore::ClearHttpRequest() {
    AutoCriticalSection lock(&requestLock);
    currentRequest = nullptr;
}

void DataStore::RaiseOnStatus(DataStoreStatus status) {
    for (int i = 0; i < handlers.Size(); ++i) {
        handlers[i]->OnStatus(status);
    }
}

void DataStore::RaiseOnProgressPercent(int percent) {
    for (int i = 0; i < handlers.Size(); ++i) {
        handlers[i]->OnProgressPercent(percent);
    }
}

void DataStore::SetUpdateStatus(DataStoreStatus status) {
    updateStatus = status;
    RaiseOnStatus(status);
}

void DataStore::setUpdateProgress(int percent) {
    int const value = updateStatus == kDataStoreStatusDownloading
                          ? static_cast<int>(static_cast<float>(percent) / 100.0f * 50.0f)
                          : percent;
    progress = value;
    RaiseOnProgressPercent(value);
}

QVRESULT DataStore::ApplyFullUpdate(QvString const& xml, bool defaults) { return applyFullUpdate(xml.View(), defaults, {}); }

QVRESULT DataStore::applyFullUpdate(std::string_view xml, bool defaults, std::function<void()> const& readDone,
                                    bool intoStore) {
    updateStatus = kDataStoreStatusApplying;
    if (intoStore) {
        return applyUpdate(xml, defaults, data, readDone);
    }
    Data fresh;
    return applyUpdate(xml, defaults, fresh, readDone);
}

QVRESULT DataStore::ApplyIncrementalUpdate(QvString const& xml) {
    updateStatus = kDataStoreStatusApplying;
    Data current;
    QVRESULT const loaded = loadDataFile(current);
    if (loaded == QV_DS_S_NO_DATA_FILE) {
        QV_TRACE(0, kDataStoreModule, kTraceInformation,
                 "DataStore::ApplyIncrementalUpdate incremental updat on an empty data set");
    } else if (Failed(loaded)) {
        QV_TRACE(loaded, kDataStoreModule, kTraceError, "DataStore::ApplyIncrementalUpdate failed to load dat file.");
        return loaded;
    }
    return applyUpdate(xml.View(), false, current);
}

QVRESULT DataStore::applyUpdate(std::string_view xml, bool defaults, Data& target, std::function<void()> const& readDone) {
    // Read into the store itself (a first start's seed: Init holds the store lock and has just
    // emptied it): the document is read as into a fresh directory, against the header as it
    // was, and the store is put back as it was (`before`) on every way out that loads nothing.
    bool const inPlace = &target == &data;
    Configuration current;
    DefaultConfiguration defaultsBefore;
    if (inPlace) {
        current = data.configuration;
        defaultsBefore = data.defaultConfiguration;
        data.configuration = Configuration();
        data.defaultConfiguration = DefaultConfiguration();
    }
    bool loaded = false;  // in place: the store now holds what "config.dat" holds
    auto putBack = [&] {
        if (inPlace && !loaded) {
            data.Clear();
            data.configuration = current;
            data.defaultConfiguration = defaultsBefore;
        }
    };

    bool ok = inPlace ? processXml(xml, target, defaults, current) : processXml(xml, target, defaults);
    if (readDone) {
        readDone();
    }

    if (IsCancelled()) {
        putBack();
        SetUpdateStatus(kDataStoreStatusCancelled);
        return QV_DS_S_CANCELLED;
    }

    if (!inPlace) {
        AutoCriticalSection lock(&storeLock);
        current = data.configuration;
    }
    int64_t const now = NowSeconds();

    if (ok) {
        target.configuration.lastUpdate = loadingDefaults ? 0 : now;
        target.configuration.registrationNumber = current.registrationNumber;
        target.configuration.etag = current.etag;
    } else if (updateResult == 0) {
        // No directory root at all (an empty reply, a portal's page served with 200):
        // nothing was read, which is a failure and never an applied update.
        updateResult = QV_DS_E_NO_DIRECTORY;
    }

    if (updateResult == QV_DS_S_NO_UPDATE) {
        // The directory stays; only its dates move on.
        target.Clear();
        QVRESULT const read = loadDataFile(target);
        if (read != 0) {
            QV_TRACE(0, kDataStoreModule, kTraceInformation, "DataStore::UpdateDateandValidPeriod on an empty data set");
            ok = false;
        } else {
            target.configuration.lastUpdate = now;
            bool nowExpired = false;
            // A directory never updated (lastUpdate 0, as after a factory restore) has used
            // none of its validity yet.
            if (target.configuration.valid != 0) {
                int64_t const days = current.lastUpdate > 0 ? DaysSince(current.lastUpdate) : 0;
                target.configuration.valid -= static_cast<int32_t>(days);
                nowExpired = target.configuration.valid < 1;
            }
            {
                AutoCriticalSection lock(&storeLock);
                expired = nowExpired;
            }
            ok = !nowExpired;
        }
    }

    if (ok && !target.configuration.Storable()) {
        // Written, it would read back as damage, and a first start would recover from the seed
        // that wrote it, again and again: such a document is refused, and nothing is written.
        QV_TRACE(QV_DS_E_DAMAGED, kDataStoreModule, kTraceError,
                 "DataStore::applyUpdate: the directory's protocol %d or version %d cannot be stored",
                 target.configuration.protocol, target.configuration.ver);
        updateResult = QV_DS_E_DAMAGED;
        ok = false;
    }

    if (ok) {
        QVRESULT const written = WriteFiles(target);
        if (Failed(written)) {
            updateResult = written;
        } else {
            QVRESULT reloaded = 0;
            if (inPlace && AdoptWrittenDirectory(defaultsBefore)) {
                // What Init's reload would do with the file just written, without reading it.
                loaded = true;
                cancelled = false;
                {
                    AutoCriticalSection request(&requestLock);
                    currentRequest = nullptr;
                }
                configIntact = true;
                reloaded = finishInit(0);
            } else {
                // What was written is read back below; the copy built here is no longer needed.
                putBack();
                target.Clear();
                loaded = inPlace;
                reloaded = Init(dataPath);
            }
            if (reloaded == QV_DS_S_NO_DATA_FILE) {
                updateResult = QV_DS_E_RELOAD;
            } else if (Failed(reloaded)) {
                updateResult = reloaded;
            }
        }
    }
    putBack();

    setUpdateProgress(100);
    SetUpdateStatus(kDataStoreStatusApplied);
    if (Failed(updateResult)) {
        QV_TRACE(updateResult, kDataStoreModule, kTraceError, "DataStore::applyUpdate %s", "FAILED");
    } else {
        QV_TRACE(updateResult, kDataStoreModule, kTraceInformation, "DataStore::applyUpdate %s", "SUCCEEDED");
    }
    return updateResult;
}

bool DataStore::AdoptWrittenDirectory(DefaultConfiguration const& defaultsBefore) {
    // A header the reader refuses is never written (applyUpdate); should one be, the file is read
    // back for real.
    if (!data.configuration.Storable()) {
        return false;
    }
    // The reload empties the store first (the factory header as it was, cleared) and reads the
    // working header and every record back as written: the binary format stores every field a
    // document sets, at its width, and no text read from a document holds a NUL.
    data.defaultConfiguration = defaultsBefore;
    data.defaultConfiguration.Clear();

    // The networks file lists the SSID patterns last (those in the wildcard list first, in its
    // order, each once, then any other in walk order); read back, every other network goes where
    // it stands, and each pattern to the end of its bucket, in file order; the wildcard list is
    // the patterns in file order. Profiles, scripts, credentials and functions are written in
    // walk order and read back into maps of the same buckets, so their order stays.
    NetworkMap& networks = data.networks;
    std::vector<QvString> patterns;
    std::unordered_set<std::string> listed;
    for (SSIDWildcard const& wildcard : data.wildcards) {
        if (networks.KeyExists(wildcard.pattern) && listed.insert(std::string(wildcard.pattern.View())).second) {
            patterns.push_back(wildcard.pattern);
        }
    }
    std::vector<uint8_t> const isPattern =
        networks.MarkRecordsByName([](std::string_view name) { return SSIDWildcard::IsWildcard(name); });
    QvMapPosition position = networks.GetStartPosition();
    uint32_t record = 0;
    while (networks.NextRecord(position, record)) {
        if (!isPattern[record]) {
            continue;
        }
        std::string_view const name = networks.NameOf(record);
        if (listed.insert(std::string(name)).second) {
            QvString text;
            text.SetString(name.data(), static_cast<uint32_t>(name.size()));
            patterns.push_back(std::move(text));
        }
    }
    // Taken out and added again in file order, each pattern goes to the end of its bucket (a
    // bucket keeps the order of what stays).
    for (QvString const& pattern : patterns) {
        std::optional<Network> moved = networks.Find(pattern);
        networks.RemoveKey(pattern);
        moved->name = pattern;
        networks.SetAt(*moved);
    }
    data.wildcards.Clear();
    data.wildcards.EnsureCapacity(static_cast<int>(patterns.size()));
    for (QvString const& pattern : patterns) {
        data.wildcards.Append(SSIDWildcard(pattern));
    }
    return true;
}

}  // namespace QV
