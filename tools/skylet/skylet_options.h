#pragma once
// The command line of skylet: options, one command and its arguments. Passwords are never taken
// from the command line; `--credentials FILE` names a file that holds them.

#include <string>
#include <vector>

namespace Skylet {

enum class Command { None, Help, Networks, Connect, Status, Disconnect, Update, Nearby, Visit };

struct Options {
    Command command = Command::None;
    std::string dataDir;          // empty: the per-user default folder
    std::string stockDir;         // files copied into the data folder when missing; empty: none
    std::string wifiBackend = "sim";  // "sim", "nm" or "auto"
    std::string worldFile;        // simulated world; empty: the built-in one
    std::string credentialsFile;  // empty: ask on the terminal
    int connectTypes = 0;         // TalNetworkType mask; 0: every kind
    int timeoutSeconds = 120;     // per operation
    bool quiet = false;
    bool trace = false;           // write the engine's trace log (tamsellog.txt in the data folder)
    // nearby
    double latitude = 0;
    double longitude = 0;
    int count = 5;
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line is good
};

ParseResult ParseCommandLine(std::vector<std::string> const& args);
std::string HelpText();
// The folder used when --data is not given: $XDG_DATA_HOME/tamsel-skylet, else
// $HOME/.local/share/tamsel-skylet.
std::string DefaultDataDir();

}  // namespace Skylet
