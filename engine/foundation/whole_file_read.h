#pragma once
// Reading a whole data file into memory with a size limit, so that a file grown past what its
// reader expects is refused rather than loaded. Reentrant; safe from any thread.

#include <cstddef>
#include <string>

#include "foundation/qv_file.h"
#include "foundation/qv_string.h"

namespace QV {

enum class WholeFileRead { Ok, Missing, TooLarge };

// Reads all of `path` into `out`, up to `limit` bytes. Missing when the file cannot be opened;
// TooLarge (with `out` holding a partial read) when it holds more than `limit` bytes. A read
// error after opening ends the read early and still answers Ok.
WholeFileRead ReadWholeFile(char const* path, size_t limit, std::string& out);

// Reads the rest of an open `file`, as long as its size says, into `text` (replacing it). False
// when the size cannot be read or no buffer of that size can be had (`text` then holds nothing);
// a read that ends early keeps what came.
bool ReadWholeFile(QvFile& file, QvString& text);

// The text of the data file at `path` as this process last wrote it: the bytes still queued for
// the background writer (background_file_writes.h) when there are some, else the file's.
// Missing when there are none and the file cannot be opened; Unreadable when it opened but its
// bytes could not be had (ReadWholeFile's false).
enum class CurrentFileText { Ok, Missing, Unreadable };
CurrentFileText ReadCurrentFileText(QvString const& path, QvString& text);

}  // namespace QV
