#include "foundation/file_trace_listener.h"

#include <sys/stat.h>

#include "foundation/date_time.h"
#include "foundation/trace_line.h"

namespace QV {

FileTraceListener::~FileTraceListener() {
    TraceLock lock;
    Tracer::GetInstance()->RemoveTraceListener(this);
    file_.Flush();
    file_.Close();
}

std::string FileTraceListener::BackupPathFor(const std::string& path) {
    // Only a dot inside the file name marks an extension: a dot in a folder name or a file name
    // that starts with a dot (".log") does not.
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && dot > nameStart && dot >= 2) {
        return path.substr(0, dot) + "1" + path.substr(dot);
    }
    return path + "1";
}

bool FileTraceListener::Init(const char* path, int maxSize) {
    TraceLock lock;
    return InitLocked(path, maxSize);
}

bool FileTraceListener::InitLocked(const char* path, int maxSize) {
    if (!path) return false;
    path_ = path;
    maxSize_ = maxSize;
    // A second Init must not leak the stream of the first.
    if (file_.IsOpen()) file_.Close();
    logicalSize_ = -1;
    if (!file_.Open(path_, QvFile::kModeAppend, false)) return false;
    backupPath_ = BackupPathFor(path).c_str();
    struct stat st;
    logicalSize_ = ::stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    linesSinceSizeCheck_ = 0;
    return true;
}

void FileTraceListener::OnTrace(int code, QvString module, TraceEventTypes type, const char* file, int line,
                                const char* message) {
    TraceLock lock;
    if (!file_.IsOpen()) return;
    if ((type & eventTypeMask_) == 0) return;
    // The file cannot be past its limit while everything written to it since it was measured
    // leaves it within the limit: only then is the disk asked. Every kLinesPerSizeCheck lines it
    // is asked anyway, for a log another process appends to as well.
    if (logicalSize_ < 0 || logicalSize_ > maxSize_ || ++linesSinceSizeCheck_ >= kLinesPerSizeCheck) {
        VerifyLogFileSize();
    }
    if (!file_.IsOpen()) return;
    const uint32_t thread = QvGetThreadID();
    if (static_cast<int>(thread) == threadFilter_) {
        if (moduleFilter_.GetLength() == 0 || !(module == moduleFilter_)) return;
    }
    // Masks first: a secret holding a double quote must be found before the quote is doubled.
    const std::string text = DoubleTraceQuotes(masks_.Apply(message ? message : "").c_str());
    const QvString timestamp = DateTime::GetTimestamp();
    TraceLineFields fields;
    fields.timestamp = timestamp;
    fields.module = module;
    fields.type = type;
    fields.code = static_cast<uint32_t>(code);
    fields.thread = thread;
    fields.message = text.c_str();
    fields.file = file;
    fields.line = line;
    const std::string traceLine = FormatTraceLine(fields);
    int const written = file_.Write(traceLine.data(), static_cast<int>(traceLine.size()));
    if (logicalSize_ >= 0 && written > 0) logicalSize_ += written;
    if (autoFlush_) file_.Flush();
}

void FileTraceListener::SetFilter(const char* text, const char* replacement) {
    TraceLock lock;
    masks_.Set(text, replacement);
}

void FileTraceListener::SetTracingEventType(int mask) {
    TraceLock lock;
    eventTypeMask_ = mask;
}

void FileTraceListener::SetAutoFlush(bool autoFlush) {
    TraceLock lock;
    autoFlush_ = autoFlush;
}

void FileTraceListener::SetThreadIdFilter(int thread) {
    TraceLock lock;
    threadFilter_ = thread;
}

void FileTraceListener::SetThreadIdAndModuleFilter(int thread, const char* module) {
    TraceLock lock;
    threadFilter_ = thread;
    moduleFilter_ = module;
}

void FileTraceListener::VerifyLogFileSize() {
    TraceLock lock;
    if (path_.GetLength() == 0) return;
    linesSinceSizeCheck_ = 0;
    struct stat st;
    const int64_t size = ::stat(path_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    // What this listener wrote and its stream still holds is not on disk yet: the larger figure
    // bounds what the disk will hold.
    if (size > logicalSize_) logicalSize_ = size;
    if (size <= maxSize_) return;
    file_.Close();
    file_.RemoveFile(backupPath_);
    file_.Rename(path_, backupPath_);
    const std::string path(static_cast<const char*>(path_));
    InitLocked(path.c_str(), maxSize_);
}

bool FileTraceListener::Flush() {
    TraceLock lock;
    return file_.Flush();
}

bool FileTraceListener::Close() {
    TraceLock lock;
    return file_.Close();
}

bool FileTraceListener::Move(const QvString& newPath) {
    TraceLock lock;
    return file_.Rename(path_, newPath);
}

QvString FileTraceListener::Path() {
    TraceLock lock;
    return path_;
}

QvString FileTraceListener::BackupPath() {
    TraceLock lock;
    return backupPath_;
}

}  // namespace QV
