#pragma once
// The trace log: one line per event (trace_line.h) appended to a file, with the secret texts
// of SetFilter hidden, and a roll-over to one backup copy when the file outgrows its limit.

#include <cstdint>
#include <string>

#include "foundation/linux_file.h"
#include "foundation/qv_string.h"
#include "foundation/trace_listener.h"
#include "foundation/trace_masks.h"

namespace QV {

// Every operation is safe from any thread: each one holds the trace lock (Tracer::Lock), under
// which the Tracer also calls OnTrace, so a setter never races with a line being written.
// The owner registers it with the Tracer; the destructor removes it from the Tracer, then
// flushes and closes the log.
class FileTraceListener : public TraceListener {
public:
    static constexpr int kDefaultMaxSize = 0xFA000;  // 1,024,000 bytes

    FileTraceListener() = default;
    virtual ~FileTraceListener();
    FileTraceListener(const FileTraceListener&) = delete;
    FileTraceListener& operator=(const FileTraceListener&) = delete;

    // Opens `path` for appending (created when missing) with the roll-over limit `maxSize`
    // bytes. False for a null path (nothing changes) or when the file cannot be opened. The
    // backup is the path with "1" before the extension of its file name (tamsellog.txt ->
    // tamsellog1.txt), or with "1" appended when the file name has no extension.
    bool Init(const char* path, int maxSize);

    void OnTrace(int code, QvString module, TraceEventTypes type, const char* file, int line,
                 const char* message) override;
    // Hides `text` raw, URL-encoded and form-encoded behind `replacement` in later lines. A
    // null text removes every hidden text and keeps the replacement.
    void SetFilter(const char* text, const char* replacement) override;

    // Event types written: an event passes when (type & mask) != 0. 0xFFFF writes all, 0 none.
    void SetTracingEventType(int mask);
    // Flush after every line.
    void SetAutoFlush(bool autoFlush);
    // Events of thread `thread` (QvGetThreadID; -1 matches no thread) are dropped unless the
    // module filter is set and equals their module exactly. The module filter stays.
    void SetThreadIdFilter(int thread);
    void SetThreadIdAndModuleFilter(int thread, const char* module);

    // Rolls the log over when the file at the path is larger than the limit: the log becomes
    // the backup (replacing the previous one) and a fresh log is opened at the path.
    void VerifyLogFileSize();
    bool Flush();
    // True when the log was open.
    bool Close();
    // Moves the log file to `newPath` (the listener's path does not change); true on success.
    bool Move(const QvString& newPath);

    // The backup path Init derives from `path`.
    static std::string BackupPathFor(const std::string& path);
    QvString Path();
    QvString BackupPath();

private:
    bool InitLocked(const char* path, int maxSize);

    // All fields are guarded by the trace lock.
    QvString path_;
    QvString backupPath_;
    LinuxFile file_;
    TraceMasks masks_;
    bool autoFlush_ = false;
    int eventTypeMask_ = 0xFFFF;
    int maxSize_ = kDefaultMaxSize;
    int threadFilter_ = -1;
    QvString moduleFilter_;
    // The file's size when last measured plus every byte written to it since (-1 unknown): while
    // it is within maxSize_ the file on disk is too, and a line needs no look at the disk.
    int64_t logicalSize_ = -1;
    int linesSinceSizeCheck_ = 0;
    static constexpr int kLinesPerSizeCheck = 64;
};

}  // namespace QV
