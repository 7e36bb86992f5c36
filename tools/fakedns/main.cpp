// tamsel-fake-dns: the scripted name server as a program, for manual runs of the DNS test.
// Options: --address A (127.0.0.1), --port N (0), --delay-ms N, --aliases N, and one answer kind:
// --silence, --wrong-id, --alias-chain, --far-pointers, --pointer-loop, --truncated-record,
// --truncated-flag. Prints "port=<n>", then serves until stdin closes.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "fakedns/fake_dns_server.h"

int main(int argc, char** argv) {
    using Answer = QVTest::FakeDnsScript::Answer;
    QVTest::FakeDnsScript script;
    std::string address = "127.0.0.1";
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasNext = i + 1 < argc;
        if (a == "--address" && hasNext) {
            address = argv[++i];
        } else if (a == "--port" && hasNext) {
            port = std::atoi(argv[++i]);
        } else if (a == "--delay-ms" && hasNext) {
            script.delayMs = std::atoi(argv[++i]);
        } else if (a == "--aliases" && hasNext) {
            script.aliases = std::atoi(argv[++i]);
        } else if (a == "--silence") {
            script.answer = Answer::Silence;
        } else if (a == "--wrong-id") {
            script.answer = Answer::WrongIdentifier;
        } else if (a == "--alias-chain") {
            script.answer = Answer::AliasChain;
        } else if (a == "--far-pointers") {
            script.answer = Answer::FarPointers;
        } else if (a == "--pointer-loop") {
            script.answer = Answer::PointerLoop;
        } else if (a == "--truncated-record") {
            script.answer = Answer::TruncatedRecord;
        } else if (a == "--truncated-flag") {
            script.answer = Answer::TruncatedFlag;
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    QVTest::FakeDnsServer server(script);
    if (!server.Start(address, port)) {
        std::fprintf(stderr, "cannot bind %s:%d\n", address.c_str(), port);
        return 1;
    }
    std::printf("port=%d\n", server.Port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.Stop();
    return 0;
}
