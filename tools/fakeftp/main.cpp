// tamsel-fake-ftp: the scripted FTP server as a program, for manual runs of the FTP test.
// Options: --address A (127.0.0.1), --port N (0), --multi-line, --split, --merged, --user-logs-in,
// --pasv=malformed|foreign, --slow-data-ms N, --no-221, --hold-after-quit, --file NAME:SIZE.
// Prints "port=<n>", then serves until stdin closes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "fakeftp/fake_ftp_server.h"

int main(int argc, char** argv) {
    QVTest::FakeFtpScript script;
    std::string address = "127.0.0.1";
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasNext = i + 1 < argc;
        if (a == "--address" && hasNext) {
            address = argv[++i];
        } else if (a == "--port" && hasNext) {
            port = std::atoi(argv[++i]);
        } else if (a == "--multi-line") {
            script.multiLine = true;
        } else if (a == "--split") {
            script.splitReplies = true;
        } else if (a == "--merged") {
            script.mergedReplies = true;
        } else if (a == "--user-logs-in") {
            script.userLogsIn = true;
        } else if (a == "--pasv=malformed") {
            script.pasv = QVTest::FakeFtpScript::Pasv::Malformed;
        } else if (a == "--pasv=foreign") {
            script.pasv = QVTest::FakeFtpScript::Pasv::Foreign;
        } else if (a == "--slow-data-ms" && hasNext) {
            script.slowDataMs = std::atoi(argv[++i]);
        } else if (a == "--no-221") {
            script.no221 = true;
        } else if (a == "--hold-after-quit") {
            script.closeAfterQuit = false;
        } else if (a == "--file" && hasNext) {
            std::string spec = argv[++i];
            size_t colon = spec.rfind(':');
            if (colon == std::string::npos) {
                std::fprintf(stderr, "--file wants NAME:SIZE\n");
                return 2;
            }
            script.files[spec.substr(0, colon)] = std::atoi(spec.c_str() + colon + 1);
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    QVTest::FakeFtpServer server(script);
    if (!server.Start(address, port)) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", address.c_str(), port);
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
