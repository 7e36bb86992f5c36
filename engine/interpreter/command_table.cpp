// The command vocabulary of the script language: 87 keywords, each bound to one handler.
// Keywords are case-sensitive; CASE is read only by SWITCH and is no command of its own.

#include <string_view>
#include <unordered_map>

#include "interpreter/vudoda_interpreter.h"

namespace QV {

namespace {

using Handler = VUdOdaInterpreter::CommandHandler;
using I = VUdOdaInterpreter;

// One row of the vocabulary. `keyword` points to a string literal, which lives as long as the
// program, so the lookup table can refer to it without copying. `handler` is a member pointer and
// needs an interpreter object to be called on.
struct Command {
    const char* keyword;
    Handler handler;
};

// The binding is made here alone, not by matching names: CONNSTATUS runs CmdWifiConnStatus. Row
// order does not affect lookup, but each keyword must appear once. A new command needs a row here
// and a higher number in the assertion below.
const Command kCommands[] = {
    // Variables and environment
    {"VAR", &I::CmdVar}, {"ISVAR", &I::CmdIsVar}, {"SET", &I::CmdSet}, {"SETENV", &I::CmdSetEnv},
    {"ISENV", &I::CmdIsEnv}, {"DROP", &I::CmdDrop}, {"DROPENV", &I::CmdDropEnv}, {"GETENV", &I::CmdGetEnv},
    // Control flow
    {"IF", &I::CmdIf}, {"ELSE", &I::CmdElse}, {"EXITIF", &I::CmdExitIf}, {"SWITCH", &I::CmdSwitch},
    {"EXITSWITCH", &I::CmdExitSwitch}, {"FOR", &I::CmdFor}, {"FORNEXT", &I::CmdForNext},
    {"EXITFOR", &I::CmdExitFor}, {"WHILE", &I::CmdWhile}, {"EXITWHILE", &I::CmdExitWhile},
    // Strings
    {"STRLEN", &I::CmdStrLen}, {"STRSTR", &I::CmdStrStr}, {"STRARGCNT", &I::CmdStrArgCnt},
    {"STRARGGET", &I::CmdStrArgGet}, {"STRTOK", &I::CmdStrTok}, {"STRCAT", &I::CmdStrCat},
    {"STRSUB", &I::CmdStrSub}, {"STRSUBST", &I::CmdStrSubSt}, {"URLENC", &I::CmdUrlEnc},
    {"URLDEC", &I::CmdUrlDec}, {"TRIM", &I::CmdTrim}, {"UC", &I::CmdUC}, {"LC", &I::CmdLC},
    {"B64ENC", &I::CmdB64Enc}, {"B64DEC", &I::CmdB64Dec},
    // Arithmetic
    {"ADD", &I::CmdAdd}, {"SUBTRACT", &I::CmdSubtract}, {"MULTIPLY", &I::CmdMultipy}, {"DIV", &I::CmdDiv},
    {"MOD", &I::CmdMod}, {"RANDOM", &I::CmdRandom},
    // Call, exit and host interaction
    {"CALL", &I::CmdCall}, {"JUMP", &I::CmdJump}, {"RETURN", &I::CmdReturn}, {"EXIT", &I::CmdExit},
    {"SLEEP", &I::CmdSleep}, {"GET_SECONDS", &I::CmdGetSeconds}, {"STATUS", &I::CmdStatus},
    {"ASK", &I::CmdAsk}, {"TELL", &I::CmdTell}, {"ISTOKEN", &I::CmdIsToken}, {"GETTOKEN", &I::CmdGetToken},
    // Capabilities
    {"GETCAP", &I::CmdGetCaps},
    // HTTP requests
    {"HGET", &I::CmdHttpGet}, {"HPOST", &I::CmdHttpPost}, {"HHEADER", &I::CmdHttpHeader},
    // Document, form and post variables
    {"HDOCSIZE", &I::CmdHttpDocSize}, {"HDOC", &I::CmdHttpDoc}, {"HCNTELAT", &I::CmdHttpCntElat},
    {"HGETEL", &I::CmdHttpGetEl}, {"HGETATTR", &I::CmdHttpGetAttr}, {"HISFORM", &I::CmdHttpIsForm},
    {"HSETFORM", &I::CmdHttpSetForm}, {"HGETFORM", &I::CmdHttpGetForm}, {"HDROPFORM", &I::CmdHttpDropForm},
    {"HISPOST", &I::CmdHttpIsPost}, {"HSETPOST", &I::CmdHttpSetPost}, {"HGETPOST", &I::CmdHttpGetPost},
    {"HDROPPOST", &I::CmdHttpDropPost}, {"HGETPOSTURL", &I::CmdHttpGetPostURL},
    {"HGETPOSTVARSSTR", &I::CmdHttpGetPostVarsStr}, {"HSETPOSTVARSFROMSTR", &I::CmdHttpSetPostVarsFromStr},
    // HTTP requests
    {"HSETHEADER", &I::CmdHttpSetHeader},
    // Wi-Fi
    {"WIFIGETSSID", &I::CmdWifiGetSSID}, {"WIFIGETBSSID", &I::CmdWifiGetBSSID},
    {"CONNSTATUS", &I::CmdWifiConnStatus}, {"WIFIASSOCIATE", &I::CmdWifiAssociate},
    {"WIFIDISASSOCIATE", &I::CmdWifiDisassociate},
    // IP
    {"IPSET", &I::CmdIpSet}, {"IPGETADDR", &I::CmdIpGetAddr}, {"IPGETGW", &I::CmdIpGetGateway},
    {"IPGETMASK", &I::CmdIpGetMask}, {"IPGETDHCP", &I::CmdIpGetDhcp}, {"IPGETTYPE", &I::CmdIpGetType},
    {"IPGETDNS", &I::CmdIpGetDns}, {"IPDNS", &I::CmdIpDns}, {"IPPING", &I::CmdIpPing},
    {"IPDROP", &I::CmdIpDrop},
    // Printing
    {"PRINT", &I::CmdPrint},
};

constexpr int kCommandCount = static_cast<int>(sizeof(kCommands) / sizeof(kCommands[0]));
// Stops the build when a row is added or removed without this number being changed too. It counts
// rows, so it does not notice a repeated keyword.
static_assert(kCommandCount == 87);

// Built once, on first use (thread-safe static initialisation); read-only afterwards.
const std::unordered_map<std::string_view, Handler>& Table()
{
    static const std::unordered_map<std::string_view, Handler> table = [] {
        std::unordered_map<std::string_view, Handler> t;
        for (const Command& c : kCommands) {
            // emplace keeps the first entry for a key, so a repeated keyword would be dropped
            // silently and its second handler never found. The key is a view of the literal, not a
            // copy.
            t.emplace(c.keyword, c.handler);
        }
        return t;
    }();
    return table;
}

}  // namespace

// Returns a null handler for a word outside the vocabulary, including an empty one, so the caller
// must test the result before calling through it.
VUdOdaInterpreter::CommandHandler VUdOdaInterpreter::FindCommand(const QvString& keyword)
{
    const auto& table = Table();
    // The view borrows the keyword's characters only for the duration of the search, so no
    // temporary string is built. The length is passed explicitly, and the whole keyword has to
    // match.
    const auto it = table.find(std::string_view(static_cast<const char*>(keyword), keyword.GetLength()));
    return it == table.end() ? nullptr : it->second;
}

// Counts entries of the lookup table, not rows of the array; the two agree as long as no keyword
// is repeated. Calling this first also builds the table.
int VUdOdaInterpreter::CommandCount()
{
    return static_cast<int>(Table().size());
}

}  // namespace QV
