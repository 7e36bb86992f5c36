#pragma once
// The round thread's part of a TCP capacity round: its waits over the round's interval
// (tcp_capacity_interval.h) and whether the window it closed gives the round a figure.
//
// The window's phase is timed on the library clock from the interval's own opening, and whether
// it ran that phase is a fact the interval keeps (closed at the phase's end, or by a session
// that ran its own time), never a comparison of two clocks: a window that ran its phase, or all
// of it that slow start left, is measured on any path, however long its round trips. Only a
// window cut short (a session's data limit or close) is held against the shortest window a
// round reads over.
//
// Called on the round's thread; the interval is shared with the sessions under its own mutex.
#include <functional>

#include "testlib/tcp_capacity_interval.h"

namespace Trevanta {

// Waits in 1 ms steps of the library clock until every session transfers (or ended), then at
// most `phaseMs` for the interval to open (it opens it then), then until it closes or `phaseMs`
// passed since its opening, when it ends the phase. `ended` (a failure, a stop) cuts every wait
// short and closes the interval without the phase run. The interval is closed on return.
void TcpCapTimeWindow(TcpCapInterval* interval, int phaseMs, const std::function<bool()>& ended);

// Whether the closed interval gives its round a figure: always when it ran its phase; otherwise
// when it lasted TcpCapShortestWindowMs(phaseMs, minRttMs) (below 0: round trip not known).
bool TcpCapWindowMeasured(const TcpCapInterval& interval, int phaseMs, int minRttMs);

}  // namespace Trevanta
