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
#include <string>

#include "fakeplc/fake_plc_server.h"

namespace {

volatile sig_atomic_t gFakePlcStop = 0;

void OnFakePlcSignal(int) { gFakePlcStop = 1; }

int Usage(const char* why) {
    fprintf(stderr, "tamsel-fake-plc: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QVTest::FakePlcScript script;
    std::string address = "0.0.0.0";
    int port = 20020;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto list = [&](std::set<uint32_t>* out) { return value != nullptr && QVTest::ParseFakePlcList(value, out); };
        bool ok = true;
        if (option == "--other-sender") {
            script.otherSender = true;
            continue;
        }
        if (value == nullptr) return Usage(("no value for " + option).c_str());
        if (option == "--address") {
            address = value;
        } else if (option == "--port") {
            port = atoi(value);
        } else if (option == "--drop") {
            ok = list(&script.drop);
        } else if (option == "--duplicate") {
            ok = list(&script.duplicate);
        } else if (option == "--swap") {
            ok = list(&script.swapWithNext);
        } else if (option == "--foreign-stream") {
            ok = list(&script.foreignStream);
        } else if (option == "--short") {
            ok = list(&script.shortPacket);
        } else if (option == "--offset-ms") {
            script.offsetMs = atoi(value);
        } else if (option == "--past") {
            script.packetsPastInterval = static_cast<uint32_t>(strtoul(value, nullptr, 10));
        } else if (option == "--delay") {
            unsigned sequence = 0;
            int ms = 0;
            ok = sscanf(value, "%u:%d", &sequence, &ms) == 2;
            script.delayMs[sequence] = ms;
        } else if (option == "--silent") {
            script.silentFind = strcmp(value, "find") == 0;
            script.silentStart = strcmp(value, "start") == 0;
            ok = script.silentFind || script.silentStart;
        } else {
            return Usage(("unknown option " + option).c_str());
        }
        if (!ok) return Usage(("bad value for " + option).c_str());
        ++i;
    }
    struct sigaction action{};
    action.sa_handler = OnFakePlcSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    QVTest::FakePlcServer server(script);
    if (!server.Start(address, port)) return Usage("cannot listen");
    printf("ready %d\n", server.Port());
    fflush(stdout);
    while (!gFakePlcStop) usleep(20000);
    server.Stop();
    return 0;
}
