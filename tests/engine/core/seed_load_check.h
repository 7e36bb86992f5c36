#pragma once
// A first start reads its seed straight into the store and, once "config.dat" is written, takes
// what it built as what reading that file back would give, instead of reading it. That must hold
// exactly: a store started on the seed and a store started on the "config.dat" it wrote must
// answer alike (every network in walk order with every field, the look-ups, the wildcards'
// precedence, the header) and write the same "config.dat" (which also holds the profiles,
// scripts, credentials and functions in walk order). Used by a unit test and the
// directory_seed_load_fuzz target; a string saying what differs, empty when nothing.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/data_store.h"
#include "core/network.h"
#include "core/serializer.h"

namespace QV::testing {

// A record's stored fields, behind a separator.
template <typename Record>
void AppendRecord(std::string& out, Record const& record) {
    out += "|";
    Serializer bytes(&out);
    record.Write(bytes);
}

// Every answer of the store that its directory decides (not its files).
inline std::string DescribeStore(DataStore& store) {
    std::string out;
    Configuration header;
    store.GetConfigurationData(header);
    Serializer headerBytes(&out);
    header.Write(headerBytes);
    out += store.IsExpired() ? "|expired" : "|valid";
    QvArray<Network> networks;
    store.GetNetworks(networks);
    for (Network const& n : networks) {
        AppendRecord(out, n);
        Serializer unstored(&out);
        unstored << n.wildcard << n.keyvalue << n.keyindex << n.keysize;
        Network found;
        if (store.FindNetworkBySsid(n.name, found) != 0 || found.name.View() != n.name.View() || found.id != n.id) {
            out += "|look-up fails for " + std::string(n.name.View());
        }
    }
    QvArray<Profile> profiles;
    store.GetProfiles(profiles);
    for (Profile const& p : profiles) {
        AppendRecord(out, p);
    }
    // The first pattern that matches wins: each name with an "x" after it has no network of its
    // own (mostly) and goes to the patterns, in their order.
    for (Network const& n : networks) {
        Network found;
        if (store.FindNetworkBySsid(n.name + "x", found) == 0) {
            out += "|" + std::string(n.name.View()) + "x->" + std::string(found.wildcard.View());
        }
    }
    return out;
}

inline std::string FileText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// `folder` ends with "/" and holds the seed "def.xml" only.
inline std::string CheckSeedLoadMatchesReload(std::string const& folder) {
    std::string seeded;
    std::string seededFile;
    {
        DataStore store;
        QVRESULT const result = store.Init(QvString(folder.c_str()));
        if (static_cast<int32_t>(result) < 0 || result == QV_DS_S_NO_DATA_FILE) {
            // Nothing was loaded, and the store holds nothing.
            QvArray<Network> networks;
            store.GetNetworks(networks);
            return networks.Size() == 0 ? std::string() : "a failed seed load left networks in the store";
        }
        store.SetRegistrationNumber(QvString("check"));
        seeded = DescribeStore(store);
        seededFile = FileText(folder + "config.dat");
    }
    // The second start must read "config.dat", never the seed.
    std::string const seedText = FileText(folder + "def.xml");
    std::remove((folder + "def.xml").c_str());
    DataStore store;
    QVRESULT const result = store.Init(QvString(folder.c_str()));
    std::string why;
    if (result != 0) {
        why = "the written config.dat does not load";
    } else if (DescribeStore(store) != seeded) {
        why = "the seeded store and the reloaded one answer differently";
    } else {
        store.SetRegistrationNumber(QvString("check"));
        if (FileText(folder + "config.dat") != seededFile) {
            why = "the seeded store and the reloaded one write different files";
        }
    }
    std::ofstream(folder + "def.xml", std::ios::binary) << seedText;
    return why;
}

}  // namespace QV::testing
