/*
 * Reads a string in memory or an open file one character at a time, each stream keeping its own
 * offset, which only a successful Get advances. The file stream repeats its moves on the file with
 * Seek.
 */
#include "foundation/qv_istream.h"

namespace QV {

// Get overwrites c only on success, so the preset 0 is what the end of input yields; the seek back
// undoes the advance.
int QvIStream::Peek() {
    const int here = Tellg();
    char c = 0;
    Get(c);
    Seekg(here);
    return static_cast<signed char>(c);
}

bool QvIStringStream::Seekg(int position) {
    position_ = position < 0 ? 0 : position;
    return true;
}

bool QvIStringStream::Unget() {
    if (position_ > 0) --position_;
    return true;
}

bool QvIStringStream::Get(char& out) {
    if (!source_) return false;
    if (static_cast<unsigned>(position_) >= source_->GetLength()) return false;
    out = static_cast<const char*>(*source_)[position_];
    ++position_;
    return true;
}

int QvIStringStream::Peek() {
    // Seekg and Unget keep position_ from going negative, so the cast to unsigned keeps its value.
    if (!source_ || static_cast<unsigned>(position_) >= source_->GetLength()) return 0;
    return static_cast<signed char>(static_cast<const char*>(*source_)[position_]);
}

const char* QvIStringStream::Contiguous(int& size) {
    if (!source_ || source_->GetLength() > 0x7FFFFFFFu) {
        size = 0;
        return nullptr;
    }
    size = static_cast<int>(source_->GetLength());
    return static_cast<const char*>(*source_);
}

bool QvIFileStream::Seekg(int position) {
    if (!file_) return false;
    position_ = position < 0 ? 0 : position;
    return file_->Seek(position_);
}

bool QvIFileStream::Unget() {
    if (position_ > 0) --position_;
    return Seekg(position_);
}

bool QvIFileStream::Get(char& out) {
    if (!file_) return false;
    char c;
    // Reading into a local leaves `out` untouched when no byte arrives.
    if (file_->Read(&c, 1) != 1) return false;
    out = c;
    ++position_;
    return true;
}

}  // namespace QV
