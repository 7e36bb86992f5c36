#pragma once
// TalNetworkEnumerator: the ranking of connect candidates. Keys, each deciding when the two
// candidates differ: directory rank (higher first); within one class (operator: types 1 and 2,
// free: types 4 and 8) an associated candidate first; weight; BSSID rating; SSID rating; signal
// strength (all higher first). The comparator is a strict weak ordering (two associated
// candidates tie on that key), and the sort keeps the scan order of candidates that tie.
// Pure functions: safe from any thread on distinct lists.

#include "applayer/tal_connectable_network.h"
#include "foundation/qv_array.h"

namespace TamselAppLayer {

class TalNetworkEnumerator {
public:
    // Sorts in place; returns 0.
    static int Sort(QV::QvArray<TalConnectableNetwork>& networks);
    // Negative when `a` goes first, positive when `b` does, 0 when they tie. A null argument puts
    // the first argument first.
    static int QSortNwkSortCompare(void const* a, void const* b);
};

}  // namespace TamselAppLayer
