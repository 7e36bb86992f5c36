// tamsel-fake-plc: the scripted packet-loss stream server on its own. Prints "ready <port>"
// once it listens and serves until SIGTERM or SIGINT.
//
// Usage: tamsel-fake-plc [--address A] [--port N] [--drop LIST] [--duplicate LIST]
//        [--swap LIST] [--delay SEQ:MS]... [--offset-ms N] [--foreign-stream LIST]
//        [--short LIST] [--silent find|start] [--other-sender] [--past N]
// LIST is "3,4,9": sequence numbers treated so in every stream.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "fakecli/fake_program_options.h"
#include "fakeplc/fake_plc_server.h"

namespace {

volatile sig_atomic_t gFakePlcStop = 0;

void OnFakePlcSignal(int) { gFakePlcStop = 1; }

}  // namespace

int main(int argc, char** argv) {
    QVTest::FakePlcScript script;
    std::string address = "0.0.0.0";
    int port = 20020;
    QVTest::FakeProgramOptions options("tamsel-fake-plc");
    options.Text("--address", &address);
    options.Int("--port", &port);
    options.Int("--offset-ms", &script.offsetMs);
    options.Flag("--other-sender", [&] { script.otherSender = true; });
    const std::pair<const char*, std::set<uint32_t>*> lists[] = {{"--drop", &script.drop},
                                                                 {"--duplicate", &script.duplicate},
                                                                 {"--swap", &script.swapWithNext},
                                                                 {"--foreign-stream", &script.foreignStream},
                                                                 {"--short", &script.shortPacket}};
    for (const auto& [name, list] : lists) {
        options.Value(name, [list = list](const std::string& value) { return QVTest::ParseFakePlcList(value, list); });
    }
    options.Value("--past", [&](const std::string& value) {
        script.packetsPastInterval = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 10));
        return true;
    });
    options.Value("--delay", [&](const std::string& value) {  // SEQ:MS
        unsigned sequence = 0;
        int ms = 0;
        if (sscanf(value.c_str(), "%u:%d", &sequence, &ms) != 2) return false;
        script.delayMs[sequence] = ms;
        return true;
    });
    options.Value("--silent", [&](const std::string& value) {  // find|start
        script.silentFind = value == "find";
        script.silentStart = value == "start";
        return script.silentFind || script.silentStart;
    });
    if (int bad = options.Parse(argc, argv)) return bad;
    struct sigaction action{};
    action.sa_handler = OnFakePlcSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    QVTest::FakePlcServer server(script);
    if (!server.Start(address, port)) {
        fprintf(stderr, "tamsel-fake-plc: cannot listen on %s:%d\n", address.c_str(), port);
        return 2;
    }
    printf("ready %d\n", server.Port());
    fflush(stdout);
    while (!gFakePlcStop) usleep(20000);
    server.Stop();
    return 0;
}
