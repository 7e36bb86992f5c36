#pragma once
// PrintOutputFile: "interpreter.txt" in the engine's data folder, where the script command PRINT
// appends its texts, byte for byte, with no separator, line end or time stamp.
//
// Each Append opens the file for appending (creating it), writes, and closes it, so every text
// that was appended is on disk when Append returns and nothing is held open between commands.
// Passwords never reach the file: the caller's SecretMasker hides them first. The file is bounded:
// once it holds kMaxFileBytes, further texts are dropped (a script in a loop cannot fill the disk).
//
// Ownership: a member object of the interpreter. Threads: the interpreter's run thread.

#include <cstdint>

#include "foundation/qv_string.h"
#include "foundation/qvresult.h"
#include "interpreter/secret_masker.h"

namespace QV {

class PrintOutputFile {
public:
    static constexpr const char* kFileName = "interpreter.txt";
    static constexpr int kMaxFileBytes = 4 * 1024 * 1024;

    // The folder, ending with the path separator.
    void SetDataPath(const QvString& path) { dataPath_ = path; }
    QvString Path() const { return dataPath_ + kFileName; }

    // Appends `text` with every secret of `secrets` hidden (null: none). 0 when written (an empty
    // text writes nothing and succeeds); QV_E_FAIL when no data folder was set, when the file
    // could not be opened or written, or when the text would take the file past kMaxFileBytes.
    // PRINT ignores the result.
    QVRESULT Append(const QvString& text, const SecretMasker* secrets);

private:
    QvString dataPath_;
};

}  // namespace QV
