// tamsel-agent-web: the test agent's web server and management pages as a program, for manual
// use and the tests. Options: --data DIR (the agent's data folder), --port N (0: a free port),
// --address A (the address to bind; 127.0.0.1 unless a specific one is given), --password-file FILE
// (the management password, the file's first line, stored hashed as the pages store it; a password
// is never taken from the command line, where every local user can read it), --controller HOST:PORT (the
// controller: the program then is its satellite: every second it runs the agent's tick without the
// tasks (the authorisation when due, the satellite check that opens or closes the test servers'
// listeners to match the mode, the file cache) and answers the satellite's requests with its own
// servers and relays), --agent NAME (with --controller: the whole agent runs instead, under that
// agent name, as the QoS client starts it: its tick with the tasks the controller hands out, so
// the pages show what those tests measured), --agent-password-file FILE (the agent's password
// at the controller, for --agent, read as the management password is). Prints "http://<address>:<port>/" once the server is
// active, then serves until SIGTERM or SIGINT.

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "testlib/agent_config.h"
#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/satellite_cache.h"
#include "testlib/satellite_check.h"
#include "testlib/satellite_requests.h"
#include "testlib/satellite_services.h"
#include "testlib/satellite_tickets.h"
#include "testlib/sha_digest.h"
#include "testlib/test_agent.h"
#include "testlib/web_pages.h"
#include "testlib/web_server.h"
#include "testlib/web_user_login.h"

using namespace Trevanta;

namespace {

struct Options {
    std::string data = ".";
    int port = 0;
    std::string address;
    std::string password;
    bool hasPassword = false;
    std::string controller;
    std::string agentName;
    std::string agentPassword;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: tamsel-agent-web [--data DIR] [--port N] [--address A] [--password-file FILE] "
                 "[--controller HOST:PORT [--agent NAME] [--agent-password-file FILE]]\n");
    return 2;
}

bool ParsePort(const char* text, int* port) {
    char* end = nullptr;
    long const value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > 65535) return false;
    *port = static_cast<int>(value);
    return true;
}

// The first line of a file that only its owner may read; false, with the reason printed, otherwise.
bool ReadPasswordFile(const char* path, std::string* password) {
    int const fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "tamsel-agent-web: cannot read the password file %s\n", path);
        if (fd >= 0) close(fd);
        return false;
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        std::fprintf(stderr, "tamsel-agent-web: the password file %s must not be open to others (chmod 600)\n", path);
        close(fd);
        return false;
    }
    char buffer[512];
    ssize_t const n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n < 0) return false;
    password->assign(buffer, static_cast<size_t>(n));
    size_t const end = password->find_first_of("\r\n");
    if (end != std::string::npos) password->resize(end);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        if (arg == "--data") {
            options.data = value;
        } else if (arg == "--port") {
            if (!ParsePort(value, &options.port)) return Usage();
        } else if (arg == "--address") {
            options.address = value;
        } else if (arg == "--password-file") {
            if (!ReadPasswordFile(value, &options.password)) return 2;
            options.hasPassword = true;
        } else if (arg == "--controller") {
            options.controller = value;
        } else if (arg == "--agent") {
            options.agentName = value;
        } else if (arg == "--agent-password-file") {
            if (!ReadPasswordFile(value, &options.agentPassword)) return 2;
        } else {
            return Usage();
        }
    }
    if (!options.agentName.empty() && options.controller.empty()) return Usage();

    // The signals are waited for below, not handled.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    OpenAuditLog(0);
    SetDataDirectory(options.data.c_str());
    AgentConfigRecord record = HBRAGetConfig();
    if (options.hasPassword) {
        char digest[41];
        ComputeTypedSha(digest, options.password.c_str());
        record.SetText(cfg::kMgmtPassword, cfg::kPasswordWidth, digest);
    }
    if (!options.controller.empty() && !HBRASetTargetServerDNSName(&record, options.controller.c_str())) {
        std::fprintf(stderr, "tamsel-agent-web: not a controller address: %s\n", options.controller.c_str());
        return 2;
    }
    if ((options.hasPassword || !options.controller.empty()) && !HBRAWriteCfg(record)) {
        std::fprintf(stderr, "tamsel-agent-web: cannot write the settings in %s\n", options.data.c_str());
        return 1;
    }
    if (!options.controller.empty()) SetStoredTargetServer();

    // With a controller the program is a satellite: its mode, listeners and cache follow the
    // authorisation, on the tick below.
    bool const satelliteOn = !options.controller.empty();
    WebPagesSatellite satellite;
    if (satelliteOn) {
        satellite = SatelliteWebPages();
        satellite.periodic = nullptr;
        SetSatelliteServices(SatelliteServerServices());
    }
    SetUserLoginHook([](const std::string&, uint32_t address, const std::string& key) { AddLoggedInUser(address, key); });
    InstallWebPages(satellite);
    WebServer* server = StartWebServer(options.port, options.address.c_str());
    if (!server || !WaitForWebServerActive(server, 30000)) {
        std::fprintf(stderr, "tamsel-agent-web: the web server did not start (%s)\n", WebServerState(server).c_str());
        StopWebServer(server);
        return 1;
    }
    in_addr bound{};
    std::string shown = "127.0.0.1";
    if (inet_pton(AF_INET, options.address.c_str(), &bound) == 1 && bound.s_addr != 0) shown = options.address;
    std::printf("http://%s:%d/\n", shown.c_str(), WebServerPort(server));
    std::fflush(stdout);

    // The whole agent, or its tick with the tasks left out (each check keeps its own interval).
    TestHandle agent = nullptr;
    if (!options.agentName.empty()) {
        std::string const local = shown;
        if (StartTestTaskManager(&agent, 0, local.c_str(), 0, options.controller.c_str(),
                                 options.agentPassword.c_str()) != 0 ||
            SetTestTaskManagerAgentName(agent, options.agentName.c_str()) != 0) {
            std::fprintf(stderr, "tamsel-agent-web: the agent did not start\n");
            StopWebServer(server);
            return 1;
        }
    }
    timespec const tick{kAgentTickMs / 1000, (kAgentTickMs % 1000) * 1000000L};
    for (;;) {
        if (satelliteOn && !agent) {
            CheckAuthorisation();
            CheckSatelliteServer();
            CheckVeloraCache();
        }
        if (sigtimedwait(&signals, nullptr, &tick) >= 0) break;
    }
    if (agent) {
        DoneFlag done;
        if (StopTestTaskManager(agent, &done) == 0) {
            for (int i = 0; i < 1200 && done->load() == 0; ++i) Suspend(100);
        }
    }
    StopWebServer(server);
    if (satelliteOn) StopSatelliteServer();
    DeleteVeloraCache(60000);
    WaitForLibraryThreads(60000);
    return 0;
}
