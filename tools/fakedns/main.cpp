// tamsel-fake-dns: the scripted name server as a program, for manual runs of the DNS test.
// Options: --address A (127.0.0.1), --port N (0), --delay-ms N, --aliases N, and one answer kind:
// --silence, --wrong-id, --alias-chain, --far-pointers, --pointer-loop, --truncated-record,
// --truncated-flag. Prints "port=<n>", then serves until stdin closes.

#include <cstdio>
#include <string>

#include "fakecli/fake_program_options.h"
#include "fakedns/fake_dns_server.h"

int main(int argc, char** argv) {
    using Answer = QVTest::FakeDnsScript::Answer;
    QVTest::FakeDnsScript script;
    std::string address = "127.0.0.1";
    int port = 0;
    QVTest::FakeProgramOptions options("tamsel-fake-dns");
    options.Text("--address", &address);
    options.Int("--port", &port);
    options.Int("--delay-ms", &script.delayMs);
    options.Int("--aliases", &script.aliases);
    const std::pair<const char*, Answer> kinds[] = {
        {"--silence", Answer::Silence},          {"--wrong-id", Answer::WrongIdentifier},
        {"--alias-chain", Answer::AliasChain},   {"--far-pointers", Answer::FarPointers},
        {"--pointer-loop", Answer::PointerLoop}, {"--truncated-record", Answer::TruncatedRecord},
        {"--truncated-flag", Answer::TruncatedFlag}};
    for (const auto& [name, answer] : kinds) options.Flag(name, [&script, answer = answer] { script.answer = answer; });
    if (int bad = options.Parse(argc, argv)) return bad;
    QVTest::FakeDnsServer server(script);
    if (!server.Start(address, port)) {
        std::fprintf(stderr, "cannot bind %s:%d\n", address.c_str(), port);
        return 1;
    }
    std::printf("port=%d\n", server.Port());
    std::fflush(stdout);
    QVTest::WaitUntilStdinCloses();
    server.Stop();
    return 0;
}
