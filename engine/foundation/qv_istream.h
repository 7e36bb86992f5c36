#pragma once
// Character input with look-ahead, step back and jumps, read one 8-bit character at a time
// (the XML tokenizer's input). Positions are byte offsets from the start, counted from 0:
// the offset of the next character Get delivers. A stream owns nothing: the string or file
// it reads belongs to the caller and must outlive it. One thread at a time.
//
// End of input: Get returns false and leaves the character untouched. Readers that preset
// the character to 0 and stop at 0 see the end the same way (so a NUL byte also ends input
// for them).

#include "foundation/qv_file.h"
#include "foundation/qv_string.h"

namespace QV {

class QvIStream {
public:
    virtual ~QvIStream() = default;

    // Moves to `position`; a negative position becomes 0. A position at or past the end
    // makes the next Get deliver nothing.
    virtual bool Seekg(int position) = 0;
    // Steps back one character (not below 0).
    virtual bool Unget() = 0;
    // Delivers the next character and advances; false (character untouched, position kept)
    // at the end of input or when no source is attached.
    virtual bool Get(char& out) = 0;
    // The next character without consuming it, sign-extended (bytes 0x80-0xFF are
    // negative); 0 at the end of input. Never moves the position.
    virtual int Peek();
    virtual int Tellg() = 0;
    // The whole input when it is held in memory (valid until the source changes), with its
    // size; null otherwise. Readers may read it in place instead of calling Get per byte.
    virtual const char* Contiguous(int& size)
    {
        size = 0;
        return nullptr;
    }
};

// Reads a string held in memory (all GetLength() bytes, inner NULs included).
class QvIStringStream : public QvIStream {
public:
    // `source` is not owned or copied and may be null.
    explicit QvIStringStream(const QvString* source) : source_(source) {}

    bool Seekg(int position) override;  // always true
    bool Unget() override;              // always true
    bool Get(char& out) override;
    int Peek() override;
    int Tellg() override { return position_; }
    const char* Contiguous(int& size) override;

private:
    const QvString* source_;
    int position_ = 0;
};

// Reads an open file through its Read and Seek. The caller opens and closes the file.
class QvIFileStream : public QvIStream {
public:
    // `file` is not owned and may be null.
    explicit QvIFileStream(QvFile* file) : file_(file) {}

    // Seeks the file; false with no file or when the seek failed (the position is set anyway).
    bool Seekg(int position) override;
    // Steps back and seeks the file there; the result of that seek.
    bool Unget() override;
    bool Get(char& out) override;
    int Tellg() override { return position_; }
    // Replaces the file; the position stays.
    virtual void SetFile(QvFile* file) { file_ = file; }

private:
    QvFile* file_;
    int position_ = 0;
};

}  // namespace QV
