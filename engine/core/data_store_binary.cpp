// The directory's binary store format: "config.dat" is the header followed by the five
// sections (networks, profiles, scripts, credentials, functions), each an opening tag, a
// record count and the records, each behind its record tag; "default.dat" is the factory
// header alone. Little-endian, no padding, no check value.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/data_store.h"
#include "core/large_block_pages.h"
#include "core/serializer.h"
#include "core/unserializer.h"
#include "foundation/atomic_file.h"
#include "foundation/auto_critical_section.h"
#include "foundation/damaged_file.h"
#include "foundation/linux_file.h"
#include "foundation/tracer.h"
#include "foundation/whole_file_read.h"

namespace QV {

namespace {

constexpr char kDataStoreBinaryModule[] = "DS";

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

// The fewest bytes a record takes behind its count: its tag and at least one int32.
constexpr uint64_t kMinRecordBytes = 8;
// The fewest bytes a network record takes: its tag, four int32, nine int8 and the length of
// its name.
constexpr uint64_t kMinNetworkBytes = 4 + 4 * 4 + 9 + 4;

// Reads one section's records; `add` stores each under its key. The section is whole only
// when its count is one the rest of the input can hold and every record stands behind its
// own tag and reads in full; anything else is damage.
// `reserve`, when given, hears the count first.
template <typename V, typename Add, typename Reserve = void (*)(int32_t)>
bool UnserializeMap(Unserializer& in, int32_t recordTag, Add&& add, Reserve&& reserve = [](int32_t) {}) {
    int32_t count = -1;
    in >> count;
    if (in.AtEnd() || count < 0 || static_cast<uint64_t>(count) > in.Remaining() / kMinRecordBytes) {
        return false;
    }
    reserve(count);
    for (int32_t i = 0; i < count; ++i) {
        int32_t tag = 0;
        in >> tag;
        if (in.AtEnd() || tag != recordTag) {
            return false;
        }
        V record;
        record.Read(in);
        if (in.AtEnd()) {
            return false;
        }
        add(std::move(record));
    }
    return true;
}

// The networks section. The SSID patterns go last, in the order they were added, so that
// the reader (which lists patterns in file order) keeps their precedence across a reload.
// A whole data file, as ReadWholeFile reads it (what the file holds up to its size when opened),
// into room that is not cleared first: a directory of some 100 000 networks is 5 MB, all of it
// overwritten. False when the room cannot be had.
bool ReadDataFileBytes(QvFile& file, std::unique_ptr<char[]>& bytes, size_t& length) {
    length = 0;
    int const size = file.GetFileSize(QvString());
    if (size <= 0) {
        return size == 0;
    }
    bytes.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!bytes) {
        return false;
    }
    while (length < static_cast<size_t>(size)) {
        int const n = file.Read(bytes.get() + length, size - static_cast<int>(length));
        if (n <= 0) {
            break;
        }
        length += static_cast<size_t>(n);
    }
    return true;
}

// The networks section of an input in memory: what UnserializeMap<Network> does, with each
// record's texts taken where they lie in the input and copied once, into the table. Records go
// into the table a few records late: each one's index slot is fetched while the next ones are
// read, so the reads overlap. Order and content are those of adding each record as it is read.
template <typename Reserve>
bool UnserializeNetworksInPlace(Unserializer& in, DataStore::Data& target, Reserve&& reserve) {
    int32_t count = -1;
    in >> count;
    if (in.AtEnd() || count < 0 || static_cast<uint64_t>(count) > in.Remaining() / kMinRecordBytes) {
        return false;
    }
    reserve(count);
    constexpr int32_t kAhead = 8;
    struct Read {
        Network values;
        std::string_view name;
        std::string_view keyvalue;
        NetworkTable::Place place;
    } reads[kAhead];
    auto add = [&](int32_t i) {
        Read const& read = reads[i % kAhead];
        target.AddToMap(read.values, read.name, read.keyvalue, read.place);
    };
    for (int32_t i = 0; i < count; ++i) {
        int32_t tag = 0;
        in >> tag;
        if (in.AtEnd() || tag != DataStore::kNetwork) {
            return false;
        }
        Read& next = reads[i % kAhead];
        next.name = std::string_view();
        next.keyvalue = std::string_view();
        next.values.ReadInPlace(in, next.name, next.keyvalue);
        if (in.AtEnd()) {
            return false;
        }
        next.place = target.networks.PlaceOf(next.name);
        target.networks.Prefetch(next.place);
        if (i + 1 >= kAhead) {
            add(i + 1 - kAhead);
        }
    }
    for (int32_t i = std::max(0, count + 1 - kAhead); i < count; ++i) {
        add(i);
    }
    return true;
}

bool SerializeNetworks(Serializer& out, DataStore::Data const& source) {
    DataStore::NetworkMap const& networks = source.networks;
    std::vector<uint32_t> order;
    order.reserve(networks.Size());
    // The table's walk order, by record.
    auto walk = [&networks](auto&& visit) {
        QvMapPosition position = networks.GetStartPosition();
        uint32_t record = 0;
        while (networks.NextRecord(position, record)) {
            visit(record);
        }
    };
    std::vector<uint8_t> const isPattern =
        networks.MarkRecordsByName([](std::string_view name) { return SSIDWildcard::IsWildcard(name); });
    std::unordered_set<std::string_view> patterns;
    walk([&](uint32_t record) {
        if (!isPattern[record]) {
            order.push_back(record);
        }
    });
    for (SSIDWildcard const& wildcard : source.wildcards) {
        uint32_t const found = networks.FindRecord(wildcard.pattern.View());
        if (found != NetworkTable::kNone && patterns.insert(networks.NameOf(found)).second) {
            order.push_back(found);
        }
    }
    walk([&](uint32_t record) {
        if (isPattern[record] && patterns.insert(networks.NameOf(record)).second) {
            order.push_back(record);
        }
    });
    out << static_cast<int32_t>(DataStore::kNetworks) << static_cast<int32_t>(order.size());
    QV::Network network;
    for (uint32_t const record : order) {
        networks.CopyOut(record, network);
        out << static_cast<int32_t>(DataStore::kNetwork);
        network.Write(out);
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
    if (in.AtEnd() || !target.configuration.Storable()) {
        return QV_DS_E_DAMAGED;
    }
    // The five sections, each once and in the order they are written.
    for (int32_t const section : {kNetworks, kProfiles, kScripts, kCredentials, kFunctions}) {
        int32_t tag = 0;
        in >> tag;
        if (in.AtEnd() || tag != section) {
            return QV_DS_E_DAMAGED;
        }
        bool whole = false;
        switch (section) {
            case kNetworks: {
                // Room for what the bytes left can hold, so a damaged count reserves no more
                // than the file could fill.
                auto reserve = [&](int32_t count) {
                    uint64_t const fits = in.Remaining() / kMinNetworkBytes;
                    target.networks.Reserve(static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(count), fits)));
                };
                if (in.InMemory()) {
                    whole = UnserializeNetworksInPlace(in, target, reserve);
                } else {
                    whole = UnserializeMap<Network>(in, kNetwork, [&](Network&& n) { target.AddToMap(n); }, reserve);
                }
                break;
            }
            case kProfiles:
                whole = UnserializeMap<Profile>(in, kProfile, [&](Profile&& p) { target.profiles.SetAt(p.id, std::move(p)); });
                break;
            case kScripts:
                whole = UnserializeMap<Script>(in, kScript, [&](Script&& s) { target.scripts.SetAt(s.id, std::move(s)); });
                break;
            case kCredentials:
                whole = UnserializeMap<Credential>(in, kCredential,
                                                   [&](Credential&& c) { target.credentials.SetAt(c.name, std::move(c)); });
                break;
            default:
                whole = UnserializeMap<Function>(in, kFunction,
                                                 [&](Function&& f) { target.functions.SetAt(f.id, std::move(f)); });
                break;
        }
        if (!whole) {
            return QV_DS_E_DAMAGED;
        }
    }
    // Bytes behind the last section are damage too.
    return in.Remaining() == 0 ? 0 : QV_DS_E_DAMAGED;
}

QVRESULT DataStore::Unserialize(QvFile& file, Data& target) {
    QvString bytes;
    ReadWholeFile(file, bytes);
    Unserializer in(bytes.View().data(), bytes.View().size());
    return Unserialize(in, target);
}

QVRESULT DataStore::UnserializeDefaults(QvString const& bytes, DefaultConfiguration& target) {
    Unserializer in(bytes.View().data(), bytes.View().size());
    target.Read(in);
    if (in.AtEnd() || in.Remaining() != 0 || target.document.GetLength() == 0) {
        return QV_DS_E_DAMAGED;
    }
    target.present = true;
    return 0;
}

QVRESULT DataStore::ReadDataFile(QvString const& path, Data& target) {
    LinuxFile file;
    if (!file.Open(path, QvFile::kModeRead, false)) {
        return QV_DS_S_NO_DATA_FILE;
    }
    std::unique_ptr<char[]> bytes;
    size_t length = 0;
    bool const read = ReadDataFileBytes(file, bytes, length);
    file.Close();
    Unserializer in(bytes.get(), length);
    QVRESULT const result = read ? Unserialize(in, target) : QV_DS_E_DAMAGED;
    if (result == QV_DS_E_DAMAGED) {
        QV_TRACE(QV_DS_E_DAMAGED, kDataStoreBinaryModule, kTraceError, "DataStore: %s is damaged (%u bytes do not read whole)",
                 static_cast<char const*>(path), static_cast<unsigned>(length));
    }
    return result;
}

QVRESULT DataStore::loadDataFile(Data& target) {
    QvString const path = PathOf(kConfigFile);
    QVRESULT const result = ReadDataFile(path, target);
    if (result == QV_DS_S_NO_DATA_FILE) {
        QV_TRACE(QV_DS_S_NO_DATA_FILE, kDataStoreBinaryModule, kTraceInformation, "DataStore::loadDataFile failed to open file %s",
                 static_cast<char const*>(path));
    }
    configIntact = result == 0;
    return result;
}

QVRESULT DataStore::ReadDefaultFile(DefaultConfiguration& target) {
    QvString const path = PathOf(kDefaultFile);
    LinuxFile file;
    if (!file.Open(path, QvFile::kModeRead, false)) {
        return QV_DS_S_NO_DATA_FILE;
    }
    QvString bytes;
    bool const read = ReadWholeFile(file, bytes);
    file.Close();
    DefaultConfiguration defaults;
    QVRESULT const result = read ? UnserializeDefaults(bytes, defaults) : QV_DS_E_DAMAGED;
    if (result != 0) {
        QV_TRACE(QV_DS_E_DAMAGED, kDataStoreBinaryModule, kTraceError, "DataStore: %s is damaged (%u bytes do not read whole)",
                 static_cast<char const*>(path), bytes.GetLength());
        return result;
    }
    target = defaults;
    return 0;
}

void DataStore::SetAside(char const* name) {
    QvString const path = PathOf(name);
    if (SetAsideDamagedFile(std::string(path.View()))) {
        QV_TRACE(QV_DS_E_DAMAGED, kDataStoreBinaryModule, kTraceWarning, "DataStore: the damaged %s was kept aside as %s%s",
                 static_cast<char const*>(path), static_cast<char const*>(path), kDamagedSuffix);
    }
}

QVRESULT DataStore::RecoverDataFile() {
    SetAside(kConfigFile);
    QvString const path = PathOf(kConfigFile);
    QvString const backup = path + kBackupSuffix;
    data.Clear();
    data.configuration = Configuration();
    if (ReadDataFile(backup, data) == 0) {
        // Put the backup's bytes in place and keep the backup itself: an intact copy stays.
        LinuxFile file;
        if (file.Open(backup, QvFile::kModeRead, false)) {
            QvString bytes;
            bool const read = ReadWholeFile(file, bytes);
            file.Close();
            if (read && WriteFileAtomically(path, bytes.View().data(), bytes.View().size()) == QV_OK) {
                configIntact = true;
                QV_TRACE(0, kDataStoreBinaryModule, kTraceWarning, "DataStore: %s restored from %s", static_cast<char const*>(path),
                         static_cast<char const*>(backup));
                return 0;
            }
        }
        // The backup read well: use it now, and leave config.dat to the next write.
        QV_TRACE(QV_DS_E_WRITE, kDataStoreBinaryModule, kTraceWarning, "DataStore: could not put %s back in place",
                 static_cast<char const*>(backup));
        return 0;
    }
    QV_TRACE(QV_DS_E_DAMAGED, kDataStoreBinaryModule, kTraceWarning,
             "DataStore: no intact %s; restoring the factory directory from %s, else %s",
             static_cast<char const*>(backup), kDefaultFile, kSeedFile);
    // Nothing read from a damaged file is carried over, the header's texts included.
    data.Clear();
    data.configuration = Configuration();
    return Restore(true);
}

bool DataStore::IsIntactOnDisk(char const* name) {
    if (std::string_view(name) == kConfigFile) {
        return configIntact;
    }
    DefaultConfiguration scratch;
    return ReadDefaultFile(scratch) == 0;
}

QVRESULT DataStore::ReplaceFile(char const* name, std::string const& bytes) {
    QvString const path = PathOf(name);
    QvString const backup = path + kBackupSuffix;
    // The current file becomes the backup before the new version goes over it, and the old
    // backup is replaced by a rename: at every instant an intact backup exists. The new
    // backup is a second name for the current file, so it costs no space on a full disk. A
    // file that does not read whole never replaces the backup.
    if (::access(path, F_OK) == 0) {
        if (!IsIntactOnDisk(name)) {
            QV_TRACE(QV_DS_E_DAMAGED, kDataStoreBinaryModule, kTraceWarning, "DataStore: %s is damaged; %s is kept",
                     static_cast<char const*>(path), static_cast<char const*>(backup));
        } else {
            QvString const next = PathOf(".") + name + kBackupSuffix + ".next";
            ::unlink(next);
            RunFileStepHook("link-backup", next);
            bool made = ::link(path, next) == 0;
            if (!made) {
                LinuxFile files;
                made = files.CopyFile(path, next);
            }
            RunFileStepHook("rename-backup", backup);
            if (!made || ::rename(next, backup) != 0) {
                ::unlink(next);
                QV_TRACE(QV_DS_E_WRITE, kDataStoreBinaryModule, kTraceWarning, "DataStore could not keep a backup of %s",
                         static_cast<char const*>(path));
            }
        }
    }
    QVRESULT const written = WriteFileAtomically(path, bytes.data(), bytes.size());
    if (written == QV_OK) {
        if (std::string_view(name) == kConfigFile) {
            configIntact = true;
        }
        return 0;
    }
    // The previous file is still in place: nothing was lost.
    if (written == QV_FILE_E_CREATE || written == QV_FILE_E_BAD_PATH) {
        QV_TRACE(QV_DS_E_CREATE, kDataStoreBinaryModule, kTraceError, "DataStore::applyUpdate failed to open file %s",
                 static_cast<char const*>(path));
        return QV_DS_E_CREATE;
    }
    QV_TRACE(QV_DS_E_WRITE, kDataStoreBinaryModule, kTraceError, "DataStore::applyUpdate failed to write file %s",
             static_cast<char const*>(path));
    return QV_DS_E_WRITE;
}

void DataStore::RestoreBackup(char const* name) {
    QvString const path = PathOf(name);
    QvString const backup = path + kBackupSuffix;
    // Copied, not renamed: the backup stays an intact copy beside the file.
    LinuxFile files;
    if (files.Exists(backup) && files.CopyFile(backup, path)) {
        return;
    }
    if (files.Exists(backup)) {
        files.Rename(backup, path);
    }
}

QVRESULT DataStore::WriteConfigFile(Data const& source) {
    std::string bytes;
    // Room for more than a network record ever takes on average: the string then never
    // doubles (holding the old and the new copy at once) on the way, and the part of the
    // room left unwritten is never touched, so it takes no memory.
    bytes.reserve((static_cast<size_t>(source.networks.Size()) + 1024) * 128);
    // Written from the start and mostly not to the end: larger pages, none faulted in ahead.
    AdviseLargeBlock(bytes.data(), bytes.capacity(), LargeBlockUse::FilledInOrder);
    Serializer out(&bytes);
    Serialize(out, source);
    return ReplaceFile(kConfigFile, bytes);
}

QVRESULT DataStore::WriteDefaultFile(Data const& source) {
    std::string bytes;
    Serializer out(&bytes);
    source.defaultConfiguration.Write(out);
    return ReplaceFile(kDefaultFile, bytes);
}

QVRESULT DataStore::WriteFiles(Data const& source) {
    // The factory file goes first: a stop between the two leaves the old working directory
    // (whose version makes the next update fetch the change again) beside the new factory
    // copy, never a new directory beside a stale factory copy.
    if (source.defaultConfiguration.present) {
        QVRESULT const written = WriteDefaultFile(source);
        if (Failed(written)) {
            return written;
        }
    }
    QVRESULT const written = WriteConfigFile(source);
    if (Failed(written) && source.defaultConfiguration.present) {
        // Keep the pair consistent: the factory file goes back with the working one.
        RestoreBackup(kDefaultFile);
    }
    return written;
}

}  // namespace QV
