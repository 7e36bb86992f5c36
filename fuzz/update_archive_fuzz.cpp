// The update archive unpacker: the input, gzip-compressed as a downloaded archive would be, is
// unpacked into a folder; nothing may appear beside that folder, whatever the entries say.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "folder_listing.h"
#include "temp_folder.h"
#include "tree_removal.h"
#include "update_archive.h"

namespace {

// The input as a gzip stream (libarchive's raw format with the gzip filter).
std::string Gzip(const uint8_t* data, size_t size) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_raw(a);
    auto writer = [](archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    };
    archive_write_open(a, &out, nullptr, writer, nullptr);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    archive_write_header(a, entry);
    archive_write_data(a, data, size);
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string folder = TamselFuzz::Folder();
    folder.pop_back();
    TamselHelper::RemoveTree(folder + "/out");
    TamselFuzz::EmptyFolder();
    std::string const archive = folder + "/in.tgz";
    std::string const compressed = Gzip(data, size);
    TamselFuzz::WriteFile(archive, reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size());
    mkdir((folder + "/out").c_str(), 0700);
    std::string why;
    SkyletApp::UnpackLimits limits;
    limits.maxEntries = 200;
    limits.maxBytes = 1 << 20;
    SkyletApp::UnpackArchive(archive, folder + "/out", limits, why);
    int const fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    for (auto const& name : TamselHelper::FolderEntryNames(fd)) {
        if (name != "in.tgz" && name != "out") std::abort();
    }
    close(fd);
    TamselHelper::RemoveTree(folder + "/out");
    return 0;
}
