// skylet: the command-line driver of the engine. See `skylet --help`.

#include <cstdio>
#include <string>
#include <vector>

#include "skylet/console.h"
#include "skylet/credentials_source.h"
#include "datafolder/data_folder.h"
#include "skylet/session.h"
#include "skylet/skylet_options.h"

// Parses the command line, prepares the data folder, starts a session on it and runs the one
// command chosen, whose result becomes the exit code. Usage errors and help end the program before
// the data folder is touched, and a folder that cannot be prepared ends it before the session is
// built. Once the session has started, Stop follows the command whether it succeeded or not.
int main(int argc, char** argv) {
    using namespace Skylet;
    std::vector<std::string> args(argv + 1, argv + argc);
    ParseResult parsed = ParseCommandLine(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "skylet: %s\nTry 'skylet --help'.\n", parsed.error.c_str());
        return kExitUsage;
    }
    Options const& options = parsed.options;
    if (options.command == Command::Help) {
        std::fputs(HelpText().c_str(), stdout);
        return kExitOk;
    }

    std::string const dir = options.dataDir.empty() ? DefaultDataDir() : options.dataDir;
    DataFolderResult folder = PrepareDataFolder(dir, options.stockDir);
    if (!folder.ok) {
        std::fprintf(stderr, "skylet: %s\n", folder.error.c_str());
        return kExitEngine;
    }

    // The session is declared last of the three, so it is destroyed before the credentials and
    // console it was given.
    Console console;
    CredentialsSource credentials(options.credentialsFile, &console);
    Session session(options, console, credentials, stdout);
    for (std::string const& name : folder.copied) session.Say("Copied the stock file %s into the data folder.", name.c_str());
    ExitCode code = session.Start(folder.path);
    if (code != kExitOk) return code;
    switch (options.command) {
        case Command::Networks: code = session.Networks(); break;
        case Command::Connect: code = session.Connect(); break;
        case Command::Status: code = session.Status(); break;
        case Command::Disconnect: code = session.Disconnect(); break;
        case Command::Update: code = session.Update(); break;
        case Command::Nearby: code = session.Nearby(options.latitude, options.longitude, options.count); break;
        case Command::Visit: code = session.Visit(); break;
        case Command::None:
        // Neither value runs anything here: Help has already returned above, and code keeps the
        // kExitOk that Start gave.
        case Command::Help: break;
    }
    session.Stop();
    return code;
}
