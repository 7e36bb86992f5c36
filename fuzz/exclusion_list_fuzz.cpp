// Feeds arbitrary bytes to the free-network exclusion list: as a whole "nwkexclusion.dat"
// (header included, as a damaged file would reach it) and as the seed "exclusion.txt", imported
// by Update and read back as the server's list is. Each loaded list is queried with an SSID and
// a BSSID taken from the input, so the SSID patterns are matched too. No crash, no hang, and an
// imported list always loads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "applayer/free_networks_exclusion_list.h"
#include "temp_folder.h"

namespace {

using TamselAppLayer::FreeNetworksExclusionList;

void Query(FreeNetworksExclusionList const& list, uint8_t const* data, size_t size) {
    unsigned char bssid[6] = {0, 0, 0, 0, 0, 0};
    std::copy_n(data, std::min<size_t>(size, 6), bssid);
    // The SSID from the end of the input, where a list's last entry usually sits.
    size_t const length = std::min<size_t>(size, 32);
    list.IsNetworkExcluded(data + size - length, static_cast<int>(length), bssid);
    list.IsNetworkExcluded(nullptr, 0, bssid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string const folder = TamselFuzz::Folder();
    QV::QvString const dataPath(folder.c_str());

    TamselFuzz::EmptyFolder();
    TamselFuzz::WriteFile(folder + FreeNetworksExclusionList::kFileName, data, size);
    {
        FreeNetworksExclusionList list;
        if (QV::Succeeded(list.Initialize(dataPath, FreeNetworksExclusionList::kFileName))) {
            Query(list, data, size);
        }
    }

    TamselFuzz::EmptyFolder();
    TamselFuzz::WriteFile(folder + FreeNetworksExclusionList::kSeedFileName, data, size);
    {
        FreeNetworksExclusionList list;
        if (QV::Failed(list.Initialize(dataPath, FreeNetworksExclusionList::kFileName))) {
            std::abort();  // no data file yet: an empty list
        }
        bool updated = false;
        FreeNetworksExclusionList::UERDiagnostics diagnostics;
        // The seed is imported before any download is considered: nothing is sent.
        list.Update(QV::QvString("http://127.0.0.1:9/exclusions"), updated, diagnostics);
        if (QV::Failed(list.ReInitialize())) {
            std::abort();  // a list we stored ourselves carries our marker
        }
        Query(list, data, size);
    }
    return 0;
}
