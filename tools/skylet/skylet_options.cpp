/*
 * Turns the argument list into an Options record and supplies the help text and the default data
 * folder. Parsing goes in two passes: the first walks the arguments, stores each option at once
 * and sets the other words aside, and the second reads those words as one command and its own
 * arguments, so options may stand before or after the command. The first fault ends the parse with
 * a message in ParseResult::error; an empty error means the options can be used. Nothing here
 * touches the disk or the engine, and numbers are range-checked before they are stored.
 */
#include "skylet/skylet_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "applayer/tal_api.h"

namespace Skylet {

namespace {

// Accepts a decimal number only when the whole text is used up and it lies in low..high, both
// included; `out` keeps its old value on failure, so a default survives. The empty text needs its
// own test, because strtol would stop at once on the terminating zero and pass it off as 0. errno
// is cleared first since strtol sets it on overflow but does not reset it on success. "12x" fails
// at the "x".
bool ParseInt(std::string const& text, int low, int high, int& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long const v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

bool ParseDouble(std::string const& text, double low, double high, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double const v = std::strtod(text.c_str(), &end);
    // strtod also reads "nan" and "inf". A NaN compares false with both limits, so without
    // isfinite it would pass the range test and be stored as a coordinate.
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
    out = v;
    return true;
}

struct CommandName {
    char const* name;
    Command command;
};
// Two names may lead to one command, as "disconnect" and "logout" do. Command::None must stay out
// of the table: ParseCommandLine takes it after the search as the sign that no name matched.
CommandName const kCommands[] = {
    {"networks", Command::Networks}, {"connect", Command::Connect},       {"status", Command::Status},
    {"disconnect", Command::Disconnect}, {"logout", Command::Disconnect}, {"update", Command::Update},
    {"nearby", Command::Nearby},     {"visit", Command::Visit},           {"help", Command::Help},
};

}  // namespace

// A relative or empty XDG_DATA_HOME is ignored in favour of HOME, and without a HOME the path
// starts at the current directory. The result has no trailing slash, while Session::Start wants
// its path to end in "/", so the slash has to be added in between.
std::string DefaultDataDir() {
    char const* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/tamsel-skylet";
    char const* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.local/share/tamsel-skylet";
}

ParseResult ParseCommandLine(std::vector<std::string> const& args) {
    ParseResult r;
    Options& o = r.options;
    std::vector<std::string> positional;
    // Returns a copy of the result with the options read so far still in it, so a caller must look
    // at `error` before it uses them.
    auto fail = [&](std::string text) {
        r.error = std::move(text);
        return r;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasInlineValue = false;
        // Only long options are split, and at the first "=", so "--data=/a=b" gives the value
        // "/a=b". From here on `arg` holds the bare name, which is also what the error messages
        // quote.
        if (arg.rfind("--", 0) == 0) {
            size_t const eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                hasInlineValue = true;
            }
        }
        // Takes the inline value if there is one, else the next argument whatever it looks like.
        // Advancing `i` here keeps the main loop from reading the value again as an option or a
        // command.
        auto take = [&](std::string& out) {
            if (hasInlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        // Help wins over whatever follows: the rest of the line is not checked, so "--help bogus"
        // still succeeds. A fault before it has already been reported.
        if (arg == "-h" || arg == "--help") {
            o.command = Command::Help;
            return r;
        } else if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--trace") {
            o.trace = true;
        } else if (arg == "--data" || arg == "--stock" || arg == "--world" || arg == "--wifi" ||
                   arg == "--credentials" || arg == "--timeout") {
            std::string v;
            // An empty value, as in "--data=", is refused like a missing one, because an empty
            // string in Options means that the default applies.
            if (!take(v) || v.empty()) return fail("option " + arg + " needs a value");
            if (arg == "--data") o.dataDir = v;
            if (arg == "--stock") o.stockDir = v;
            if (arg == "--world") o.worldFile = v;
            if (arg == "--credentials") o.credentialsFile = v;
            if (arg == "--wifi") {
                // The long spellings are folded into the short ones, so that later code has just
                // "sim", "nm" and "auto" to tell apart.
                if (v == "simulated") v = "sim";
                if (v == "networkmanager") v = "nm";
                if (v != "sim" && v != "nm" && v != "auto") {
                    return fail("unknown Wi-Fi backend \"" + v + "\" (available: sim, nm, auto)");
                }
                o.wifiBackend = v;
            }
            if (arg == "--timeout" && !ParseInt(v, 1, 86400, o.timeoutSeconds)) {
                return fail("--timeout needs a number of seconds from 1 to 86400");
            }
        } else if (arg == "--password" || arg == "--user") {
            return fail("credentials are never taken from the command line: use --credentials FILE or the prompt");
        } else if (arg == "--operator") {
            // The bits are added, not assigned, so "--operator --free" together allow all four
            // kinds. With neither option the mask stays 0, which stands for every kind.
            o.connectTypes |= TalNetworkTamsel | TalNetworkTamselProbe;
        } else if (arg == "--free") {
            o.connectTypes |= TalNetworkFree | TalNetworkUnknown;
        } else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
            return fail("unknown option " + arg);
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.empty()) {
        if (o.command == Command::None) return fail("no command given");
        return r;
    }
    for (auto const& c : kCommands) {
        if (positional[0] == c.name) o.command = c.command;
    }
    if (o.command == Command::None) return fail("unknown command \"" + positional[0] + "\"");
    // Cannot wrap round, as the empty list was dealt with above. "nearby 48.1 11.6" gives 2 and
    // leaves the count at its default; a third argument gives 3 and replaces it.
    size_t const extra = positional.size() - 1;
    if (o.command == Command::Nearby) {
        if (extra < 2 || extra > 3) return fail("nearby needs LATITUDE LONGITUDE [COUNT]");
        if (!ParseDouble(positional[1], -90, 90, o.latitude)) return fail("latitude must be a number from -90 to 90");
        if (!ParseDouble(positional[2], -180, 180, o.longitude)) {
            return fail("longitude must be a number from -180 to 180");
        }
        if (extra == 3 && !ParseInt(positional[3], 1, 100, o.count)) return fail("count must be from 1 to 100");
    } else if (extra != 0) {
        return fail("the command " + positional[0] + " takes no arguments");
    }
    return r;
}

// The defaults and exit codes named in this text are typed by hand, so a changed default in
// Options, a new command in kCommands or a new exit code has to be carried over here too.
std::string HelpText() {
    return R"(usage: skylet [options] COMMAND

Drives the Tamsel Skylet engine from the command line.

Commands:
  networks              directory networks with their rank, then the visible networks in the
                        order the directory ranks them
  connect               connect to the best network and log in (progress is printed)
  status                network status and support information
  disconnect, logout    log out of the hotspot and leave the network
  update                update the hotspot directory and upload pending reports
  nearby LAT LON [N]    the N (default 5) hotspots nearest to a place
  visit                 a whole visit: networks, connect, status, update, logout
  help                  this text

Options:
  --data DIR            data folder (default: $XDG_DATA_HOME/tamsel-skylet or
                        ~/.local/share/tamsel-skylet); created when missing
  --stock DIR           folder of stock files (def.xml, caps.xml, talconfig.xml, config.xml,
                        exclusion.txt) copied into the data folder when missing there
  --wifi BACKEND        Wi-Fi backend: sim (a simulated Wi-Fi world; the default), nm (the
                        system's NetworkManager), or auto (NetworkManager when it runs, else
                        the simulated world)
  --world FILE          the simulated world to play (default: the built-in one)
  --credentials FILE    read the user name (first line) and password (second line) from FILE,
                        which must not be readable by others; without it the password is
                        asked on the terminal without echo
  --operator, --free    connect only to operator networks / free networks (default: any)
  --timeout SECONDS     how long to wait for each operation (default 120)
  --trace               write the engine's trace log (tamsellog.txt in the data folder;
                        passwords are masked)
  -q, --quiet           print results only, no progress lines
  -h, --help            this text

Operator messages and captchas are shown when they arrive and answered on standard input.

Exit codes:
  0 success             1 failed                  2 bad command line
  3 engine not started  4 no usable network       5 login rejected (the account)
  6 no credentials      7 timed out               8 engine busy
  9 answer needed       10 cancelled              11 operator service unavailable
  12 hotspot portal or gateway failed (an error, no answer, a page not understood)
)";
}

}  // namespace Skylet
