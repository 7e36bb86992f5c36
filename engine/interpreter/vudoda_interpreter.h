#pragma once
// VUdOdaInterpreter: runs the XML login scripts of the hotspot directory.
//
// The engine core owns one interpreter for the life of the engine. For each connection step it
// hands the interpreter a script text, a default script text and a function name; Execute loads
// both texts into the function map, resolves the function (asking the host for further scripts
// when a CALL names one that is not loaded) and runs its body command by command. Every element of
// a function body is a command whose handler is found by name in the command table; blocks (IF,
// SWITCH, FOR, WHILE) are run by the control-flow handlers through ExecuteBlock.
//
// Threads: one run at a time, on the thread that calls Execute; host callbacks are called on that
// thread. Execute/Initialize while a run is in progress (from a callback or another thread) are
// refused with QV_INT_E_BUSY. Cancel and IsScriptRunning are safe from any thread. Everything else
// is for the running script's thread, or for the host between runs.
//
// Results: QVRESULT; codes with the top bit set are failures or control codes (qvresult.h,
// interpreter section).
//
// Values: script values are text. An attribute written as "$name" reads user variable `name`
// (empty when undefined); "$$..." stands for itself. Texts that reach the interpreter from outside
// the script (host answers, credentials, values the host sets with SetVar/SetEnvVar) are stored
// verbatim and never read as references.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/qv_map.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"
#include "interpreter/caps.h"
#include "interpreter/func_context.h"
#include "interpreter/interpreter_callback.h"
#include "interpreter/interpreter_configuration.h"
#include "interpreter/interpreter_ip.h"
#include "interpreter/interpreter_wifi_adapter.h"
#include "interpreter/post_variable.h"
#include "interpreter/print_output_file.h"
#include "interpreter/script_tokens.h"
#include "interpreter/script_http_session.h"
#include "interpreter/secret_masker.h"
#include "interpreter/security_token.h"

namespace QV {

class VUdOdaInterpreter {
public:
    using CommandHandler = ScriptCommandHandler;

    static constexpr unsigned int kDefaultTimeLimitSeconds = 120;
    // Functions nested through CALL and JUMP, the running function included.
    static constexpr int kMaxCallDepth = 64;
    // Blocks (function bodies included) nested in one run; deeper scripts fail with
    // QV_INT_E_PARSE instead of exhausting the stack.
    static constexpr int kMaxBlockDepth = 512;
    // Variable and environment names are valid up to this length.
    static constexpr unsigned int kMaxVarNameLength = 32;
    // Function texts whose tokens are kept from one run to the next, in bytes of text.
    static constexpr size_t kMaxCachedScriptBytes = 1024 * 1024;
    static constexpr size_t kMaxTextsSeen = 4096;
    // Memory of dropped token lists kept for the next run's new texts, in bytes.
    static constexpr size_t kMaxSpareTokenBytes = 4 * 1024 * 1024;

    VUdOdaInterpreter();
    ~VUdOdaInterpreter();
    VUdOdaInterpreter(const VUdOdaInterpreter&) = delete;
    VUdOdaInterpreter& operator=(const VUdOdaInterpreter&) = delete;

    // ---- Host interface ---------------------------------------------------------------------
    // Stores the data directory (ending with the path separator), loads "caps.xml" from it (a
    // missing file leaves no capabilities) and readies the adapters. QV_INT_E_BUSY during a run.
    QVRESULT Initialize(const QvString& dataPath);
    // The engine core's configuration, read before every script request; not owned, outlives the
    // interpreter; null reads as "cellular data off". Between runs only.
    void SetConfiguration(InterpreterConfiguration* configuration);
    // Script time limit in seconds; 0 means the default of 120. Returns 0.
    QVRESULT SetTimeout(unsigned int seconds);
    // Replaces the environment by a copy of `env` / copies it out (the caller's map is emptied).
    QVRESULT SetEnvironment(const QvStringMap& env);
    QVRESULT GetEnvironment(QvStringMap& env);
    // Function that receives the login report at the end of every run that reached its function.
    void SetLoginReporting(LoginReportFunction report, bool enabled, void* context);
    // Runs `function` of `scriptText`, with `defaultScriptText` loaded beside it. `exitCode` is the
    // script's _ERRCODE and `securityError` its _SECURITYERR at the end (0 when not numbers).
    // Result: QV_INT_FUNCTION_COMPLETE, QV_INT_E_CANCELLED, QV_INT_E_TIMEOUT, QV_INT_E_BUSY (nothing
    // touched), or another failure. `callback` may be null; `context` goes back to every callback.
    QVRESULT Execute(const QvString& function, const QvString& scriptText,
                     const QvString& defaultScriptText, int& exitCode, int& securityError,
                     VUdOdaInterpreterCallback* callback, void* context, bool fullCertCheck);
    // True while a run is in progress. Any thread.
    bool IsScriptRunning() const;
    // Asks the running script to stop: an HTTP transfer in flight is cut short, and the next
    // command (or loop pass, or a sleep in progress) ends the run with QV_INT_E_CANCELLED. Any
    // thread; returns 0.
    QVRESULT Cancel();
    // Cancels the transfer of the HTTP transport. Any thread.
    QVRESULT DoCancel();
    // A cancel flag of the host's that stops any run while it is set, as Cancel stops the running
    // one: a host whose operation spans several runs keeps its cancel across the gaps between
    // them, where Cancel would find no run and the next Execute would start afresh. Null (the
    // default) for none. Set between runs; the flag must outlive the interpreter's use of it.
    void SetHostCancelFlag(const std::atomic<bool>* flag) { hostCancel_ = flag; }

    // ---- Scripts and functions ----------------------------------------------------------------
    // Loads the functions of one script text; `name` receives the name of its "script" element
    // (unchanged when it has none). An empty text changes nothing.
    QVRESULT ProcessScript(const QvString& text, QvString& name);
    QVRESULT ExecuteFunction(const QvString& script, const QvString& function);
    QVRESULT ResolveFunction(const QvString& script, const QvString& function, QvString& key,
                             QvString& text);
    QVRESULT GetFunction(const QvString& script, const QvString& function, QvString& key,
                         QvString& text);
    static QvString FormatFunctionName(const QvString& function, const QvString& script);
    // Stores the text of function `key`, replacing any tokens read from an older text.
    void SetFunction(const QvString& key, const QvString& text);
    // The tokens of function `key` whose text is `text`, read on first use.
    std::shared_ptr<const ScriptTokens> FunctionTokens(const QvString& key, const QvString& text);
    // Runs the block that `start` opens, leaving the tokenizer on its end tag.
    // QV_INT_BLOCK_COMPLETE at the end tag, 0 at the end of text, or a command's failure/control code.
    QVRESULT ExecuteBlock(const ScriptToken& start, funcContext& context);
    // Cancel and time checks, then the command's handler.
    QVRESULT ProcessToken(const ScriptToken& token, funcContext& context);

    // ---- Variables ----------------------------------------------------------------------------
    // User variable ProcessVar(name) = value, stored verbatim. The form for every text that comes
    // from outside the script (host values, answers, credentials, page text, attributes, headers,
    // SSIDs) and for plain copies of script values: such a text is never resolved a second time,
    // so a hostile "$_PASSWORD" stays that text.
    QVRESULT SetVar(const QvString& name, const QvString& value);
    QVRESULT SetVar(const QvString& name, int value);
    // The form for a result a string command computed: when every value the command read came
    // from the script itself, the result is resolved once more (ProcessValue), so one that reads
    // "$name" stores that variable's value. A result built from any outside value (a host answer,
    // page text, a header, an SSID, or a copy of one) is stored verbatim, so no outside text can
    // turn itself into a reference to a secret. Returns the value stored.
    QvString SetComputedVar(const QvString& name, const QvString& value);
    // Copies user variable `name` (an absent name is added empty first). The int form gives 0 with
    // the number, or QV_E_FAIL with 0 when the text is not a number.
    QVRESULT GetVar(const QvString& name, QvString& value);
    QVRESULT GetVar(const QvString& name, int& value);
    // Environment variable `name` = value, stored verbatim.
    QVRESULT SetEnvVar(const QvString& name, const QvString& value);
    QVRESULT SetEnvVar(const QvString& name, int value);
    QVRESULT GetEnvVar(const QvString& name, QvString& value);
    QVRESULT GetEnvVar(const QvString& name, int& value);
    bool RemoveEnvVar(const QvString& name);
    bool EnvVarExists(const QvString& name);
    // False for ""; one leading "$" is dropped; never adds.
    bool VarExists(const QvString& name);
    static bool IsVar(const QvString& text);
    static QvString GetVarName(const QvString& text);
    static bool IsValidVarName(const QvString& name);
    static bool IsValidEnvVarName(const QvString& name);
    // "$name" (not "$$") -> value of user variable name, "" when absent (never adds); else text.
    // Reading a variable that holds an outside value marks the running command's result as
    // outside (see SetComputedVar).
    QvString ProcessValue(const QvString& text);
    // "$name" -> value of user variable name (added empty when absent); else text.
    QvString ProcessVar(const QvString& text);
    static unsigned int CountArgs(const QvString& separator, const QvString& text);

    void DumpVars();
    void DumpEnvVars();
    void DumpLoadedFunctionNames();

    // Texts of the message tables; "" for an unknown code.
    QvString GetErrMsg(QVRESULT code);
    QvString GetExitMsg(int code);
    QvString GetStatusMsg(int code);

    // Basic authentication for the HTTP commands: an empty `user` with a current credential named
    // "basic" that has a user name takes that credential's user name and password. The current
    // credential is the one GETTOKEN fetched in this run: a run never sends another run's secret.
    void GetAuthenticationTokens(QvString& user, QvString& passPhrase);

    // ---- Command handlers (one file per command family) ---------------------------------------
    // Variables and environment
    QVRESULT CmdVar(const ScriptToken& token, funcContext& context);
    QVRESULT CmdIsVar(const ScriptToken& token, funcContext& context);
    QVRESULT CmdSet(const ScriptToken& token, funcContext& context);
    QVRESULT CmdSetEnv(const ScriptToken& token, funcContext& context);
    QVRESULT CmdIsEnv(const ScriptToken& token, funcContext& context);
    QVRESULT CmdDrop(const ScriptToken& token, funcContext& context);
    QVRESULT CmdDropEnv(const ScriptToken& token, funcContext& context);
    QVRESULT CmdGetEnv(const ScriptToken& token, funcContext& context);
    // Control flow
    QVRESULT CmdIf(const ScriptToken& token, funcContext& context);
    QVRESULT CmdElse(const ScriptToken& token, funcContext& context);
    QVRESULT CmdExitIf(const ScriptToken& token, funcContext& context);
    QVRESULT CmdSwitch(const ScriptToken& token, funcContext& context);
    QVRESULT CmdExitSwitch(const ScriptToken& token, funcContext& context);
    QVRESULT CmdFor(const ScriptToken& token, funcContext& context);
    QVRESULT CmdForNext(const ScriptToken& token, funcContext& context);
    QVRESULT CmdExitFor(const ScriptToken& token, funcContext& context);
    QVRESULT CmdWhile(const ScriptToken& token, funcContext& context);
    QVRESULT CmdExitWhile(const ScriptToken& token, funcContext& context);
    // Strings
    QVRESULT CmdStrLen(const ScriptToken& token, funcContext& context);
    QVRESULT CmdStrStr(const ScriptToken& token, funcContext& context);
    QVRESULT CmdStrArgCnt(const ScriptToken& token, funcContext& context);
    QVRESULT CmdStrArgGet(const ScriptToken& token, funcContext& context);
    QVRESULT CmdStrTok(const ScriptToken& token, funcContext& context);
    QVRESULT CmdStrCat(const ScriptToken& token, funcContext& context);
    QVRESULT CmdStrSub(const ScriptToken& token, funcContext& context);
    QVRESULT CmdStrSubSt(const ScriptToken& token, funcContext& context);
    QVRESULT CmdUrlEnc(const ScriptToken& token, funcContext& context);
    QVRESULT CmdUrlDec(const ScriptToken& token, funcContext& context);
    QVRESULT CmdTrim(const ScriptToken& token, funcContext& context);
    QVRESULT CmdUC(const ScriptToken& token, funcContext& context);
    QVRESULT CmdLC(const ScriptToken& token, funcContext& context);
    QVRESULT CmdB64Enc(const ScriptToken& token, funcContext& context);
    QVRESULT CmdB64Dec(const ScriptToken& token, funcContext& context);
    // Arithmetic
    QVRESULT CmdAdd(const ScriptToken& token, funcContext& context);
    QVRESULT CmdSubtract(const ScriptToken& token, funcContext& context);
    QVRESULT CmdMultipy(const ScriptToken& token, funcContext& context);
    QVRESULT CmdDiv(const ScriptToken& token, funcContext& context);
    QVRESULT CmdMod(const ScriptToken& token, funcContext& context);
    QVRESULT CmdRandom(const ScriptToken& token, funcContext& context);
    // Call, exit and host interaction
    QVRESULT CmdCall(const ScriptToken& token, funcContext& context);
    QVRESULT CmdJump(const ScriptToken& token, funcContext& context);
    QVRESULT CmdReturn(const ScriptToken& token, funcContext& context);
    QVRESULT CmdExit(const ScriptToken& token, funcContext& context);
    QVRESULT CmdSleep(const ScriptToken& token, funcContext& context);
    QVRESULT CmdGetSeconds(const ScriptToken& token, funcContext& context);
    QVRESULT CmdStatus(const ScriptToken& token, funcContext& context);
    QVRESULT CmdAsk(const ScriptToken& token, funcContext& context);
    QVRESULT CmdTell(const ScriptToken& token, funcContext& context);
    QVRESULT CmdIsToken(const ScriptToken& token, funcContext& context);
    QVRESULT CmdGetToken(const ScriptToken& token, funcContext& context);
    // Capabilities and printing
    QVRESULT CmdGetCaps(const ScriptToken& token, funcContext& context);
    QVRESULT CmdPrint(const ScriptToken& token, funcContext& context);
    // HTTP requests
    QVRESULT CmdHttpGet(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpPost(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpHeader(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpSetHeader(const ScriptToken& token, funcContext& context);
    // Document, form and post variables
    QVRESULT CmdHttpDocSize(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpDoc(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpCntElat(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpGetEl(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpGetAttr(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpIsForm(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpSetForm(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpGetForm(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpDropForm(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpIsPost(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpSetPost(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpGetPost(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpDropPost(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpGetPostURL(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpGetPostVarsStr(const ScriptToken& token, funcContext& context);
    QVRESULT CmdHttpSetPostVarsFromStr(const ScriptToken& token, funcContext& context);
    // Wi-Fi
    QVRESULT CmdWifiGetSSID(const ScriptToken& token, funcContext& context);
    QVRESULT CmdWifiGetBSSID(const ScriptToken& token, funcContext& context);
    QVRESULT CmdWifiConnStatus(const ScriptToken& token, funcContext& context);
    QVRESULT CmdWifiAssociate(const ScriptToken& token, funcContext& context);
    QVRESULT CmdWifiDisassociate(const ScriptToken& token, funcContext& context);
    // IP
    QVRESULT CmdIpSet(const ScriptToken& token, funcContext& context);
    QVRESULT CmdIpGetAddr(const ScriptToken& token, funcContext& context);
    QVRESULT CmdIpGetGateway(const ScriptToken& token, funcContext& context);
    QVRESULT CmdIpGetMask(const ScriptToken& token, funcContext& context);
    QVRESULT CmdIpGetDhcp(const ScriptToken& token, funcContext& context);
    QVRESULT CmdIpGetType(const ScriptToken& token, funcContext& context);
    QVRESULT CmdIpGetDns(const ScriptToken& token, funcContext& context);
    QVRESULT CmdIpDns(const ScriptToken& token, funcContext& context);
    QVRESULT CmdIpPing(const ScriptToken& token, funcContext& context);
    QVRESULT CmdIpDrop(const ScriptToken& token, funcContext& context);

    // ---- Control-flow helpers -------------------------------------------------------------------
    // Compares v1 and v2 (resolved with ProcessValue) numerically when both are numbers, else as
    // text. Operators "", EQ, NEQ, LT, LTE, GT, GTE; any other gives QV_INT_E_BAD_IF.
    QVRESULT EvalConditional(const QvString& v1, const QvString& op, const QvString& v2, bool& result);
    // Leaves the tokenizer on the end tag that closes `token`'s element (on the tag itself for an
    // empty element). QV_INT_E_EOF when the text ends first, QV_INT_E_PARSE on unreadable text.
    QVRESULT SkipToEndToken(const ScriptToken& token, funcContext& context);

    // The command table: keyword -> handler; null for a name that is no command. Any thread.
    static CommandHandler FindCommand(const QvString& keyword);
    // Number of keywords in the table.
    static int CommandCount();

    // ---- Command tracing ----------------------------------------------------------------------
    // One per handler call: renders the command element with its resolved attributes and the
    // results the handler records, and writes it to the trace (once, when destroyed, unless the
    // handler wrote it earlier).
    class TokenTracer {
    public:
        TokenTracer(const char* file, int line, VUdOdaInterpreter& interpreter, const ScriptToken& token);
        ~TokenTracer();
        TokenTracer(const TokenTracer&) = delete;
        TokenTracer& operator=(const TokenTracer&) = delete;

        void AddResult(const QvString& text);
        void AddResult(QVRESULT code, const QvString& text);
        void AddResult(const QvString& name, const QvString& value);
        void Update();
        void Trace();
        QvString GetTokenText(const ScriptToken& token);

    private:
        const char* file_;
        int line_;
        const ScriptToken& token_;
        QvString tokenText_;
        VUdOdaInterpreter& interpreter_;
        int resultCount_ = 0;
        QvString resultText_;
        bool traced_ = false;
        int eventType_ = 1;
        QvString longAttributes_;
        QvString longResults_;
        int longResultCount_ = 0;
        QVRESULT resultCode_ = 0;
    };

private:
    friend class TokenTracer;

    // Attribute `name` as written; "" when the tag lacks it.
    static QvString Attr(const ScriptToken& token, std::string_view name);
    static bool HasAttr(const ScriptToken& token, std::string_view name);
    // Attribute `name` resolved with ProcessValue.
    QvString AttrValue(const ScriptToken& token, std::string_view name);
    // Records `code` with `message` on the tracer and returns it.
    static QVRESULT Fail(TokenTracer& tracer, QVRESULT code, const char* message);
    // Entry in the user-variable map named exactly `name` (no "$" processing), created empty.
    // The entry counts as holding an outside value from then on, until MarkScriptValue.
    QvString& UserVar(const QvString& name);
    // Records that user variable `name` now holds a value made from the script alone (literals,
    // numbers, other such variables).
    void MarkScriptValue(const QvString& name);
    bool IsScriptValue(const QvString& name) const;
    // Cancel and time limit: 0, QV_INT_E_CANCELLED (after DoCancel) or QV_INT_E_TIMEOUT.
    QVRESULT CheckRunLimits();
    // Steady milliseconds at which the time limit is exceeded.
    int64_t DeadlineSteadyMs() const;
    // Hides the current credential's password in a trace text.
    QvString MaskSecrets(const QvString& text);
    // The current credential's password and `extra` (a password a command was given), for the
    // texts that leave the interpreter (login report, PRINT output).
    SecretMasker RunSecrets(const QvString& extra = QvString());
    // HGET and HPOST: the request settings common to both, read from the attributes.
    void ReadRequestSettings(const ScriptToken& token, ScriptRequest& request);
    // RunSecrets with the request's password, and its Basic spelling when it sends credentials.
    SecretMasker RequestSecrets(const ScriptRequest& request);
    // HGET and HPOST after the request: status and security-error variables, trace results.
    void StoreRequestOutcome(TokenTracer& tracer, const QvString& resName, const QvString& sslName,
                             const ScriptRequestOutcome& outcome);
    // IP commands: `res` present and its resolved variable declared; the resolved name in `name`.
    QVRESULT IpResultVariable(TokenTracer& tracer, const ScriptToken& token, QvString& name);
    // IPGETADDR and its siblings: one field of the configuration query into `res`.
    QVRESULT IpQuery(const ScriptToken& token, QVRESULT (InterpreterIP::*query)(QvString&));
    // IPDNS and IPPING: `res` and `name` required, `timeout` 2000 ms unless given; `query(name,
    // timeout, out)` gives the text stored in `res` and the command's result.
    template <typename Query>
    QVRESULT IpNameQuery(const ScriptToken& token, Query&& query);
    // WIFIGETSSID and WIFIGETBSSID: the adapter's text into the declared variable `res`.
    QVRESULT WifiTextQuery(const ScriptToken& token, QvString (InterpreterWifiAdapter::*get)());
    // Control-flow internals.
    QVRESULT FindFirstCase(const ScriptToken& switchToken, funcContext& context, const ScriptToken*& caseToken);
    QVRESULT NextCase(funcContext& context, const ScriptToken*& caseToken, bool bodiesOnly);
    const ScriptToken& SkipToElseToken(const ScriptToken& ifToken, funcContext& context);
    QVRESULT RunLoopBlock(const ScriptToken& token, funcContext& context);
    QVRESULT HostCredential(const ScriptToken& token, bool fill, QVRESULT& hostResult);
    QVRESULT AskOrTell(const ScriptToken& token, bool ask);
    QVRESULT Arithmetic(const ScriptToken& token, char op);
    QVRESULT DivMod(const ScriptToken& token, bool mod);
    QVRESULT CallOrJump(const ScriptToken& token, bool jump);
    QVRESULT Convert(const ScriptToken& token, int which);
    void ResetRunState();
    // Takes the memory of the last run's lists that nothing else holds into spareTokenStorage_
    // (up to kMaxSpareTokenBytes) and empties their entries. Between runs only.
    void RecycleTokenLists();

    QvString dataPath_;
    QvStringMap userVars_{0};
    QvStringMap envVars_{0};
    QvStringMap formMap_{0};             // "HttpFormName", "HttpFormUrl"
    QvStringMap functions_{0};           // key -> whole FUNCTION element text
    // key -> the tokens of functions_[key], read on the function's first call in a run; an entry
    // goes whenever functions_ changes that key, so it always matches the text.
    std::unordered_map<std::string, std::shared_ptr<const ScriptTokens>> functionTokens_;
    // Function text -> its tokens, kept across runs: a login runs the same scripts on every
    // connect, and reading a text gives the same tokens every time. Texts read once are not
    // kept (see textsSeen_). Holds at most
    // kMaxCachedScriptBytes of text (emptied when a new text would pass that).
    // Keyed by the text's hash; the entry holds the text itself, which a hit must equal.
    struct CachedTokens {
        std::string text;
        std::shared_ptr<const ScriptTokens> tokens;
    };
    std::unordered_map<size_t, CachedTokens> tokenCache_;
    size_t tokenCacheBytes_ = 0;
    // Memory for reading new texts (see RecycleTokenLists).
    std::vector<ScriptTokenStorage> spareTokenStorage_;
    // Hashes of the function texts read so far (at most kMaxTextsSeen): a text is kept in
    // tokenCache_ when it is read a second time.
    std::unordered_set<size_t> textsSeen_;
    VUdOdaInterpreterCallback* callback_ = nullptr;
    void* callbackContext_ = nullptr;
    QvString currentScript_;
    SecurityToken credential_;           // filled by GETTOKEN; emptied when a run ends
    std::atomic<bool> cancel_{false};    // set by Cancel (any thread), read before every command
    const std::atomic<bool>* hostCancel_ = nullptr;  // see SetHostCancelFlag; read like cancel_
    QvStringMap loadedScripts_{0};       // script name -> ""
    bool initialized_ = false;
    std::atomic<bool> busy_{false};      // a run is in progress; published after cancel_ is cleared
    bool fullCertCheck_ = false;
    int64_t startSteadyMs_ = 0;
    unsigned int timeLimitSeconds_ = kDefaultTimeLimitSeconds;
    LoginReportFunction reportFunction_ = nullptr;
    bool reporting_ = false;
    void* reportContext_ = nullptr;
    QvString reportText_;
    int callDepth_ = 0;
    int blockDepth_ = 0;
    // Names of the user variables whose values were made from the script alone; every other
    // variable holds an outside value (or a copy of one). Emptied with the user variables.
    QvStringMap scriptValues_{0};
    // Set when the running command read an outside value; cleared before every command and
    // read only while a command runs (commandDepth_ > 0).
    bool readOutsideValue_ = false;
    int commandDepth_ = 0;
    std::mutex entryLock_;               // makes the busy test-and-set of Execute/Initialize atomic
    PostVariableList postVars_;          // the form body of the next HPOST; cleared by Execute
    ScriptHttpSession http_;             // transport, last page, header maps and page scanner
    InterpreterWifiAdapter wifi_;
    InterpreterIP ip_;
    Caps caps_;
    PrintOutputFile print_;
};

}  // namespace QV
