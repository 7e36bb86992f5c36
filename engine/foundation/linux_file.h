#pragma once
// QvFile over C stdio and POSIX calls. Streams are binary and close on exec.

#include <cstdio>

#include "foundation/qv_file.h"

namespace QV {

// Owned by value by its user; one thread at a time. The destructor closes the stream.
class LinuxFile final : public QvFile {
public:
    LinuxFile() = default;
    ~LinuxFile() override;
    LinuxFile(const LinuxFile&) = delete;
    LinuxFile& operator=(const LinuxFile&) = delete;

    bool Open(const QvString& path, int mode, bool flag) override;
    bool Close() override;
    int Write(const void* buffer, int count) override;
    int Read(void* buffer, int count) override;
    bool RemoveFile(const QvString& path) override;
    bool CopyFile(const QvString& source, const QvString& destination) override;
    bool Rename(const QvString& from, const QvString& to) override;
    int GetFileSize(const QvString& path) override;
    bool Seek(int offset) override;
    bool Truncate() override;
    bool IsEOF() override { return failedOrEnd_; }
    bool IsOpen() override { return stream_ != nullptr; }
    bool Flush() override;
    bool Exists(const QvString& path) override;

private:
    // stdio needs a flush or seek between a read and a following write (and back).
    enum class LastOp { None, Read, Write };
    void SwitchTo(LastOp op);

    FILE* stream_ = nullptr;
    bool failedOrEnd_ = false;  // the last Open failed, or the last Read got nothing
    LastOp lastOp_ = LastOp::None;
};

}  // namespace QV
