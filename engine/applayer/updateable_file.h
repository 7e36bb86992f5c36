#pragma once
// UpdateableFile: a local copy of a document, with the time of its last write in a small
// header, so that a caller can ask whether its refresh interval has passed, store a new copy it
// fetched and read the content back with a fallback. It makes no request of its own: a caller
// fetches through a request its own stop can cancel. Trace tag "UPF".
//
// File (words in host byte order):
//   offset 0   64-bit marker, always 1
//   offset 8   64-bit time of the last write, seconds since 1970 UTC
//   offset 16  the content, byte for byte
// Every write replaces the file atomically (temporary file, fsync, rename): a crash leaves the
// old copy or the new one. A file larger than kMaxContentBytes is refused.
//
// Threads: any thread; `mu_` is held by every file operation.

#include <cstdint>
#include <mutex>

#include "foundation/initialize_check.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace TamselAppLayer {

class UpdateableFile : public QV::InitializeCheck {
public:
    static constexpr uint64_t kMarker = 1;
    static constexpr size_t kMaxContentBytes = 16u * 1024 * 1024;

    void Init(QV::QvString const& path, int intervalSeconds);
    // False while uninitialised; true when the file does not open, when its marker is not 1 (the
    // file is deleted), or when `intervalSeconds` passed since its time (engine clock).
    bool IsItTimeToUpdate();
    // The content after the header, or `defaultContent` when there is no file or no content. 0;
    // 0x80000002 uninitialised; 0x80000004 a marker other than 1; 0x80000000 a file too large.
    QVRESULT ReadContents(QV::QvString const& defaultContent, QV::QvString& content);
    // Replaces the file with the header (marker 1, `time`) and `content`. 0; 0x80000002
    // uninitialised; the write's failure (the old file stays).
    QVRESULT WriteContent(QV::QvString const& content, int64_t time);

    int64_t LastWriteTime();

private:
    QV::QvString path_;
    int interval_ = 0;
    std::mutex mu_;
    uint64_t header_[2] = {0, 0};  // guarded by mu_: marker and time as last read or written
};

}  // namespace TamselAppLayer
