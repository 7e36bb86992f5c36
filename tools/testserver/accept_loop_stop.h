// Ends a cpp-httplib server's accept loop without the library's own stop() race.
#pragma once

#include <thread>

namespace QVTest {

// Ends the accept loop that `loop` runs for a server listening on `listening`, and joins it.
// httplib's stop() closes the listening socket while its loop may sit between reading the number
// and calling accept(): a socket another thread opens in that moment takes the number, and the
// loop then waits in accept() on a stranger's listener for ever. Shutting the socket down instead
// wakes an accept() under way and fails every later one, while the number stays the server's until
// the loop, ending on that failure, closes it itself; the server's stop() is then not needed and
// would close nothing. Called on the owner's thread.
void EndAcceptLoop(int listening, std::thread& loop);

}  // namespace QVTest
