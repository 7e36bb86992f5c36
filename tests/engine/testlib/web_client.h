#pragma once
// Clients for the agent web server tests: curl for what a browser does, python3 for what curl
// will not send (raw bytes, trickles, many connections). Both run as child processes with a
// time limit; only loopback addresses are used.

#include <string>
#include <vector>

#include "tools/skylet/program_run.h"

namespace TestlibTest {

inline SkyletTest::ProgramRun Curl(std::vector<std::string> args, int timeoutSeconds = 20) {
    args.insert(args.begin(), {"/usr/bin/curl", "-s", "--noproxy", "*", "--max-time", "15"});
    return SkyletTest::RunProgram(args, "", timeoutSeconds);
}

// Runs `script` with the port as sys.argv[1] (and any further arguments).
inline SkyletTest::ProgramRun Python(const std::string& script, int port, std::vector<std::string> more = {},
                                     int timeoutSeconds = 30) {
    std::vector<std::string> args = {"/usr/bin/python3", "-c", script, std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    return SkyletTest::RunProgram(args, "", timeoutSeconds);
}

// A python3 prologue: `raw(data, pieces=1, pause=0)` sends bytes to the server (in pieces with
// pauses) and returns all it answers until it closes or 20 s pass (a busy machine may hold the
// server back for seconds; a reply that never ends still ends the wait).
inline const char* kPythonRaw = R"PY(
import socket, sys, time
port = int(sys.argv[1])
def connect():
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    return s
def read_all(s):
    out = b""
    try:
        while True:
            d = s.recv(65536)
            if not d: break
            out += d
    except socket.timeout:
        out += b"<timeout>"
    return out
def raw(data, pieces=1, pause=0.0):
    s = connect()
    step = max(1, (len(data) + pieces - 1) // pieces)
    try:
        for i in range(0, len(data), step):
            s.sendall(data[i:i + step])
            if pause: time.sleep(pause)
    except OSError:
        pass
    out = read_all(s)
    s.close()
    return out
)PY";

}  // namespace TestlibTest
