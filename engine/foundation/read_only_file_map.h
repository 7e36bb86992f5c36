#pragma once
// ReadOnlyFileMap: a whole file's bytes mapped read-only into memory, for readers of large
// documents that go over the bytes in place (the directory seed): no copy into a buffer, no
// zero-filled buffer first, and the pages come straight from the page cache in one call.
//
// The mapping is the file's: a file shrunk by another process while it is mapped would fault on
// the lost pages, so map only files that are replaced by rename, never rewritten in place (the
// engine writes every data file that way). Not copyable; one thread at a time.

#include <cstddef>
#include <string_view>

namespace QV {

class ReadOnlyFileMap {
public:
    ReadOnlyFileMap() = default;
    ~ReadOnlyFileMap();
    ReadOnlyFileMap(ReadOnlyFileMap const&) = delete;
    ReadOnlyFileMap& operator=(ReadOnlyFileMap const&) = delete;

    // Maps the regular file at `path` whole (an earlier mapping is closed first). False when it
    // cannot be opened, is not a regular file or cannot be mapped; an empty file maps to no bytes
    // and answers true.
    bool Open(char const* path);
    // The file's bytes while mapped; empty before Open and after Close.
    std::string_view Bytes() const { return std::string_view(static_cast<char const*>(address_), size_); }
    // Gives the mapping back.
    void Close();

private:
    void* address_ = nullptr;
    size_t size_ = 0;
};

}  // namespace QV
