#pragma once
// The round thread's part of a TCP capacity round: its waits over the round's interval
// (tcp_capacity_interval.h) and whether the window it closed gives the round a figure.
//
// Which window counts, one rule for every path:
//
// 1. The span. The round's clock starts when the last of its sessions carries its first data
//    (stamped by the interval then, on the library clock). The window opens when every session
//    has left slow start, and at the latest one phase on the round's clock; it closes at the
//    phase's end, one phase after the opening, timed from the opening's own stamp. Before every
//    session transfers, a window would hold the one not yet sending at nothing; a clock started
//    earlier (with the round, or with a session's own first data) ends the phase while the last
//    session is still in slow start, or before it has begun.
// 2. What is long enough. A window that reached the phase's end is measured, however long the
//    path's round trips: it is the phase the measurement asked for, all of it past slow start.
//    A window cut short before the phase's end is measured only when it lasted
//    TcpCapShortestWindowMs (ten of the path's round trips, at least 10 ms, never more than the
//    phase), in real time: over a few milliseconds a shaper's bucket, a burst of segments held
//    out of order, or which thread had its turn at a core sets the figure, not the path.
// 3. Sessions that start late or stop early. A session that has not carried data is waited
//    for, within its own bounds (its connect's time-out, then kTcpCapFirstDataPhases phases, and
//    at least kTcpCapFirstDataMinMs, for its first data); one that reaches them without data
//    stops, and its stop closes the window before it opened, so the round is refused. A
//    session's own time is the round's: it runs to the phase's end and so never cuts the window.
//    Any other stop (the data limit, the server's close, an error, a stop of the test) closes
//    the window then: before the phase's end it is a window cut short, held to rule 2, and
//    before the opening a window of no length.
//    A refused round has no figure, neither a capacity nor a 0 (the search ends its step), and
//    no session that had not begun, or had ended, is read at nothing within a window.
//
// Called on the round's thread; the interval is shared with the sessions under its own mutex.
#include <functional>

#include "testlib/tcp_capacity_interval.h"

namespace Trevanta {

// How long a session waits for its first data once its transfer was asked for: four phases, and
// at least the 10 s a connect may take. A server slow to start one connection is waited for, and
// so is a first segment lost and lost again, whose repair waits on the same timers as a lost
// handshake's (1, 2, then 4 s); a silent server is not.
constexpr int kTcpCapFirstDataPhases = 4;
constexpr int kTcpCapFirstDataMinMs = 10000;

// Waits in 1 ms steps of the library clock until every session transfers (or the interval
// closed), then until the interval opens, opening it a phase after the round's clock started,
// then until it closes or the phase has passed since its opening, when it closes it. `ended` (a
// failure, a stop) cuts every wait short. The interval is closed on return.
void TcpCapTimeWindow(TcpCapInterval* interval, int phaseMs, const std::function<bool()>& ended);

// Whether a session's own time is over at `now` (library ticks): the interval opened and the
// phase has passed since its opening.
bool TcpCapPhaseOver(const TcpCapInterval& interval, int phaseMs, uint32_t now);

// Whether the closed interval gives its round a figure (rule 2 above; `minRttMs` below 0: round
// trip not known).
bool TcpCapWindowMeasured(const TcpCapInterval& interval, int phaseMs, int minRttMs);

}  // namespace Trevanta
