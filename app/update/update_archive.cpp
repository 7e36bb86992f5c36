/*
 * Streams a gzip tar from disk through two libarchive handles: one reads entries, the other writes
 * them below the destination. Each entry is counted, checked by name and type, renamed to an
 * absolute path, stripped of excess mode bits and then copied block by block. The order matters,
 * because the checks run before the header call that creates anything on disk. The first failure
 * stops the loop with a reason in `why`, leaving earlier entries in place.
 */
#include "update_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace SkyletApp {
namespace {

// Lets unique_ptr release the reader on every early return; archive_read_free also closes the
// file.
struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

// NO_OVERWRITE makes a second file entry with the same name fail at its header instead of
// replacing the first one.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE;

// A relative name with no ".." component (empty and "." components are harmless).
bool IsContainedName(const std::string& name) {
    // An empty name is refused here too, which covers entries whose pathname libarchive returns as
    // null.
    if (name.empty() || name[0] == '/') return false;
    size_t pos = 0;
    // Walks the components between slashes: "a/../b" gives "a", then ".." and is refused, while
    // "..a" passes because the whole component must match. The `<=` lets a trailing slash end in
    // one empty component.
    while (pos <= name.size()) {
        size_t end = name.find('/', pos);
        if (end == std::string::npos) end = name.size();
        if (name.compare(pos, end - pos, "..") == 0 && end - pos == 2) return false;
        pos = end + 1;
    }
    return true;
}

}  // namespace

bool UnpackArchive(const std::string& archivePath, const std::string& destDir, const UnpackLimits& limits,
                   std::string& why) {
    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    if (!in || !out) {
        why = "libarchive could not start";
        return false;
    }
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    archive_write_disk_set_options(out.get(), kExtractFlags);
    archive_write_disk_set_standard_lookup(out.get());
    if (archive_read_open_filename(in.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
        why = std::string("cannot read the archive: ") + archive_error_string(in.get());
        return false;
    }
    // Every name is checked here and then placed under the destination's real path, so the
    // link check of libarchive sees no link on the way to the destination itself.
    char* real = realpath(destDir.c_str(), nullptr);
    if (!real) {
        why = "cannot resolve " + destDir;
        return false;
    }
    // realpath allocated the buffer, so it is copied and freed before any later return can leak
    // it.
    std::string const dest = real;
    free(real);
    uint64_t entries = 0;
    uint64_t bytes = 0;
    while (true) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) {
            why = std::string("damaged archive: ") + archive_error_string(in.get());
            return false;
        }
        std::string const name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        // Counts before comparing: with a limit of 20000 the 20000th entry passes and the next one
        // fails.
        if (++entries > limits.maxEntries) {
            why = "too many entries";
            return false;
        }
        if (!IsContainedName(name)) {
            why = name + ": leads outside the unpack folder";
            return false;
        }
        archive_entry_copy_pathname(entry, (dest + "/" + name).c_str());
        mode_t const type = archive_entry_filetype(entry);
        // A tar hard link can carry a regular file type, so its link field is tested separately.
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)) {
            why = name + ": neither file, folder nor link";
            return false;
        }
        // Drops set-id and sticky bits and write access for group and others: 04777 becomes 0755,
        // 0666 becomes 0644.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        r = archive_write_header(out.get(), entry);
        if (r != ARCHIVE_OK) {
            why = name + ": " + archive_error_string(out.get());
            return false;
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            // Unpacked bytes are summed over all entries and checked before the write, so a small
            // archive that expands hugely stops at the cap.
            bytes += size;
            if (bytes > limits.maxBytes) {
                why = "archive too large";
                return false;
            }
            if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
                why = name + ": " + archive_error_string(out.get());
                return false;
            }
        }
        // The block loop ends on any result but OK; only EOF means the entry's data was complete.
        if (r != ARCHIVE_EOF) {
            why = name + ": " + archive_error_string(in.get());
            return false;
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            why = name + ": " + archive_error_string(out.get());
            return false;
        }
    }
    // Closing applies postponed folder times and permissions, so it can still fail; leaving it to
    // the deleter would lose that error.
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        why = archive_error_string(out.get());
        return false;
    }
    return true;
}

}  // namespace SkyletApp
