#pragma once
// The satellite's two relays to its controller: a file the satellite cannot answer itself (a
// plug-in file, a public address probe) is fetched from the controller and passed to the
// client; a client's report is posted to the controller with "&ip=<client address>&" opening
// its body, and the controller's answer passed back.
//
// Both stream: the connection leaves the web server (HttpInvalidateSession) for the relay's
// thread, which copies the file, or the report's body, in pieces as they arrive, so memory stays
// a few pieces whatever the size (a report of at most kMaxRelayedReport bytes; a longer one is
// refused by the web server with 400, one without a length, chunked, with 411). The relay
// answers the client itself and closes the connection. A file's reply head goes out with the
// controller's first byte; a file the controller refuses is a 404; one cut short after its head
// closes the connection early, short of its length or (the controller gave none, the client
// asked in HTTP/1.1) without the last chunk. A report's answer past 64 KiB is a 502, never passed
// on cut.
//
// Every client must keep up with a floor rate: a report's body may take kRelayGraceMs plus one
// second for every kRelayFloorRate bytes that arrived, and a file's reader may keep the relay
// waiting that long for the bytes it took once its buffers were full (neither ever more than
// kRelayMaxMs). A client that sends a head and then trickles loses its relay after the grace,
// whatever length it announced, and is answered 408; a reader that falls behind is cut off.
//
// Threads: each relay runs on a library thread of its own. At most kMaxSatelliteRelays hold a
// place at once (these bounds are the defaults of SatelliteRelayLimits below), and at most
// kMaxRelaysPerClient of them for one client address, so a client of
// an address that holds no place finds one unless kMaxSatelliteRelays / kMaxRelaysPerClient
// addresses hold theirs. A relay that finds no place waits for one (on its thread, at most
// kRelayPlaceWaitMs) before it answers 503; meanwhile it may take the place of the relay furthest
// behind its floor rate (by more than kRelayDisplaceBehindMs; that relay then ends with 408
// within a poll). At most kMaxRelayWaiters wait, kMaxRelayWaitsPerClient of them for one address;
// a request past them, past kMaxRelayThreads relay threads (a displaced relay counts until its
// thread ended), or while a stop waits, is refused with 503 at once. A relay ends at its
// time-outs, when its client goes, or when a stop is asked (503). The places, the waits, the
// relays' progress and the counts sit under the relay mutex.
//
// Memory: a relay keeps one piece of 16 KiB on the heap, a report's answer of at most 64 KiB,
// and asks the kernel for a small send buffer to a file's reader, so the relays together hold a
// few tens of MiB at most; their threads' stacks use a few pages each. (The controller's socket
// keeps its own buffer: shrinking an open connection's receive buffer makes the kernel drop
// what the controller already sent into the window, and the relay then waits on resends.)
#include <cstddef>
#include <string>

#include "testlib/satellite_requests.h"
#include "testlib/web_server.h"

namespace Trevanta {

constexpr int kMaxSatelliteRelays = 256;
// One client address holds at most this many places, so a few clients behind one address never
// hold the relays from everyone else.
constexpr int kMaxRelaysPerClient = 2;
// The wait for a place is bounded the same way: in all, and for one address.
constexpr int kMaxRelayWaiters = 64;
constexpr int kMaxRelayWaitsPerClient = 2;
// Relay threads at most: every place and every wait.
constexpr int kMaxRelayThreads = kMaxSatelliteRelays + kMaxRelayWaiters;

// The bounds in force, the constants above unless set otherwise: the tests of the bounds
// themselves fill a small pool, which takes a few clients rather than hundreds.
struct SatelliteRelayLimits {
    int places = kMaxSatelliteRelays;
    int placesPerClient = kMaxRelaysPerClient;
    int waiters = kMaxRelayWaiters;
    int waitsPerClient = kMaxRelayWaitsPerClient;
    // Relay threads at most: every place and every wait.
    int Threads() const { return places + waiters; }
};
// Sets the bounds for the claims made from now on (a value below 1 counts as 1).
void SetSatelliteRelayLimits(SatelliteRelayLimits limits);
// A relay that finds no place waits this long for one before it is refused.
constexpr int kRelayPlaceWaitMs = 3000;
// How long a relay waits without data: from the controller for a file, from the client (its
// body) or the controller (its answer) for a report. The controller's silence is timed on real
// time, the client's on the library clock with its floor rate.
constexpr int kFileRelayTimeoutMs = 5000;
constexpr int kReportRelayTimeoutMs = 60000;
// A report's body is bounded in size; every client's time against its floor too.
constexpr size_t kMaxRelayedReport = 16 * 1024 * 1024;
constexpr int kRelayMaxMs = 600000;
// The floor rate of a report's body and of a file's reader (bytes per second), and the grace
// before it applies.
constexpr size_t kRelayFloorRate = 4096;
constexpr int kRelayGraceMs = 10000;
// A relay this far behind its floor rate gives its place to a new relay.
constexpr int kRelayDisplaceBehindMs = 1000;

// A plug-in file for `path` (without its leading "/"), from a GET handler; true when the relay
// thread took the connection or the session got the 503 reply (no place, none to wait for),
// false (nothing taken) when the session has no connection.
bool RelayFileFromServer(const std::string& path, WebSession& session);
// A report, from the web server's take-over with the request's `head` (the body's first bytes
// are in session.received past the head); true when the relay took the connection or the
// session got the 503 reply (no place, none to wait for: the web server sends it and drains the
// body), false
// (nothing taken) for a head that is no report within bounds (the web server answers 400 or 411).
bool RelayReportToServer(const std::string& head, WebSession& session);

// `services` with the two relays installed.
SatelliteServices WithSatelliteRelays(SatelliteServices services);

// Relays running now (one waiting for a place, and a displaced one until its thread ended).
int SatelliteRelaysRunning();
// Asks running relays to end and waits up to `timeoutMs` of the library clock until none runs;
// true when none does. New relays are refused meanwhile, and while any other stop still waits
// (stops may overlap).
bool StopSatelliteRelays(int timeoutMs);

}  // namespace Trevanta
