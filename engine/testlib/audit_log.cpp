/*
 * Collects log text in one fixed buffer and passes each accepted piece on to the calling thread's
 * chain, standard output and a file. Formatted and plain writes both ask MakeRoomLocked for space,
 * place their text at the end of the content and finish in CommitLocked. A full buffer is written
 * over from its last quarter, not from its start, so the beginning of a section survives. Latching
 * fixes how far the URL-encoding readers may go and where the section ends. Functions ending in
 * Locked need auditMutex held; it is not recursive, so they must not call the public functions
 * that take it.
 */
#include "testlib/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "testlib/device_identity.h"
#include "testlib/run_clock.h"
#include "testlib/sockets.h"
#include "testlib/test_errors.h"
#include "testlib/text_coding.h"

namespace Trevanta {

// Text is kept in pieces so that a growing chain need not copy what it already holds. A latch sets
// `locked` and nothing here resets it: a thread that wants to record again needs a new chain.
struct AuditChain {
    std::vector<std::string> buffers;  // guarded by the audit mutex; each at most 4096 bytes
    size_t total = 0;                  // guarded by the audit mutex
    bool locked = false;               // guarded by the audit mutex
};

namespace {

constexpr int kDefaultSize = 32768;
constexpr size_t kChainBufferSize = 4096;
// An array, not a pointer: MakeRoomLocked takes the marker's length from sizeof, less the
// terminator.
const char kBreakMarker[] = "\n\n<<<<<LOG BREAK>>>>>\n\n";

struct AuditState {
    std::vector<char> buffer;  // empty: no log open
    int length = 0;
    // The marks are offsets into the buffer and must not exceed `length`; whatever shortens the
    // content has to pull them back too.
    int latched = 0;
    int sectionStart = 0;
    int sectionEnd = 0;
    // Longest piece written since the log was opened or started, capped at an eighth of the
    // buffer; AuditLogV uses it to guess how much room the next formatted text needs.
    int largestWrite = 0;
    bool verbose = false;
    std::string filePath;
    long long fileCap = 8LL * 1024 * 1024;
};

std::mutex auditMutex;
AuditState& Audit() {  // guarded by auditMutex
    // Allocated once and not freed, so threads still logging while the process exits find the
    // state intact.
    static auto* state = new AuditState;
    return *state;
}

thread_local AuditChainRef threadChain;

int Size(const AuditState& s) { return static_cast<int>(s.buffer.size()); }

void EmptyLocked(AuditState& s) {
    s.length = 0;
    s.latched = 0;
    s.sectionStart = 0;
    s.sectionEnd = 0;
    if (!s.buffer.empty()) s.buffer[0] = 0;
}

// Room for `need` more bytes; breaks the log once when there is none. False: nothing fits.
bool MakeRoomLocked(AuditState& s, int need) {
    int size = Size(s);
    // Three bytes at the end stay out of use, which leaves a place for the terminator. The
    // comparison is strict: text that would exactly fill the rest does not count as fitting.
    if (size - 3 - s.length > need) return true;
    // The write position goes to three quarters of the buffer. With 32768 bytes that is 24576; the
    // 23-byte marker takes it to 24599 and leaves 8166 bytes, so a need of up to 8165 is met.
    s.length = size * 3 / 4;
    int marker = static_cast<int>(sizeof kBreakMarker) - 1;
    if (s.length + marker <= size - 3) {
        memcpy(s.buffer.data() + s.length, kBreakMarker, static_cast<size_t>(marker));
        s.length += marker;
    }
    s.buffer[s.length] = 0;
    // Marks beyond the break would point at text about to be overwritten, so they move back to the
    // new end.
    s.latched = std::min(s.latched, s.length);
    s.sectionStart = std::min(s.sectionStart, s.length);
    s.sectionEnd = std::min(s.sectionEnd, s.length);
    return size - 3 - s.length > need;
}

void AppendToChainLocked(const char* text, size_t n) {
    AuditChain* chain = threadChain.get();
    if (!chain || chain->locked) return;
    // At the cap this leaves n at 0 and the text is dropped from the chain, though the main log
    // still keeps it. 5000 characters on an empty chain fill one buffer with 4096 and put 904 in a
    // second.
    n = std::min(n, kThreadAuditCap - chain->total);
    while (n > 0) {
        if (chain->buffers.empty() || chain->buffers.back().size() >= kChainBufferSize) {
            chain->buffers.emplace_back();
            chain->buffers.back().reserve(kChainBufferSize);
        }
        std::string& last = chain->buffers.back();
        size_t piece = std::min(n, kChainBufferSize - last.size());
        last.append(text, piece);
        chain->total += piece;
        text += piece;
        n -= piece;
    }
}

void AppendToFileLocked(AuditState& s, const char* text, size_t n) {
    if (s.filePath.empty()) return;
    struct stat st{};
    // The size is checked before the write, so a piece that would cross the cap starts the new
    // file whole instead of being split over both. Without a file yet, stat fails and open creates
    // it.
    if (stat(s.filePath.c_str(), &st) == 0 && st.st_size + static_cast<long long>(n) > s.fileCap) {
        std::string backup = s.filePath + ".1";
        rename(s.filePath.c_str(), backup.c_str());
    }
    int fd = open(s.filePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        // A failed write gives up the rest of this piece for the file; the memory log and the
        // chain have it regardless.
        if (w <= 0) break;
        text += w;
        n -= static_cast<size_t>(w);
    }
    close(fd);
}

// Text just placed at the end of the content is kept: chain, echo, file, length.
void CommitLocked(AuditState& s, int n) {
    // The text sits at the old end, so `length` may advance only after the chain, the echo and the
    // file have read it from there.
    const char* text = s.buffer.data() + s.length;
    AppendToChainLocked(text, static_cast<size_t>(n));
    s.largestWrite = std::max(s.largestWrite, std::min(n, Size(s) / 8));
    if (s.verbose) fwrite(text, 1, static_cast<size_t>(n), stdout);
    AppendToFileLocked(s, text, static_cast<size_t>(n));
    s.length += n;
}

int WriteTextLocked(AuditState& s, const char* text, size_t n) {
    if (s.buffer.empty() || n == 0) return 0;
    // The need is clamped to keep it within int. Text too long even after a break is dropped whole
    // with a return of 0, but the break itself has then already happened.
    if (!MakeRoomLocked(s, static_cast<int>(std::min<size_t>(n, INT32_MAX / 2)))) return 0;
    int room = Size(s) - 3 - s.length;
    int w = static_cast<int>(std::min<size_t>(n, static_cast<size_t>(room)));
    memcpy(s.buffer.data() + s.length, text, static_cast<size_t>(w));
    s.buffer[s.length + w] = 0;
    CommitLocked(s, w);
    return w;
}

int WriteText(const char* text) {
    if (!text) return 0;
    std::lock_guard<std::mutex> lock(auditMutex);
    return WriteTextLocked(Audit(), text, strlen(text));
}

void LatchLocked(AuditState& s) {
    s.latched = s.length;
    s.sectionEnd = s.length;
    // Stops the chain of the calling thread, and with it that of the other threads sharing the
    // same chain.
    if (threadChain) threadChain->locked = true;
}

}  // namespace

int OpenAuditLog(int size) {
    if (size <= 0) size = kDefaultSize;
    if (size < 64) size = 64;
    std::lock_guard<std::mutex> lock(auditMutex);
    AuditState& s = Audit();
    if (Size(s) != size) {
        // The new buffer is built before the old one is given up, so when memory runs out the open
        // log keeps its size and content.
        std::vector<char> fresh;
        try {
            fresh.assign(static_cast<size_t>(size), 0);
        } catch (const std::bad_alloc&) {
            return kNoResource;
        }
        s.buffer.swap(fresh);
    }
    s.largestWrite = 0;
    EmptyLocked(s);
    return 0;
}

int InitAuditLog() { return OpenAuditLog(0); }

void CloseAuditLog() {
    std::lock_guard<std::mutex> lock(auditMutex);
    AuditState& s = Audit();
    std::vector<char>().swap(s.buffer);
    EmptyLocked(s);
}

int StartAuditLog(int verbose, const char* title) {
    uint32_t v = GetAPIVersion();
    std::string banner = "Trevanta API version=" + std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) +
                         "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF) + "\n" +
                         GetCopyrightString() + "\n\n";
    if (title) banner += title;
    std::lock_guard<std::mutex> lock(auditMutex);
    AuditState& s = Audit();
    // The echo flag is set ahead of the buffer check and so takes effect even when the call
    // returns kNoResource.
    s.verbose = verbose != 0;
    if (s.buffer.empty()) return kNoResource;
    EmptyLocked(s);
    s.largestWrite = 0;
    WriteTextLocked(s, banner.data(), banner.size());
    return 0;
}

int InitAuditLogFile(const char* path) {
    std::lock_guard<std::mutex> lock(auditMutex);
    AuditState& s = Audit();
    // Forgetting the old path first means that a failed open leaves file logging off rather than
    // going on in the previous file.
    s.filePath.clear();
    if (!path || !*path) return 0;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return kFileError;
    close(fd);
    s.filePath = path;
    return 0;
}

int StartAuditLogToFile(int verbose, const char* title, const char* path) {
    // The file has to be named first, or the banner StartAuditLog writes would be missing from it.
    // If both steps fail, the result of the log start is the one returned.
    int fileResult = InitAuditLogFile(path);
    int startResult = StartAuditLog(verbose, title);
    return startResult != 0 ? startResult : fileResult;
}

void SetAuditLogFileCap(long long bytes) {
    std::lock_guard<std::mutex> lock(auditMutex);
    // Zero and negative caps become 1, which moves the file aside at nearly each write instead of
    // lifting the limit.
    Audit().fileCap = bytes > 0 ? bytes : 1;
}

int AuditLogV(const char* format, va_list args) {
    if (!format) return 0;
    std::lock_guard<std::mutex> lock(auditMutex);
    AuditState& s = Audit();
    if (s.buffer.empty()) return 0;
    // The formatted length is unknown beforehand, so room is asked for the longest recent piece
    // plus 200. In a 32768-byte log that is at most 4096 + 200 = 4296, which a break can always
    // provide.
    if (!MakeRoomLocked(s, s.largestWrite + 200)) return 0;
    int room = Size(s) - 3 - s.length;
    // The extra byte is for the terminator and falls in the reserved tail. vsnprintf returns the
    // full length even when it cuts the text, hence the clamp to `room` below.
    int n = vsnprintf(s.buffer.data() + s.length, static_cast<size_t>(room) + 1, format, args);
    if (n <= 0) {
        s.buffer[s.length] = 0;
        return 0;
    }
    n = std::min(n, room);
    CommitLocked(s, n);
    return n;
}

int AuditLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = AuditLogV(format, args);
    va_end(args);
    return n;
}

int AuditLogStr(const char* text) { return WriteText(text); }
int AuditLogNewline() { return WriteText("\n"); }
int AuditLogCurrentTime() { return AuditLog("Ms%08u: ", GetCurrentTime()); }

int TraceChar(int c) {
    {
        // The lock lives in its own block because OpenAuditLog and WriteText take the same mutex
        // again.
        std::lock_guard<std::mutex> lock(auditMutex);
        if (!Audit().buffer.empty()) {
            char one = static_cast<char>(c);
            return WriteTextLocked(Audit(), &one, 1);
        }
    }
    OpenAuditLog(0);
    char text[2] = {static_cast<char>(c), 0};
    return WriteText(text);
}

void AuditLogSetVerbose(int on) {
    std::lock_guard<std::mutex> lock(auditMutex);
    Audit().verbose = on != 0;
}

int AuditLogGetVerbose() {
    std::lock_guard<std::mutex> lock(auditMutex);
    return Audit().verbose ? 1 : 0;
}

int SetAuditLogSectionHeader(const char* title) {
    // Read outside the mutex: the board id may load the configuration, which logs.
    std::string header = "\n" + std::string(title ? title : "") + "\n" + HBRAGetBoardUniqueID() + " run time is " +
                         GetRunTimeString() + "\nAPI version is " + SoftwareVersion() + "\n";
    if (GetLocalEndpoint() != 0) header += "Binding to local endpoint " + GetLocalEndpointString() + "\n";
    std::lock_guard<std::mutex> lock(auditMutex);
    AuditState& s = Audit();
    if (s.buffer.empty()) return kNoResource;
    // Emptying puts the section start at 0, so the header belongs to the section unless
    // SetAuditLogSectionStart is called after it.
    EmptyLocked(s);
    WriteTextLocked(s, header.data(), header.size());
    return 0;
}

void SetAuditLogSectionStart() {
    std::lock_guard<std::mutex> lock(auditMutex);
    Audit().sectionStart = Audit().length;
}

void SetAuditLogSectionEnd() {
    std::lock_guard<std::mutex> lock(auditMutex);
    Audit().sectionEnd = Audit().length;
}

void LatchAuditContent() {
    std::lock_guard<std::mutex> lock(auditMutex);
    LatchLocked(Audit());
}

int GetAuditLog(std::string* text) {
    std::lock_guard<std::mutex> lock(auditMutex);
    AuditState& s = Audit();
    if (s.buffer.empty()) return kNoData;
    // Reading latches, so the section runs to the current end whatever end was set before, and the
    // caller's chain stops recording.
    LatchLocked(s);
    if (s.sectionEnd <= s.sectionStart) return kNoData;
    if (text) text->assign(s.buffer.data() + s.sectionStart, static_cast<size_t>(s.sectionEnd - s.sectionStart));
    return 0;
}

int CopyFromAuditLog(char* out, int* offset, int max) {
    if (!out || !offset || max < 4) return 0;
    std::lock_guard<std::mutex> lock(auditMutex);
    AuditState& s = Audit();
    int written = 0;
    int i = std::max(*offset, 0);
    // The margin holds one three-byte escape and the terminator. With max 10 the last character
    // starts at 6 at the latest, ends before 9, and the terminator goes to out[9]. Callers pass
    // the advanced offset back in to fetch the next part.
    while (i < s.latched && written < max - 3) {
        written += URLEncode(out + written, static_cast<uint8_t>(s.buffer[static_cast<size_t>(i)]));
        ++i;
    }
    out[written] = 0;
    *offset = i;
    return written;
}

int CopyCharFromAuditLog(char* out, int index) {
    if (!out) return 0;
    std::lock_guard<std::mutex> lock(auditMutex);
    AuditState& s = Audit();
    out[0] = 0;
    if (index < 0 || index >= s.latched) return 0;
    int n = URLEncode(out, static_cast<uint8_t>(s.buffer[static_cast<size_t>(index)]));
    out[n] = 0;
    return n;
}

int CopyFromAuditLogSection(char* out, int offset, int max) {
    if (!out || offset < 0 || max <= 0) return 0;
    std::lock_guard<std::mutex> lock(auditMutex);
    AuditState& s = Audit();
    int from = s.sectionStart + offset;
    // An offset at or past the section end makes this zero or negative, and nothing is copied.
    int n = std::min(max, s.sectionEnd - from);
    if (n <= 0) return 0;
    memcpy(out, s.buffer.data() + from, static_cast<size_t>(n));
    return n;
}

std::string AuditLogContent() {
    std::lock_guard<std::mutex> lock(auditMutex);
    AuditState& s = Audit();
    return std::string(s.buffer.data(), static_cast<size_t>(s.length));
}

int AuditLogLength() {
    std::lock_guard<std::mutex> lock(auditMutex);
    return Audit().length;
}

int AuditLogLatchedLength() {
    std::lock_guard<std::mutex> lock(auditMutex);
    return Audit().latched;
}

int AuditLogSize() {
    std::lock_guard<std::mutex> lock(auditMutex);
    return Size(Audit());
}

void NewThreadAudit() {
    auto chain = std::make_shared<AuditChain>();
    std::lock_guard<std::mutex> lock(auditMutex);
    threadChain = std::move(chain);
}

// No lock is needed: the reference is thread-local, and the mutex guards the contents of a chain.
AuditChainRef CurrentThreadAudit() { return threadChain; }

void AdoptThreadAudit(AuditChainRef chain) {
    // Declared before the lock, so it is destroyed after the unlock: if this was the last
    // reference, the chain's buffers are freed without holding up other loggers.
    AuditChainRef old;
    std::lock_guard<std::mutex> lock(auditMutex);
    old.swap(threadChain);
    threadChain = std::move(chain);
}

void CloseThreadAudit() {
    AuditChainRef old;
    std::lock_guard<std::mutex> lock(auditMutex);
    old.swap(threadChain);
}

int CopyFromTestAudit(int offset, char* out, int* count, int max) {
    if (count) *count = 0;
    if (!out || max <= 0 || offset < 0) return 0;
    std::lock_guard<std::mutex> lock(auditMutex);
    AuditChain* chain = threadChain.get();
    if (!chain) return 0;
    int copied = 0;
    // The offset counts over the whole chain. Offset 5000 passes the first full buffer of 4096 and
    // starts at 904 in the second; later buffers are then read from their beginning.
    size_t skip = static_cast<size_t>(offset);
    for (const std::string& b : chain->buffers) {
        if (copied >= max) break;
        if (skip >= b.size()) {
            skip -= b.size();
            continue;
        }
        size_t n = std::min(b.size() - skip, static_cast<size_t>(max - copied));
        memcpy(out + copied, b.data() + skip, n);
        copied += static_cast<int>(n);
        skip = 0;
    }
    if (count) *count = copied;
    return copied;
}

}  // namespace Trevanta
