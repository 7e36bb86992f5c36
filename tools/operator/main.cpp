// tamsel-operator: the fake operator services as a program, for manual runs and the driver.
//   tamsel-operator [--https] [--portal]
// Prints "url=<base url>" (and "portal=<url>" with --portal, "ca=<file>" with --https), then
// reads control commands from stdin, one per line, and prints each answer followed by a line
// "." (the same commands are accepted as the body of POST /control). Ends when stdin closes.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "operator/fake_operator.h"

int main(int argc, char** argv)
{
    using namespace QVTest;
    bool https = false;
    bool portal = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--https") == 0) {
            https = true;
        } else if (std::strcmp(argv[i], "--portal") == 0) {
            portal = true;
        } else {
            std::fprintf(stderr, "usage: tamsel-operator [--https] [--portal]\n");
            return 2;
        }
    }
    FakeOperator server(https ? TlsCert::Good : TlsCert::None);
    if (!server.Start()) {
        std::fprintf(stderr, "cannot start the operator services\n");
        return 1;
    }
    std::printf("url=%s\n", server.BaseUrl().c_str());
    if (portal) {
        if (server.StartPortal()) {
            std::printf("portal=%s\n", server.PortalUrl().c_str());
        } else {
            std::fprintf(stderr, "the captive portal is not available\n");
        }
    }
    if (https) {
        std::printf("ca=%s\n", SharedTestPki().CaFile().c_str());
    }
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) {
            continue;
        }
        std::printf("%s\n.\n", server.Control(line).c_str());
        std::fflush(stdout);
    }
    server.Stop();
    return 0;
}
