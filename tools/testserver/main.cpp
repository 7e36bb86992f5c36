// tamsel-testserver: the loopback test server as a program, for manual runs and scripts.
//   tamsel-testserver [--tls good|selfsigned|wrongname|expired] [--proxy]
//                     [--route PATH STATUS BODY]... [--stall PATH] [--reset PATH BYTES]
// Prints "url=<base url>" (and "ca=<file>", "proxy=<address>") and serves until stdin closes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "testserver/test_proxy.h"
#include "testserver/test_server.h"

int main(int argc, char** argv) {
    using namespace QVTest;
    TlsCert tls = TlsCert::None;
    bool proxy = false;
    // The first pass picks out only what must be known before the server is built, since the TLS
    // kind is a constructor argument. Routes need the finished object and wait for the second
    // pass.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tls") == 0 && i + 1 < argc) {
            std::string k = argv[++i];
            // An unknown kind falls back to None, so the server then speaks plain HTTP.
            tls = k == "good" ? TlsCert::Good : k == "selfsigned" ? TlsCert::SelfSigned
                : k == "wrongname" ? TlsCert::WrongName : k == "expired" ? TlsCert::Expired : TlsCert::None;
        } else if (std::strcmp(argv[i], "--proxy") == 0) {
            proxy = true;
        }
    }
    TestServer server(tls);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--route") == 0 && i + 3 < argc) {
            ScriptedResponse r;
            r.status = std::atoi(argv[i + 2]);
            r.body = argv[i + 3];
            server.SetRoute(argv[i + 1], r);
            // Skips the operands: with --route at index 1, they are 2 to 4 and the loop goes on at
            // 5.
            i += 3;
        } else if (std::strcmp(argv[i], "--stall") == 0 && i + 1 < argc) {
            ScriptedResponse r;
            r.stallBeforeReply = true;
            server.SetRoute(argv[++i], r);
        } else if (std::strcmp(argv[i], "--reset") == 0 && i + 2 < argc) {
            ScriptedResponse r;
            // Filler long enough that a count such as 100 falls inside the body.
            r.body = std::string(4096, 'x');
            r.resetAfterBodyBytes = std::atoi(argv[i + 2]);
            server.SetRoute(argv[i + 1], r);
            i += 2;
        }
    }
    if (!server.Start()) {
        std::fprintf(stderr, "cannot start the server\n");
        return 1;
    }
    TestProxy forward;
    if (proxy && !forward.Start()) {
        std::fprintf(stderr, "cannot start the proxy\n");
        return 1;
    }
    std::printf("url=%s\n", server.BaseUrl().c_str());
    if (tls != TlsCert::None) std::printf("ca=%s\n", SharedTestPki().CaFile().c_str());
    if (proxy) std::printf("proxy=%s\n", forward.Address().c_str());
    // Piped output is buffered in full, so without the flush a script would wait for the address.
    std::fflush(stdout);
    std::string line;
    // Input is discarded; the loop only holds the program open until end of file.
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
