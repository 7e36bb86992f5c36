// The run of a script: Execute, script loading, function resolution, the block runner, the
// per-command checks, variables and the trace dumps.

#include "interpreter/script_values.h"
#include "interpreter/vudoda_interpreter.h"

#include <cstdlib>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/qv_istream.h"
#include "foundation/xml_tokenizer.h"
#include "foundation/string_conversion_util.h"
#include "interpreter/interpreter_trace.h"
#include "interpreter/message_tables.h"

namespace QV {

namespace {

// Case counts: ProcessScript finds "script" only in lower case and "FUNCTION" only in capitals.
bool SameText(const QvString& a, const char* b)
{
    return std::strcmp(static_cast<const char*>(a), b) == 0;
}

// Keeps a nesting counter raised for the lifetime of a scope.
class DepthGuard {
public:
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    // Runs on every way out of the scope, so the early returns in ExecuteBlock leave the counter
    // balanced.
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
};

// The script ResolveFunction falls back to; its functions are found under keys such as
// "_Default.Login".
const char kDefaultScriptName[] = "_Default";
const char kPasswordMask[] = "[PASSWORD]";

}  // namespace

VUdOdaInterpreter::VUdOdaInterpreter()
{
    // The state behind rand is shared by the whole process, so each new interpreter restarts the
    // sequence for every user of it.
    std::srand(static_cast<unsigned int>(CurrentClock().NowWallMs() / 1000));
    INT_TRACE(0, kTraceInformation, "VUdOdaInterpreter Ctor( ): %ld", 0L);
}

VUdOdaInterpreter::~VUdOdaInterpreter()
{
    userVars_.Clear();
    envVars_.Clear();
    formMap_.Clear();
    functions_.Clear();
    functionTokens_.clear();
    loadedScripts_.Clear();
}

QVRESULT VUdOdaInterpreter::Initialize(const QvString& dataPath)
{
    // Execute claims the run under the same lock, so no run can start while the paths and
    // capabilities are being replaced.
    std::lock_guard<std::mutex> lock(entryLock_);
    if (busy_.load()) {
        return QV_INT_E_BUSY;
    }
    dataPath_ = dataPath;
    caps_.SetDataPath(dataPath);
    caps_.Load();  // a missing or unreadable file leaves no capabilities: GETCAP answers ""
    print_.SetDataPath(dataPath);
    wifi_.Init();
    initialized_ = true;
    return QV_OK;
}

void VUdOdaInterpreter::SetConfiguration(InterpreterConfiguration* configuration)
{
    http_.SetConfiguration(configuration);
}

QVRESULT VUdOdaInterpreter::SetTimeout(unsigned int seconds)
{
    // 0 restores the default limit; it does not mean "no limit".
    timeLimitSeconds_ = seconds == 0 ? kDefaultTimeLimitSeconds : seconds;
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::SetEnvironment(const QvStringMap& env)
{
    // Replaces the whole set. Environment variables are not touched by ResetRunState, so what a
    // script stores there is still readable through GetEnvironment after the run.
    envVars_ = env;
    DumpEnvVars();
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::GetEnvironment(QvStringMap& env)
{
    env.Clear();
    env = envVars_;
    return QV_OK;
}

void VUdOdaInterpreter::SetLoginReporting(LoginReportFunction report, bool enabled, void* context)
{
    reportFunction_ = report;
    reporting_ = enabled;
    reportContext_ = context;
}

bool VUdOdaInterpreter::IsScriptRunning() const
{
    return busy_.load();
}

QVRESULT VUdOdaInterpreter::Cancel()
{
    // The flag is set before the request is stopped, so the script finds it at its next command,
    // when CheckRunLimits looks, even if the request returns at once.
    cancel_.store(true);
    // A request in flight would otherwise hold the run until its own time-out.
    http_.Cancel();
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::DoCancel()
{
    return http_.Cancel();
}

// Ends a run on every path that claimed busy_. The user variables go too, so Execute has to read
// its exit codes from them before it calls this.
void VUdOdaInterpreter::ResetRunState()
{
    userVars_.Clear();
    scriptValues_.Clear();
    // The credential belongs to the run (and the network) that fetched it: a later run for
    // another portal must not send it with its basic authentication.
    credential_.reset();
    callDepth_ = 0;
    blockDepth_ = 0;
    commandDepth_ = 0;
    fullCertCheck_ = false;
    // Comes last: as soon as this is false, another thread may enter Execute and start using the
    // fields cleared above.
    busy_.store(false);
}

// Runs one function of a script: claims the interpreter, loads the default text and then the
// script text, executes the function, and reads the outcome back from the variables _ERRCODE and
// _SECURITYERR. User variables are not cleared on entry, so values set before the call are visible
// to the script.
QVRESULT VUdOdaInterpreter::Execute(const QvString& function, const QvString& scriptText,
                                    const QvString& defaultScriptText, int& exitCode,
                                    int& securityError, VUdOdaInterpreterCallback* callback,
                                    void* context, bool fullCertCheck)
{
    {
        // Held only while the run is claimed, not while it executes; a second caller therefore
        // gets QV_INT_E_BUSY at once instead of waiting.
        std::lock_guard<std::mutex> lock(entryLock_);
        if (busy_.load()) {
            exitCode = 0;
            securityError = 0;
            return QV_INT_E_BUSY;
        }
        // A host that sees the run as busy may cancel it at once; that cancel must survive.
        cancel_.store(false);
        busy_.store(true);
    }

    reportText_.Empty();
    startSteadyMs_ = CurrentClock().NowSteadyMs();
    exitCode = 0;
    securityError = 0;
    DumpEnvVars();
    DumpVars();

    callback_ = callback;
    callbackContext_ = context;
    fullCertCheck_ = fullCertCheck;
    functions_.Clear();
    // This run reads new texts into the memory of the last run's lists that are not kept by
    // text, and frees the rest only once its own lists are read: freed before, a large list
    // would leave the heap's top free, and the allocator would hand the pages back and fault
    // them in again on every run.
    RecycleTokenLists();
    // Lives until Execute returns. What it still holds are lists shared with the token cache, so
    // clearing that cache during this run does not free them midway.
    auto lastRunTokens = std::move(functionTokens_);
    functionTokens_.clear();
    loadedScripts_.Clear();
    formMap_.Clear();
    postVars_.Clear();
    callDepth_ = 0;
    blockDepth_ = 0;

    SetVar("_ERRCODE", "0");
    SetVar("_ERRMESSAGE", "");
    SetVar("_SECURITYERR", "0");

    QvString name;
    // Loaded first, so a function with the same key in the script text replaces the default one.
    // `name` is carried over: if the script text is empty or has no script element, the function
    // is looked up under the default text's name.
    QVRESULT result = ProcessScript(defaultScriptText, name);
    if (Failed(result)) {
        ResetRunState();
        INT_TRACE(result, kTraceError, "Error processing the default script.");
        return result;
    }
    result = ProcessScript(scriptText, name);
    if (Failed(result)) {
        ResetRunState();
        INT_TRACE(result, kTraceError, "Error processing script.");
        return result;
    }

    result = ExecuteFunction(name, function);
    // ExecuteFunction passes these two codes through unchanged; at the top level they are a normal
    // end of the run.
    if (result == QV_INT_CTL_JUMPEXIT || result == QV_INT_CTL_EXIT) {
        result = QV_INT_FUNCTION_COMPLETE;
    }

    int statusCode = 0;
    // The results of the numeric reads are ignored on purpose: a value that is no number leaves 0
    // in the variable.
    GetVar("_ERRCODE", exitCode);
    GetVar("_STATUSCODE", statusCode);
    GetVar("_SECURITYERR", securityError);

    DumpVars();
    DumpEnvVars();
    DumpLoadedFunctionNames();

    INT_TRACE(result, kTraceInformation, "QVResult: %s", Text(GetErrMsg(result)));
    struct Reported {
        const char* name;
        QvString (VUdOdaInterpreter::*message)(int);
        int code;
    };
    // The index ties the two tables together: messages[i] is the text variable that belongs to
    // codes[i].
    const Reported codes[] = {{"_ERRCODE", &VUdOdaInterpreter::GetExitMsg, exitCode},
                              {"_STATUSCODE", &VUdOdaInterpreter::GetStatusMsg, statusCode}};
    const char* messages[] = {"_ERRMESSAGE", "_STATUSMESSAGE"};
    for (int i = 0; i < 2; ++i) {
        QvString value;
        GetVar(codes[i].name, value);
        QvString text = (this->*codes[i].message)(codes[i].code);
        if (text.GetLength() != 0) {
            INT_TRACE(result, kTraceInformation, "%s: %s ( %s)", codes[i].name, Text(MaskSecrets(value)), Text(text));
        } else {
            INT_TRACE(result, kTraceInformation, "%s: %s", codes[i].name, Text(MaskSecrets(value)));
        }
        QvString message;
        GetVar(messages[i], message);
        if (message.GetLength() != 0) {
            INT_TRACE(result, kTraceInformation, "%s: %s", messages[i], Text(MaskSecrets(message)));
        }
    }
    const int64_t seconds = (CurrentClock().NowSteadyMs() - startSteadyMs_) / 1000;
    INT_TRACE(0, kTraceInformation, "Execution completed in %d seconds.", static_cast<int>(seconds));

    // Called with busy_ still set and entryLock_ free, so a call to Execute from inside the report
    // function returns QV_INT_E_BUSY rather than blocking. A run that failed while loading its
    // texts returns earlier and sends no report.
    if (reportFunction_ != nullptr) {
        reportFunction_(Text(reportText_), reportContext_);
    }

    ResetRunState();
    return result;
}

// Splits a text into functions and stores each one's text under its key; their tokens are read
// only when a function first runs. `name` comes back as the name of the last script element, or
// unchanged when the text has none.
QVRESULT VUdOdaInterpreter::ProcessScript(const QvString& text, QvString& name)
{
    if (text.GetLength() == 0) {
        return QV_OK;
    }
    QvIStringStream stream(&text);
    XmlTokenizer reader;
    if (Failed(reader.Parse(&stream))) {
        INT_TRACE(QV_INT_E_PARSE, kTraceError, "Error parsing script.");
        return QV_INT_E_PARSE;
    }
    // Unreadable text ends loading like the end of the text: the functions read so far stay.
    for (;;) {
        const XmlToken& token = *reader.GetNextToken();
        if (token.IsInvalid()) {
            break;
        }
        if (token.type == XmlToken::kStartElement && SameText(token.name, "script")) {
            const QvString* scriptName = token.attributes.Find(QvString("name"));
            // A script element without a name resets it to "", and the functions after it get keys
            // that start with the dot, such as ".Login".
            name = scriptName != nullptr ? *scriptName : QvString();
            // Every script a text names is loaded, not only the last one: its functions are
            // in the map and must be found under its name.
            if (name.GetLength() != 0) {
                loadedScripts_.SetAt(name, QvString(""));
            }
            continue;
        }
        if (!SameText(token.name, "FUNCTION")) {
            continue;
        }
        const QvString* functionName = token.attributes.Find(QvString("name"));
        const QvString key = FormatFunctionName(functionName != nullptr ? *functionName : QvString(), name);
        if (token.type == XmlToken::kStartElement) {
            // `token` refers to the reader's token, and GetFullToken moves the reader on; the copy
            // keeps the start tag apart from that.
            const XmlToken start(token);
            const XmlToken* full = reader.GetFullToken(start);
            if (full->type != XmlToken::kStartElement) {
                break;  // no end tag: the text ended inside the function
            }
            SetFunction(key, full->text);
        } else if (token.type == XmlToken::kEmptyElement) {
            // Stored as a pair of tags, so ExecuteBlock reads the end tag straight away and the
            // function completes as an empty block.
            SetFunction(key, QvString("<FUNCTION></FUNCTION>"));
        }
    }
    if (name.GetLength() != 0) {
        loadedScripts_.SetAt(name, QvString(""));
    }
    return QV_OK;
}

// A key's token list must go together with its old text, or FunctionTokens would keep returning
// it. A function that is running holds its own reference and finishes on the old list.
void VUdOdaInterpreter::SetFunction(const QvString& key, const QvString& text)
{
    functions_.SetAt(key, text);
    functionTokens_.erase(std::string(Text(key)));
}

// Looks in three places, cheapest first: the list this run already has for the key, the cache of
// lists by text, and last a fresh read of the text.
std::shared_ptr<const ScriptTokens> VUdOdaInterpreter::FunctionTokens(const QvString& key, const QvString& text)
{
    // An unknown key gets a null entry here, which the code below fills through the reference.
    std::shared_ptr<const ScriptTokens>& tokens = functionTokens_[std::string(Text(key))];
    if (tokens != nullptr) {
        return tokens;
    }
    const std::string_view source(Text(text), text.GetLength());
    // One pass over the text: its hash finds both the kept list and the texts seen.
    const size_t hash = std::hash<std::string_view>()(source);
    const auto cached = tokenCache_.find(hash);
    // Two texts can share a hash, so the text itself has to match before its list is used.
    if (cached != tokenCache_.end() && cached->second.text == source) {
        tokens = cached->second.tokens;
        return tokens;
    }
    ScriptTokenStorage storage;
    if (!spareTokenStorage_.empty()) {
        storage = std::move(spareTokenStorage_.back());
        spareTokenStorage_.pop_back();
    }
    // Made writable (shared read-only) so that RecycleTokenLists may take its memory back.
    tokens = std::make_shared<ScriptTokens>(text, &VUdOdaInterpreter::FindCommand, std::move(storage));
    // A text is kept from its second run on: one that runs once costs no memory.
    if (textsSeen_.insert(hash).second) {
        if (textsSeen_.size() > kMaxTextsSeen) {
            textsSeen_.clear();
            textsSeen_.insert(hash);
        }
        return tokens;
    }
    // A text larger than the whole limit is left out, since even an emptied cache could not take
    // it.
    if (source.size() <= kMaxCachedScriptBytes) {
        // The cache is dropped as a whole when the next text does not fit. Lists in use survive
        // through their other references. The count is of text bytes, not of the memory the lists
        // take.
        if (tokenCacheBytes_ + source.size() > kMaxCachedScriptBytes) {
            tokenCache_.clear();
            tokenCacheBytes_ = 0;
        }
        // Another text with the same hash keeps its place; this one is then read each time.
        if (tokenCache_.emplace(hash, CachedTokens{std::string(source), tokens}).second) {
            tokenCacheBytes_ += source.size();
        }
    }
    return tokens;
}

// Takes the memory of lists that belong to functionTokens_ alone into the spare store. Needs a
// claimed interpreter with no function running, because a list cannot be read once its storage is
// taken.
void VUdOdaInterpreter::RecycleTokenLists()
{
    size_t kept = 0;
    for (const ScriptTokenStorage& spare : spareTokenStorage_) {
        kept += spare.Capacity();
    }
    for (auto& [key, tokens] : functionTokens_) {
        // Held by nothing else: no cache entry, and no run (none is in progress).
        if (tokens.use_count() != 1) {
            continue;
        }
        ScriptTokenStorage storage = std::const_pointer_cast<ScriptTokens>(tokens)->TakeStorage();
        tokens.reset();
        // Storage beyond the limit is freed at the end of this pass. The capacity is added up
        // before the move takes the buffers away.
        if (kept + storage.Capacity() <= kMaxSpareTokenBytes) {
            kept += storage.Capacity();
            spareTokenStorage_.push_back(std::move(storage));
        }
    }
}

QvString VUdOdaInterpreter::FormatFunctionName(const QvString& function, const QvString& script)
{
    // A name with a dot already carries its script: within "portal", "Login" becomes
    // "portal.Login", while "other.Login" stays as it is. 0xFFFFFFFF is Find's answer for "not
    // found".
    if (function.Find('.', 0) != 0xFFFFFFFFu) {
        return function;
    }
    QvString key(script);
    key += ".";
    key += Text(function);
    return key;
}

// Joins the two names without looking for a dot, unlike FormatFunctionName, so `function` is
// expected as a bare name.
QVRESULT VUdOdaInterpreter::GetFunction(const QvString& script, const QvString& function,
                                        QvString& key, QvString& text)
{
    key.Empty();
    text.Empty();
    key = script;
    key += ".";
    key += Text(function);
    return functions_.Lookup(key, text, false) ? QV_OK : QV_INT_E_FUNCTION_UNRESOLVED;
}

// Searches the named script, asking the host for it if it is not loaded, and then the default
// script. "Help" called in "portal" is looked up as "portal.Help" and, failing that, as
// "_Default.Help"; `key` ends up as the one tried last.
QVRESULT VUdOdaInterpreter::ResolveFunction(const QvString& script, const QvString& function,
                                            QvString& key, QvString& text)
{
    bool looked = false;
    QVRESULT result = QV_INT_E_FUNCTION_UNRESOLVED;
    if (loadedScripts_.KeyExists(script)) {
        result = GetFunction(script, function, key, text);
        looked = true;
    } else if (callback_ != nullptr) {
        QvString scriptText;
        callback_->OnResolveScript(script, scriptText, callbackContext_);
        if (scriptText.GetLength() != 0) {
            QvString loadedName;
            result = ProcessScript(scriptText, loadedName);
            // A host script that cannot be parsed ends the search with its error; the default
            // script is not tried.
            if (Failed(result)) {
                return result;
            }
            // Looks under the requested name, not loadedName: the host's text has to call itself
            // by the name that was asked for.
            result = GetFunction(script, function, key, text);
            looked = true;
        }
    }
    // Avoids repeating the same failed lookup when the default script was the one asked for.
    const bool defaultSearched = looked && SameText(script, kDefaultScriptName);
    if ((!looked || Failed(result)) && !defaultSearched) {
        result = GetFunction(kDefaultScriptName, function, key, text);
    }
    return result;
}

QVRESULT VUdOdaInterpreter::ExecuteFunction(const QvString& script, const QvString& function)
{
    INT_TRACE(0, kTraceInformation, "ExecuteFunction( ): %s.%s", Text(script), Text(function));
    // Nested calls recurse on the C++ stack, so a script function that calls itself without end
    // has to be stopped by this count.
    if (callDepth_ >= kMaxCallDepth) {
        INT_TRACE(QV_INT_E_BAD_CALL, kTraceError, "Functions nested too deeply: %s.%s", Text(script),
                  Text(function));
        return QV_INT_E_BAD_CALL;
    }
    // Serves the trace below when ResolveFunction returns early on a host script that fails to
    // load; on its other paths the key is overwritten.
    QvString key = FormatFunctionName(function, script);
    QvString text;
    const QvString previousScript = currentScript_;
    // Restored after the call, so the calling function continues under its own script. A return
    // added between here and the restore would leave the wrong name in place.
    currentScript_ = script;
    DepthGuard depth(callDepth_);

    QVRESULT result = ResolveFunction(script, function, key, text);
    if (Failed(result)) {
        INT_TRACE(result, kTraceError, "Function unresolved: %s", Text(key));
    } else {
        funcContext context(FunctionTokens(key, text));
        const ScriptToken* start = nullptr;
        if (!Failed(context.Open())) {
            start = &context.Next();
        }
        const ScriptTokenKind firstKind = start != nullptr ? KindOf(*start) : ScriptTokenKind::Unknown;
        if (firstKind != ScriptTokenKind::StartTag && firstKind != ScriptTokenKind::EmptyElement) {
            INT_TRACE(QV_INT_E_PARSE, kTraceError, "Error parsing function: %s", Text(text));
            result = QV_INT_E_PARSE;
        } else {
            result = ExecuteBlock(*start, context);
            // Control codes that arrive here found no enclosing loop, switch or condition to take
            // them, so they become errors. A return or the function's end tag means completion,
            // while the exit codes pass through to stop the callers too.
            switch (result) {
            case QV_INT_BLOCK_COMPLETE:
            case QV_INT_CTL_RETURN: result = QV_INT_FUNCTION_COMPLETE; break;
            case QV_INT_CTL_EXITSWITCH: result = QV_INT_E_BAD_EXITSWITCH; break;
            case QV_INT_CTL_EXITIF: result = QV_INT_E_BAD_EXITIF; break;
            case QV_INT_CTL_EXITWHILE: result = QV_INT_E_BAD_EXITWHILE; break;
            case QV_INT_CTL_EXITFOR: result = QV_INT_E_BAD_EXITFOR; break;
            case QV_INT_CTL_FORNEXT: result = QV_INT_E_BAD_FORNEXT; break;
            case QV_INT_CTL_ELSE: result = QV_INT_E_BAD_ELSE; break;
            default: break;
            }
        }
    }

    currentScript_ = previousScript;
    INT_TRACE(0, kTraceAll, "Exiting Function: %s.%s", Text(script), Text(function));
    return result;
}

// Runs the commands between `start` and its end tag. The cursor is first put back to `start`, so
// the same tag can be passed again to repeat the body.
QVRESULT VUdOdaInterpreter::ExecuteBlock(const ScriptToken& start, funcContext& context)
{
    if (blockDepth_ >= kMaxBlockDepth) {
        INT_TRACE(QV_INT_E_PARSE, kTraceError, "Blocks nested too deeply: %s", start.name.data);
        return QV_INT_E_PARSE;
    }
    DepthGuard depth(blockDepth_);
    if (!context.RewindTo(start)) {
        return QV_INT_E_PARSE;
    }
    if (KindOf(start) == ScriptTokenKind::EmptyElement) {
        return QV_INT_BLOCK_COMPLETE;  // an element without a body is an empty block
    }
    const std::string_view blockName = start.name.View();
    QVRESULT result = QV_OK;
    const ScriptToken* token = &context.Next();
    // Only a code for which Failed() holds stops the block early; any other result is replaced by
    // that of the next command or by the block's completion.
    while (!Failed(result) && result != QV_INT_BLOCK_COMPLETE) {
        switch (KindOf(*token)) {
        case ScriptTokenKind::EndOfText:
            return result;
        case ScriptTokenKind::Unknown:
            return QV_INT_E_PARSE;
        case ScriptTokenKind::StartTag:
        case ScriptTokenKind::EmptyElement: {
            result = ProcessToken(*token, context);
            // Without this, a nested block that ran to its end would also end the block around it.
            if (result == QV_INT_BLOCK_COMPLETE) {
                result = QV_OK;  // only this block's own end tag completes it
            }
            if (!Failed(result)) {
                token = &context.Next();
            }
            break;
        }
        case ScriptTokenKind::EndTag:
            // Tags are matched by name alone. A command that runs or skips an inner block of the
            // same name must therefore consume that block's end tag, or the outer block would stop
            // there. End tags with other names are passed over.
            if (token->name.View() == blockName) {
                result = QV_INT_BLOCK_COMPLETE;
            } else {
                token = &context.Next();
            }
            break;
        case ScriptTokenKind::Comment:
        case ScriptTokenKind::Declaration:
            token = &context.Next();
            break;
        }
    }
    return result;
}

// Asked before every command. Cancelling is checked ahead of the time limit, so a run that is both
// cancelled and late reports QV_INT_E_CANCELLED.
QVRESULT VUdOdaInterpreter::CheckRunLimits()
{
    if (cancel_.load() || (hostCancel_ != nullptr && hostCancel_->load())) {
        // Needed for the host's flag, which can be raised without a call to Cancel and so without
        // stopping the request.
        DoCancel();
        return QV_INT_E_CANCELLED;
    }
    if ((CurrentClock().NowSteadyMs() - startSteadyMs_) / 1000 > static_cast<int64_t>(timeLimitSeconds_)) {
        return QV_INT_E_TIMEOUT;
    }
    return QV_OK;
}

int64_t VUdOdaInterpreter::DeadlineSteadyMs() const
{
    // The first moment at which CheckRunLimits reports a time-out. It compares whole seconds: with
    // a limit of 60, 60999 ms still counts as 60 and passes, and 61000 ms is the first to fail,
    // hence the added second.
    return startSteadyMs_ + (static_cast<int64_t>(timeLimitSeconds_) + 1) * 1000;
}

QVRESULT VUdOdaInterpreter::ProcessToken(const ScriptToken& token, funcContext& context)
{
    const QVRESULT limits = CheckRunLimits();
    if (Failed(limits)) {
        return limits;
    }
    const CommandHandler handler = token.handler;
    if (handler == nullptr) {
        INT_TRACE(QV_INT_E_NOT_IMPLEMENTED, kTraceError, "Error: Command not implmemented - %s",
                  token.name.data);
        return QV_INT_E_NOT_IMPLEMENTED;
    }
    // Starts clean for each command, so the flag tells whether this command's inputs came from
    // outside the script.
    readOutsideValue_ = false;
    // A depth above 0 tells SetComputedVar that a command is running and that readOutsideValue_
    // can be relied on.
    DepthGuard running(commandDepth_);
    return (this->*handler)(token, context);
}

// ---- Variables ---------------------------------------------------------------------------------

QvString& VUdOdaInterpreter::UserVar(const QvString& name)
{
    // Whoever takes the entry may write anything into it; only the writers that know their
    // value came from the script mark it again.
    scriptValues_.RemoveKey(name);
    return userVars_[name];
}

void VUdOdaInterpreter::MarkScriptValue(const QvString& name)
{
    // The map serves as a set; only the key matters. Call this after UserVar, which removes the
    // mark.
    scriptValues_.SetAt(name, QvString());
}

bool VUdOdaInterpreter::IsScriptValue(const QvString& name) const
{
    return scriptValues_.KeyExists(name);
}

bool VUdOdaInterpreter::IsVar(const QvString& text)
{
    // "$a" is a reference, while "$$a" is plain text and keeps both signs when ProcessValue
    // returns it.
    return text.GetAt(0) == '$' && text.GetAt(1) != '$';
}

QvString VUdOdaInterpreter::GetVarName(const QvString& text)
{
    if (text.GetAt(0) == '$') {
        return QvString(Text(text) + 1);
    }
    return text;
}

bool VUdOdaInterpreter::IsValidVarName(const QvString& name)
{
    return name.GetLength() <= kMaxVarNameLength;
}

bool VUdOdaInterpreter::IsValidEnvVarName(const QvString& name)
{
    return name.GetLength() <= kMaxVarNameLength;
}

bool VUdOdaInterpreter::VarExists(const QvString& name)
{
    if (name.GetLength() == 0) {
        return false;
    }
    return userVars_.KeyExists(GetVarName(name));
}

// Resolves one level only: if a holds "$b", then "$a" gives the text "$b". Reading a value not
// marked as the script's own raises readOutsideValue_, which stays raised until ProcessToken or
// SetComputedVar lowers it.
QvString VUdOdaInterpreter::ProcessValue(const QvString& text)
{
    if (!IsVar(text)) {
        return text;
    }
    const QvString name(Text(text) + 1);
    QvString value;
    // A lone "$" has an empty name and reads as "", like a variable that does not exist.
    if (name.GetLength() == 0 || !userVars_.Lookup(name, value, false)) {
        return QvString();
    }
    if (!IsScriptValue(name)) {
        readOutsideValue_ = true;
    }
    return value;
}

// Resolves the target of an assignment: with a holding "b", setting "$a" writes to b, while
// setting "a" writes to a itself.
QvString VUdOdaInterpreter::ProcessVar(const QvString& text)
{
    if (text.GetAt(0) == '$') {
        return userVars_[QvString(Text(text) + 1)];  // a read: the entry keeps its origin
    }
    return text;
}

QVRESULT VUdOdaInterpreter::SetVar(const QvString& name, const QvString& value)
{
    const QvString target = ProcessVar(name);
    // The value stays unmarked and so counts as coming from outside when ProcessValue reads it
    // later.
    UserVar(target) = value;
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::SetVar(const QvString& name, int value)
{
    const QvString target = ProcessVar(name);
    UserVar(target) = NumberText(value);
    MarkScriptValue(target);  // a number is never read as a reference
    return QV_OK;
}

// Stores what a command computed. If the inputs were the script's own, a result such as "$b" is
// resolved once more and b's value is stored; if an input came from outside, "$b" is stored as
// plain text, so outside data cannot pull in other variables.
QvString VUdOdaInterpreter::SetComputedVar(const QvString& name, const QvString& value)
{
    const QvString target = ProcessVar(name);
    QvString stored = value;
    bool outside = commandDepth_ > 0 && readOutsideValue_;
    if (!outside) {
        // The result may name a variable that holds an outside value; that taints this result
        // only, not a second result the same command stores from its inputs.
        readOutsideValue_ = false;
        stored = ProcessValue(value);
        outside = readOutsideValue_;
        readOutsideValue_ = false;
    }
    UserVar(target) = stored;
    if (!outside) {
        MarkScriptValue(target);
    }
    return stored;
}

QVRESULT VUdOdaInterpreter::GetVar(const QvString& name, QvString& value)
{
    // Reports success for a name that was not set as well; VarExists tells the two cases apart.
    value = userVars_[name];
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::GetVar(const QvString& name, int& value)
{
    const QvString text = userVars_[name];
    if (!StringConversionUtil::str_to_int(text, &value)) {
        value = 0;
        return QV_E_FAIL;
    }
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::SetEnvVar(const QvString& name, const QvString& value)
{
    // The name is taken literally here, whereas SetVar would resolve a leading "$" first.
    envVars_.SetAt(name, value);
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::SetEnvVar(const QvString& name, int value)
{
    return SetEnvVar(name, StringConversionUtil::int_to_str(value));
}

QVRESULT VUdOdaInterpreter::GetEnvVar(const QvString& name, QvString& value)
{
    value = envVars_[name];
    return QV_OK;
}

QVRESULT VUdOdaInterpreter::GetEnvVar(const QvString& name, int& value)
{
    const QvString text = envVars_[name];
    if (!StringConversionUtil::str_to_int(text, &value)) {
        value = 0;
        return QV_E_FAIL;
    }
    return QV_OK;
}

bool VUdOdaInterpreter::RemoveEnvVar(const QvString& name)
{
    return envVars_.RemoveKey(name);
}

bool VUdOdaInterpreter::EnvVarExists(const QvString& name)
{
    return envVars_.KeyExists(name);
}

// Counts the pieces between separators, empty ones included: "a,b,,c" split at "," gives 4. An
// empty text counts as 1 piece, but as 0 when the separator is empty too.
unsigned int VUdOdaInterpreter::CountArgs(const QvString& separator, const QvString& text)
{
    if (separator.GetLength() == 0) {
        return text.GetLength() != 0 ? 1 : 0;
    }
    unsigned int count = 1;
    unsigned int from = 0;
    for (;;) {
        const unsigned int at = text.Find(separator, from);
        if (at == 0xFFFFFFFFu) {
            break;
        }
        ++count;
        from = at + 1;
    }
    return count;
}

// ---- Trace dumps ---------------------------------------------------------------------------------

QvString VUdOdaInterpreter::MaskSecrets(const QvString& text)
{
    // Depends on the run's credential, which ResetRunState empties, so Execute has to write its
    // closing traces before that call.
    if (credential_.password.GetLength() == 0) {
        return text;
    }
    QvString masked(text);
    masked.Replace(Text(credential_.password), kPasswordMask);
    return masked;
}

void VUdOdaInterpreter::DumpVars()
{
    if (userVars_.IsEmpty()) {
        INT_TRACE(0, kTraceInformation, "User Variables: <none>");
        return;
    }
    QvString dump("User Variables:");
    auto position = userVars_.GetStartPosition();
    QvString name;
    QvString value;
    while (userVars_.GetNext(position, name, value)) {
        dump += "\r\n";
        dump += Text(name);
        dump += "=\"";
        dump += Text(value.Left(512));
        dump += "\"";
    }
    INT_TRACE(0, kTraceInformation, "%s", Text(MaskSecrets(dump)));
}

void VUdOdaInterpreter::DumpEnvVars()
{
    if (envVars_.IsEmpty()) {
        INT_TRACE(0, kTraceInformation, "Environment Variables: <none>");
        return;
    }
    QvString dump("Environment Variables:");
    auto position = envVars_.GetStartPosition();
    QvString name;
    QvString value;
    while (envVars_.GetNext(position, name, value)) {
        dump += "\r\n";
        dump += Text(name);
        dump += "=\"";
        // These two values are hidden whole, as MaskSecrets would replace only the password within
        // them.
        if (SameText(name, "_POSTAUTHURL") || SameText(name, "_LOGOUTURL")) {
            dump += "***********";
        } else {
            dump += Text(value);
        }
        dump += "\"";
    }
    INT_TRACE(0, kTraceInformation, "%s", Text(MaskSecrets(dump)));
}

void VUdOdaInterpreter::DumpLoadedFunctionNames()
{
    if (functions_.IsEmpty()) {
        INT_TRACE(0, kTraceInformation, "Functions Loaded: <none>");
        return;
    }
    QvString dump("Functions Loaded:");
    auto position = functions_.GetStartPosition();
    QvString key;
    QvString text;
    // Lists keys only. Scripts fetched from the host during the run appear too, since they are
    // stored in the same map.
    while (functions_.GetNext(position, key, text)) {
        dump += "\r\n";
        dump += Text(key);
    }
    INT_TRACE(0, kTraceInformation, "%s", Text(dump));
}

QvString VUdOdaInterpreter::GetErrMsg(QVRESULT code)
{
    return QvString(LookupScriptMessage(ErrorMessages, static_cast<int32_t>(code)));
}

QvString VUdOdaInterpreter::GetExitMsg(int code)
{
    return QvString(LookupScriptMessage(ExitMessages, code));
}

QvString VUdOdaInterpreter::GetStatusMsg(int code)
{
    return QvString(LookupScriptMessage(StatusMessages, code));
}

void VUdOdaInterpreter::GetAuthenticationTokens(QvString& user, QvString& passPhrase)
{
    // Applies only when the caller brought no user name. User and passphrase are replaced as a
    // pair, so a passphrase given without a user is overwritten.
    if (user.GetLength() == 0 && SameText(credential_.name, "basic") &&
        credential_.user.GetLength() != 0) {
        user = credential_.user;
        passPhrase = credential_.password;
    }
}

// ---- Handler helpers ---------------------------------------------------------------------------------

bool VUdOdaInterpreter::HasAttr(const ScriptToken& token, std::string_view name)
{
    return token.Find(name) != nullptr;
}

// Gives "" both for a missing attribute and for an empty one; HasAttr distinguishes them.
QvString VUdOdaInterpreter::Attr(const ScriptToken& token, std::string_view name)
{
    const QvString* value = token.Find(name);
    return value != nullptr ? *value : QvString();
}

QvString VUdOdaInterpreter::AttrValue(const ScriptToken& token, std::string_view name)
{
    // Reading through ProcessValue also records an outside value, which SetComputedVar relies on
    // when the command stores its result.
    return ProcessValue(Attr(token, name));
}

// Lets a handler record the failure and return it in one statement; the code makes the tracer's
// line an error event.
QVRESULT VUdOdaInterpreter::Fail(TokenTracer& tracer, QVRESULT code, const char* message)
{
    tracer.AddResult(code, QvString(message));
    return code;
}

// Built afresh on each call from the credential held at that moment. Unlike MaskSecrets, the
// result also covers URL-encoded spellings and a further secret; an empty one is ignored.
SecretMasker VUdOdaInterpreter::RunSecrets(const QvString& extra)
{
    SecretMasker secrets;
    secrets.Add(credential_.password);
    secrets.Add(extra);
    return secrets;
}

}  // namespace QV
