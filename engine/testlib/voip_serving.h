#pragma once
// The satellite's SIP and VoIP listeners, opened, kept and closed by the serving gate: while
// serving is allowed and not disabled each runs on the port its configuration's satellite block
// names (0: none); a port change restarts it. One SIP and one VoIP listener per direction per
// process, each checked under the serving mutex (held across its start or stop). Safe from any
// thread.

#include "testlib/server_record.h"

namespace Trevanta {

// `servingAllowed` is the gate of the satellite's authorisation.
void CheckSIPServerSocket(const ServerRecord& server, bool servingAllowed, bool disable);
// The VoIP listener of one direction on `port`: kept when it runs there, moved when it runs on
// another, closed for 0.
void CheckVoIPServerThread(bool isUpstream, int port);
// The SIP listener, then the downstream and the upstream VoIP listeners.
void CheckVoIPTestServerSockets(const ServerRecord& server, bool servingAllowed, bool disable);
// The port each listener runs on; 0 when none runs.
int ServingSipPort();
int ServingVoipPort(bool isUpstream);

}  // namespace Trevanta
