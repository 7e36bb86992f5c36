// tamsel-portal: the fake captive portal as a program, for manual runs and the driver.
//   tamsel-portal [--https] [--captcha ANSWER] [--user NAME --password TEXT] [--hops N]
// Prints "url=<base url>" (and "ca=<file>" with --https) and serves until stdin closes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "portal/fake_portal.h"

int main(int argc, char** argv)
{
    using namespace QVTest;
    bool https = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--https") == 0) {
            https = true;
        }
    }
    FakePortal portal(https ? TlsCert::Good : TlsCert::None);
    std::string user = FakePortal::kDefaultUser;
    std::string password = FakePortal::kDefaultPassword;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--captcha") == 0 && i + 1 < argc) {
            portal.SetCaptcha(true, argv[++i]);
        } else if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc) {
            user = argv[++i];
        } else if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc) {
            password = argv[++i];
        } else if (std::strcmp(argv[i], "--hops") == 0 && i + 1 < argc) {
            portal.SetRedirectChain(std::atoi(argv[++i]));
        }
    }
    portal.SetCredentials(user, password);
    if (!portal.Start()) {
        std::fprintf(stderr, "cannot start the portal\n");
        return 1;
    }
    std::printf("url=%s\n", portal.BaseUrl().c_str());
    if (https) {
        std::printf("ca=%s\n", SharedTestPki().CaFile().c_str());
    }
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    portal.Stop();
    return 0;
}
