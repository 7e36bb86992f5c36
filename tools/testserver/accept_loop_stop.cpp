/*
 * Shuts the listening socket down before joining, and does nothing when no loop is running.
 */
#include "testserver/accept_loop_stop.h"

#include <sys/socket.h>

namespace QVTest {

void EndAcceptLoop(int listening, std::thread& loop) {
    if (!loop.joinable()) return;
    if (listening >= 0) ::shutdown(listening, SHUT_RDWR);
    loop.join();
}

}  // namespace QVTest
