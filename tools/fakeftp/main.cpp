// tamsel-fake-ftp: the scripted FTP server as a program, for manual runs of the FTP test.
// Options: --address A (127.0.0.1), --port N (0), --multi-line, --split, --merged, --user-logs-in,
// --pasv=malformed|foreign, --slow-data-ms N, --no-221, --hold-after-quit, --file NAME:SIZE.
// Prints "port=<n>", then serves until stdin closes.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fakecli/fake_program_options.h"
#include "fakeftp/fake_ftp_server.h"

int main(int argc, char** argv) {
    using Pasv = QVTest::FakeFtpScript::Pasv;
    QVTest::FakeFtpScript script;
    std::string address = "127.0.0.1";
    int port = 0;
    QVTest::FakeProgramOptions options("tamsel-fake-ftp");
    options.Text("--address", &address);
    options.Int("--port", &port);
    options.Int("--slow-data-ms", &script.slowDataMs);
    options.Flag("--multi-line", [&] { script.multiLine = true; });
    options.Flag("--split", [&] { script.splitReplies = true; });
    options.Flag("--merged", [&] { script.mergedReplies = true; });
    options.Flag("--user-logs-in", [&] { script.userLogsIn = true; });
    options.Flag("--pasv=malformed", [&] { script.pasv = Pasv::Malformed; });
    options.Flag("--pasv=foreign", [&] { script.pasv = Pasv::Foreign; });
    options.Flag("--no-221", [&] { script.no221 = true; });
    options.Flag("--hold-after-quit", [&] { script.closeAfterQuit = false; });
    options.Value("--file", [&](const std::string& spec) {  // NAME:SIZE
        size_t colon = spec.rfind(':');
        if (colon == std::string::npos || colon == 0) return false;
        script.files[spec.substr(0, colon)] = std::atoi(spec.c_str() + colon + 1);
        return true;
    });
    if (int bad = options.Parse(argc, argv)) return bad;
    QVTest::FakeFtpServer server(script);
    if (!server.Start(address, port)) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", address.c_str(), port);
        return 1;
    }
    std::printf("port=%d\n", server.Port());
    std::fflush(stdout);
    QVTest::WaitUntilStdinCloses();
    server.Stop();
    return 0;
}
