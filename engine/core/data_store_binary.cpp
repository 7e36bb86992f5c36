// The directory's binary store format: "config.dat" is the header followed by the five
// sections (networks, profiles, scripts, credentials, functions), each an opening tag, a
// record count and the records, each behind its record tag; "default.dat" is the factory
// header alone. Little-endian, no padding, no check value.

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/data_store.h"
#include "core/serializer.h"
#include "core/unserializer.h"
#include "foundation/atomic_file.h"
#include "foundation/auto_critical_section.h"
#include "foundation/linux_file.h"
#include "foundation/tracer.h"

namespace QV {

namespace {

constexpr char kModule[] = "DS";

template <typename K, typename V>
bool SerializeMap(Serializer& out, QvMap<K, V> const& map, int32_t sectionTag, int32_t recordTag) {
    out << sectionTag << static_cast<int32_t>(map.Size());
    QvMapPosition position = map.GetStartPosition();
    K key;
    V record;
    while (map.GetNext(position, key, record)) {
        out << recordTag;
        record.Write(out);
    }
    return out.IsOk();
}

// Reads one section's records; `add` stores each under its key. A record tag that does
// not match the section makes the reader skip that turn. Bounded by the input: every
// turn consumes bytes, and the end of the input ends the section.
template <typename V, typename Add>
void UnserializeMap(Unserializer& in, int32_t recordTag, Add&& add) {
    int32_t count = 0;
    in >> count;
    for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
        int32_t tag = 0;
        in >> tag;
        if (tag != recordTag) {
            continue;
        }
        V record;
        record.Read(in);
        // A record cut off by the end of the file is damage, not data.
        if (in.AtEnd()) {
            return;
        }
        add(record);
    }
}

// The networks section. The SSID patterns go last, in the order they were added, so that
// the reader (which lists patterns in file order) keeps their precedence across a reload.
bool SerializeNetworks(Serializer& out, DataStore::Data const& source) {
    std::vector<QV::Network const*> order;
    order.reserve(source.networks.Size());
    std::unordered_set<std::string_view> patterns;
    QvMapPosition position = source.networks.GetStartPosition();
    QvString name;
    QV::Network network;
    while (source.networks.GetNext(position, name, network)) {
        if (!SSIDWildcard::IsWildcard(name)) {
            order.push_back(source.networks.Find(name));
        }
    }
    for (SSIDWildcard const& wildcard : source.wildcards) {
        QV::Network const* found = source.networks.Find(wildcard.pattern);
        if (found != nullptr && patterns.insert(found->name.View()).second) {
            order.push_back(found);
        }
    }
    position = source.networks.GetStartPosition();
    while (source.networks.GetNext(position, name, network)) {
        QV::Network const* found = source.networks.Find(name);
        if (SSIDWildcard::IsWildcard(name) && patterns.insert(found->name.View()).second) {
            order.push_back(found);
        }
    }
    out << static_cast<int32_t>(DataStore::kNetworks) << static_cast<int32_t>(order.size());
    for (QV::Network const* n : order) {
        out << static_cast<int32_t>(DataStore::kNetwork);
        n->Write(out);
    }
    return out.IsOk();
}

}  // namespace

bool DataStore::Serialize(Serializer& out, Data const& source) {
    source.configuration.Write(out);
    return SerializeNetworks(out, source) &&
           SerializeMap(out, source.profiles, kProfiles, kProfile) &&
           SerializeMap(out, source.scripts, kScripts, kScript) &&
           SerializeMap(out, source.credentials, kCredentials, kCredential) &&
           SerializeMap(out, source.functions, kFunctions, kFunction);
}

bool DataStore::Serialize(QvFile& file, Data const& source) {
    Serializer out(&file);
    return Serialize(out, source);
}

bool DataStore::Serialize(QvFile& file, DefaultConfiguration const& defaults) {
    return defaults.Serialize(file);
}

QVRESULT DataStore::Unserialize(Unserializer& in, Data& target) {
    target.configuration.Read(in);
    while (!in.AtEnd()) {
        int32_t tag = 0;
        in >> tag;
        switch (tag) {
            case kNetworks:
                UnserializeMap<Network>(in, kNetwork, [&](Network const& n) { target.AddToMap(n); });
                break;
            case kProfiles:
                UnserializeMap<Profile>(in, kProfile, [&](Profile const& p) { target.profiles.SetAt(p.id, p); });
                break;
            case kScripts:
                UnserializeMap<Script>(in, kScript, [&](Script const& s) { target.scripts.SetAt(s.id, s); });
                break;
            case kCredentials:
                UnserializeMap<Credential>(in, kCredential,
                                           [&](Credential const& c) { target.credentials.SetAt(c.name, c); });
                break;
            case kFunctions:
                UnserializeMap<Function>(in, kFunction, [&](Function const& f) { target.functions.SetAt(f.id, f); });
                break;
            default:
                // Unknown tags are skipped; the next four bytes are read as a tag.
                break;
        }
    }
    return 0;
}

QVRESULT DataStore::Unserialize(QvFile& file, Data& target) {
    Unserializer in(&file, true);
    return Unserialize(in, target);
}

QVRESULT DataStore::loadDataFile(Data& target) {
    QvString const path = PathOf(kConfigFile);
    LinuxFile file;
    if (!file.Open(path, QvFile::kModeRead, false)) {
        QV_TRACE(QV_DS_S_NO_DATA_FILE, kModule, kTraceInformation, "DataStore::loadDataFile failed to open file %s",
                 static_cast<char const*>(path));
        return QV_DS_S_NO_DATA_FILE;
    }
    QVRESULT const result = Unserialize(file, target);
    file.Close();
    return result;
}

QVRESULT DataStore::ReplaceFile(char const* name, std::string const& bytes) {
    QvString const path = PathOf(name);
    QvString const backup = path + kBackupSuffix;
    // The backup is a second name for the current file, made before the new version is
    // renamed over it; it costs no space, so it can be made on a full disk too.
    LinuxFile files;
    files.RemoveFile(backup);
    if (::link(path, backup) != 0 && errno != ENOENT) {
        if (!files.CopyFile(path, backup)) {
            QV_TRACE(QV_DS_E_WRITE, kModule, kTraceWarning, "DataStore could not keep a backup of %s",
                     static_cast<char const*>(path));
        }
    }
    QVRESULT const written = WriteFileAtomically(path, bytes.data(), bytes.size());
    if (written == QV_OK) {
        return 0;
    }
    // The previous file is still in place: nothing was lost.
    if (written == QV_FILE_E_CREATE || written == QV_FILE_E_BAD_PATH) {
        QV_TRACE(QV_DS_E_CREATE, kModule, kTraceError, "DataStore::applyUpdate failed to open file %s",
                 static_cast<char const*>(path));
        return QV_DS_E_CREATE;
    }
    QV_TRACE(QV_DS_E_WRITE, kModule, kTraceError, "DataStore::applyUpdate failed to write file %s",
             static_cast<char const*>(path));
    return QV_DS_E_WRITE;
}

void DataStore::RestoreBackup(char const* name) {
    QvString const path = PathOf(name);
    QvString const backup = path + kBackupSuffix;
    LinuxFile files;
    if (files.Exists(backup)) {
        // Atomic: the file is either the new version or the backup, never missing.
        files.Rename(backup, path);
    } else {
        files.RemoveFile(path);
    }
}

QVRESULT DataStore::WriteConfigFile(Data const& source) {
    std::string bytes;
    Serializer out(&bytes);
    Serialize(out, source);
    return ReplaceFile(kConfigFile, bytes);
}

QVRESULT DataStore::WriteDefaultFile(Data const& source) {
    std::string bytes;
    Serializer out(&bytes);
    source.defaultConfiguration.Write(out);
    QVRESULT const result = ReplaceFile(kDefaultFile, bytes);
    if (result != 0) {
        // Keep the pair consistent: the working directory goes back with the factory one.
        RestoreBackup(kConfigFile);
    }
    return result;
}

}  // namespace QV
