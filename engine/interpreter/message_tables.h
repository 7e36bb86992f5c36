#pragma once
// The three fixed texts tables of a script run: interpreter results, login exit codes and login
// status codes. Used for the trace lines that end every run; constant data, safe from any thread.

#include <cstddef>
#include <cstdint>

namespace QV {

struct ScriptMessage {
    int32_t code;
    const char* text;
};

struct ScriptMessageTable {
    const ScriptMessage* rows;
    size_t count;
};

// QVRESULT codes of the interpreter (37 rows), exit codes as scripts write them into _ERRCODE
// (21 rows) and status codes as scripts pass them to STATUS (35 rows).
extern const ScriptMessageTable ErrorMessages;
extern const ScriptMessageTable ExitMessages;
extern const ScriptMessageTable StatusMessages;

// Text of the first row whose code equals `code`; "" when no row matches. Never null.
const char* LookupScriptMessage(const ScriptMessageTable& table, int32_t code);

}  // namespace QV
