#pragma once
// The library's one logger: a fixed-size in-memory log, optionally echoed to standard output
// and appended to a file, organised in sections because test reports carry its text. Each test
// thread may keep its own chain of what it logged, shared with the threads it starts.
//
// Threads and locks: one audit mutex guards the log, its marks, the file and every thread
// chain's contents; nothing is called out while it is held (the section header's board id and
// endpoint are read before). Readers copy under the mutex, so a re-open or a log break never
// frees or moves text a reader is sending. A thread's chain reference is thread-local: it is
// released when the thread ends, with or without CloseThreadAudit. All functions are safe from
// any thread. Passwords are never written here: the log is posted to servers.

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>

namespace Trevanta {

struct AuditChain;
using AuditChainRef = std::shared_ptr<AuditChain>;

// 0 means 32768. Keeps a buffer of the same size, replaces one of another size; either way
// empties it. 0, or -4 when the buffer cannot be had.
int OpenAuditLog(int size);
int InitAuditLog();
void CloseAuditLog();

// Sets the echo flag, empties the log and writes the version banner, the notice and `title`.
// -4 when no buffer is open.
int StartAuditLog(int verbose, const char* title);
// Names the log file (created or truncated, mode 0600; null or empty: no file), then
// StartAuditLog. The in-memory log starts even when the file cannot be opened: then -16.
int StartAuditLogToFile(int verbose, const char* title, const char* path);
int InitAuditLogFile(const char* path);
// Past this size the file is renamed to "<path>.1" (replacing the older backup) and begun again.
void SetAuditLogFileCap(long long bytes);

// printf-style; returns the characters written (0 with no buffer open).
int AuditLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int AuditLogV(const char* format, va_list args);
int AuditLogStr(const char* text);
int AuditLogNewline();
// "Ms%08d: " with the milliseconds of GetCurrentTime().
int AuditLogCurrentTime();
// One character; opens the default log when none is open.
int TraceChar(int c);
void AuditLogSetVerbose(int on);
int AuditLogGetVerbose();

// Empties the log and writes a section header (title, board id, run time, version, endpoint).
// -4 when no buffer is open.
int SetAuditLogSectionHeader(const char* title);
void SetAuditLogSectionStart();
void SetAuditLogSectionEnd();
// The latched length and the section end become the current length; the calling thread's chain
// stops taking text.
void LatchAuditContent();

// Latches, then copies the section into `text`. 0, or -7 when no log is open or it is empty.
int GetAuditLog(std::string* text);
// URL-encodes latched content from `*offset` into `out` until it holds max - 3 bytes (then a
// terminator), advances `*offset`; returns the bytes written.
int CopyFromAuditLog(char* out, int* offset, int max);
// One URL-encoded character of the latched content (terminated); 0 past the end.
int CopyCharFromAuditLog(char* out, int index);
// Raw copy of at most `max` characters of the section from `offset` (not terminated).
int CopyFromAuditLogSection(char* out, int offset, int max);

// The whole content and lengths, for reports and tests.
std::string AuditLogContent();
int AuditLogLength();
int AuditLogLatchedLength();
int AuditLogSize();

// Gives the calling thread a new chain (its old reference is dropped).
void NewThreadAudit();
// The calling thread's chain (null when none); StartThread hands it to the new thread.
AuditChainRef CurrentThreadAudit();
// Makes `chain` the calling thread's chain.
void AdoptThreadAudit(AuditChainRef chain);
// Drops the calling thread's reference; a chain is freed with its last reference.
void CloseThreadAudit();
// Copies up to `max` characters of the calling thread's chain from `offset` into `out`,
// `*count` the number copied; returns it, 0 when the thread has no chain.
int CopyFromTestAudit(int offset, char* out, int* count, int max);
// A chain keeps at most this many characters; later text is not kept in it.
constexpr size_t kThreadAuditCap = 256 * 1024;

}  // namespace Trevanta
