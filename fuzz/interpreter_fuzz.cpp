// Feeds arbitrary text to the interpreter as a network script and runs its Login function
// beside a small default script. The run must end (the time limit holds every loop) and never
// crash, whatever the text: malformed XML, endless loops, recursion, deep nesting.
//
// The text may hold HGET and HPOST with any address. None of them may leave the machine or ask
// a name server: every request goes through a proxy on a loopback port that refuses connections
// (a socket bound and never listening), so each one fails at once and the run goes on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/clock.h"
#include "foundation/qv_string.h"
#include "interpreter/vudoda_interpreter.h"

namespace {

// Engine time runs 1000 times faster than real time, so the 1 s limit passes in about 2 ms.
class FastClock final : public QV::Clock {
public:
    int64_t NowSteadyMs() override { return Real() * 1000; }
    int64_t NowWallMs() override { return 1700000000000 + Real() * 1000; }
    void SleepMs(int64_t ms) override
    {
        if (ms > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(ms));
        }
    }

private:
    static int64_t Real()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

class Host final : public QV::VUdOdaInterpreterCallback {
public:
    explicit Host(const QV::QvString& script) : script_(script) {}
    QVRESULT OnAsk(int, const QV::QvString&, int, QV::QvString& answer, void*) override
    {
        answer = "$_PASSWORD";
        return 0;
    }
    QVRESULT OnTell(int, const QV::QvString&, int, QV::QvString& answer, void*) override
    {
        answer = "42";
        return 0;
    }
    QVRESULT OnStatus(int, const QV::QvString&, void*) override { return 0; }
    QVRESULT OnResolveScript(const QV::QvString& name, QV::QvString& text, void*) override
    {
        // Scripts named "Lib" are the input again, so a CALL can load more of it.
        if (name == "Lib") {
            text = script_;
        }
        return 0;
    }
    QVRESULT OnGetCredentials(QV::SecurityToken& credential, void*) override
    {
        if (credential.name == "none") {
            return 0x80000001u;
        }
        credential.user = "user";
        credential.password = "secret";
        return 0;
    }

private:
    QV::QvString script_;
};

const char kDefault[] =
    "<script name=\"_Default\">"
    "<FUNCTION name=\"Login\"><VAR var=\"d\" val=\"1\"/></FUNCTION>"
    "<FUNCTION name=\"Loop\"><CALL to=\"Loop\"/></FUNCTION>"
    "</script>";

// Points libcurl's proxy variables at a loopback port nobody listens on, for the whole process.
void ConfineHttpToARefusingProxy()
{
    int const fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "interpreter_fuzz: no loopback port for the proxy\n");
        std::abort();
    }
    // The socket stays open (bound, not listening) so that no other program takes the port.
    std::string const proxy = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        setenv(name, proxy.c_str(), 1);
    }
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ConfineHttpToARefusingProxy();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FastClock clock;
    QV::SetCurrentClock(&clock);
    QV::QvString script;
    script.SetString(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    QV::VUdOdaInterpreter interpreter;
    interpreter.SetTimeout(1);
    Host host(script);
    int exitCode = 0;
    int securityError = 0;
    interpreter.Execute("Login", script, kDefault, exitCode, securityError, &host, &host, false);
    return 0;
}
