/*
 * Stores a document in one file behind a 16-byte header and answers from that file on each check
 * or read, so nothing but the last header seen is kept in memory. Init comes first, since the file
 * operations refuse to work without it. A caller then asks IsItTimeToUpdate, stores what it
 * fetched with WriteContent and gets it back through ReadContents.
 */
#include "applayer/updateable_file.h"

#include <cstring>
#include <string>

#include "foundation/atomic_file.h"
#include "foundation/clock.h"
#include "foundation/linux_file.h"
#include "foundation/string_util.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {
constexpr char const* kUpdateableFileModule = "UPF";
}  // namespace

void UpdateableFile::Init(QV::QvString const& path, int intervalSeconds) {
    std::lock_guard<std::mutex> lock(mu_);
    path_ = path;
    interval_ = intervalSeconds;
    // Comes after the path and interval are set: the file operations test this state before they
    // take mu_, and then wait there until Init has finished.
    SetInitialized();
}

int64_t UpdateableFile::LastWriteTime() {
    std::lock_guard<std::mutex> lock(mu_);
    // Answers from memory without opening the file, so it is 0 until a header has been read or
    // written through this object.
    return static_cast<int64_t>(header_[1]);
}

bool UpdateableFile::IsItTimeToUpdate() {
    if (!IsInitialized()) return false;
    std::lock_guard<std::mutex> lock(mu_);
    QV::LinuxFile f;
    if (!f.Open(path_, QV::QvFile::kModeRead, false)) return true;
    uint64_t header[2] = {0, 0};
    // A file too short for the header is given marker 0, so it is deleted and reported as due just
    // like one with a wrong marker.
    if (f.Read(header, sizeof header) != static_cast<int>(sizeof header)) header[0] = 0;
    f.Close();
    if (header[0] != kMarker) {
        QV_TRACE_WARNING(QV::QV_E_FAIL, kUpdateableFileModule, "UpdateableFile::IsItTimeToUpdate bad marker, deleting %s",
                         static_cast<char const*>(path_));
        f.RemoveFile(path_);
        return true;
    }
    header_[0] = header[0];
    header_[1] = header[1];
    int64_t const now = QV::CurrentClock().NowWallMs() / 1000;
    // With an interval of 3600 and a stored time of 1000, 4599 gives 3599 and is not due, while
    // 4600 gives 3600 and is.
    return now - static_cast<int64_t>(header[1]) >= interval_;
}

QVRESULT UpdateableFile::ReadContents(QV::QvString const& defaultContent, QV::QvString& content) {
    if (!IsInitialized()) return QV::QV_E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mu_);
    QV::LinuxFile f;
    if (!f.Open(path_, QV::QvFile::kModeRead, false)) {
        content = defaultContent;
        return QV::QV_OK;
    }
    int const size = f.GetFileSize("");
    // The extra 16 bytes are the header, so the limit counts content alone: a file of 16777232
    // bytes still passes. The negative size is tested first because the cast would turn it into a
    // huge number.
    if (size < 0 || static_cast<size_t>(size) > kMaxContentBytes + 16) return QV::QV_E_FAIL;
    uint64_t header[2] = {0, 0};
    if (f.Read(header, sizeof header) != static_cast<int>(sizeof header) || header[0] != kMarker) {
        return 0x80000004u;
    }
    header_[0] = header[0];
    header_[1] = header[1];
    // A file of 20 bytes leaves 4 for the content; one of exactly 16 leaves none and ends in the
    // default below.
    std::string rest(static_cast<size_t>(size) > 16 ? static_cast<size_t>(size) - 16 : 0, '\0');
    int const got = rest.empty() ? 0 : f.Read(rest.data(), static_cast<int>(rest.size()));
    if (got <= 0) {
        content = defaultContent;
        return QV::QV_OK;
    }
    content.SetString(rest.data(), static_cast<uint32_t>(got));
    return QV::QV_OK;
}

QVRESULT UpdateableFile::WriteContent(QV::QvString const& content, int64_t time) {
    if (!IsInitialized()) return QV::QV_E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mu_);
    std::string data(16 + content.GetLength(), '\0');
    uint64_t const header[2] = {kMarker, static_cast<uint64_t>(time)};
    std::memcpy(data.data(), header, sizeof header);
    if (content.GetLength() != 0) std::memcpy(data.data() + 16, content.View().data(), content.GetLength());
    QVRESULT const r = QV::WriteFileAtomically(path_, data.data(), data.size());
    if (QV::Failed(r)) {
        QV_TRACE_ERROR(r, kUpdateableFileModule, "UpdateableFile::WriteContent writing %s failed", static_cast<char const*>(path_));
        return r;
    }
    // Updated only after the write succeeded, so that after a failure LastWriteTime still speaks
    // of the old file.
    header_[0] = header[0];
    header_[1] = header[1];
    return QV::QV_OK;
}

}  // namespace TamselAppLayer
