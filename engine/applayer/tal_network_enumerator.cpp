#include "applayer/tal_network_enumerator.h"

#include <algorithm>
#include <vector>

namespace TamselAppLayer {

namespace {

bool IsOperatorClass(TalNetworkType type) { return type == TalNetworkTamsel || type == TalNetworkTamselProbe; }

// Higher first: negative when a's value is the larger.
template <typename T>
int HigherFirst(T a, T b) {
    if (a > b) return -1;
    if (a < b) return 1;
    return 0;
}

}  // namespace

int TalNetworkEnumerator::QSortNwkSortCompare(void const* pa, void const* pb) {
    if (!pa || !pb) return -1;
    auto const& a = *static_cast<TalConnectableNetwork const*>(pa);
    auto const& b = *static_cast<TalConnectableNetwork const*>(pb);
    if (int c = HigherFirst(a.rank, b.rank)) return c;
    if (IsOperatorClass(a.type) == IsOperatorClass(b.type) && a.associated != b.associated) {
        return a.associated ? -1 : 1;
    }
    if (int c = HigherFirst(a.weight, b.weight)) return c;
    if (int c = HigherFirst(a.bssidRating, b.bssidRating)) return c;
    if (int c = HigherFirst(a.ssidRating, b.ssidRating)) return c;
    return HigherFirst(a.network.signalStrength, b.network.signalStrength);
}

int TalNetworkEnumerator::Sort(QV::QvArray<TalConnectableNetwork>& networks) {
    // Insertion sort: stable, and bounded whatever the comparator says. The class-dependent
    // associated key is not transitive across classes (an associated operator network, a free
    // network and another operator network can each beat the next), so the sort must not rely on
    // transitivity for its bounds. Scan lists are short.
    std::vector<TalConnectableNetwork> buffer(networks.begin(), networks.end());
    for (size_t i = 1; i < buffer.size(); ++i) {
        size_t j = i;
        while (j > 0 && QSortNwkSortCompare(&buffer[i], &buffer[j - 1]) < 0) --j;
        if (j != i) std::rotate(buffer.begin() + static_cast<long>(j), buffer.begin() + static_cast<long>(i),
                                buffer.begin() + static_cast<long>(i) + 1);
    }
    networks.Clear();
    for (auto const& n : buffer) networks.Append(n);
    return 0;
}

}  // namespace TamselAppLayer
