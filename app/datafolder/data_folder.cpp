/*
 * Creates the data folder one path level at a time, then seeds it from a stock folder. Seeding and
 * replacing share one copy routine, which writes and syncs a temporary beside the target before
 * giving it the final name, so that name never stands for a half-written file. Seeding stops at
 * the first failed copy and leaves the earlier ones in place; a later run skips those and goes on
 * with the missing ones.
 */
#include "datafolder/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Skylet {

namespace {

// Tries each prefix that ends at a slash, then the whole path: "/a/b" gives "" (skipped), "/a" and
// "/a/b". Setting pos past the end after the last part ends the loop.
bool MakeDirs(std::string const& path, std::string& error) {
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t const next = path.find('/', pos);
        partial = path.substr(0, next == std::string::npos ? path.size() : next);
        pos = next == std::string::npos ? path.size() + 1 : next + 1;
        if (partial.empty()) continue;
        // Parents usually exist already, so EEXIST is no error. Mode 0700 applies only to levels
        // made here; existing ones keep their permissions.
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make the data folder \"" + partial + "\": " + std::strerror(errno);
            return false;
        }
    }
    // EEXIST is also what mkdir gives for a plain file of that name, so the type is checked here.
    // stat follows links: a link to a folder passes.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "the data folder \"" + path + "\" is not a folder";
        return false;
    }
    return true;
}

// lstat looks at the link itself, so a dangling link counts as present and seeding leaves it
// alone.
bool Exists(std::string const& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// write may take fewer bytes than asked, so the rest is offered again until nothing is left.
bool WriteAll(int fd, char const* data, size_t size) {
    while (size > 0) {
        ssize_t const n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies through a temporary in the target folder and links it to its name, which fails when a
// file of that name appeared meanwhile: an existing copy is never replaced. With `replace` the
// temporary is renamed over the name instead.
bool CopyStock(std::string const& from, std::string const& to, bool replace, std::string& error) {
    int const in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = "cannot read the stock file \"" + from + "\": " + std::strerror(errno);
        return false;
    }
    // Same folder as the target, because rename and link work only within one file system.
    std::string const temp = to + ".skylet-tmp";
    // A temporary left by an interrupted run would make the O_EXCL open below fail.
    unlink(temp.c_str());
    int const out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        error = "cannot write \"" + temp + "\": " + std::strerror(errno);
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t const n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    // The data must reach the disk before the name does, or a crash could leave the final name on
    // an incomplete file.
    if (ok && fsync(out) != 0) ok = false;
    close(out);
    close(in);
    if (!ok) {
        error = "cannot copy \"" + from + "\" to \"" + to + "\"";
        unlink(temp.c_str());
        return false;
    }
    if (replace) {
        if (rename(temp.c_str(), to.c_str()) != 0) {
            error = "cannot place \"" + to + "\": " + std::strerror(errno);
            unlink(temp.c_str());
            return false;
        }
        return true;
    }
    if (link(temp.c_str(), to.c_str()) != 0 && errno != EEXIST) {
        error = "cannot place \"" + to + "\": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    // After a successful link the file has two names and this drops the spare one; after EEXIST it
    // discards the unneeded copy.
    unlink(temp.c_str());
    return true;
}

}  // namespace

std::vector<std::string> const& StockFileNames() {
    static std::vector<std::string> const names = {"def.xml", "caps.xml", "talconfig.xml", "config.xml",
                                                   "exclusion.txt"};
    return names;
}

bool ReplaceWithStockFile(std::string const& dir, std::string const& stockDir, std::string const& name,
                          std::string& error) {
    std::string stock = stockDir;
    while (stock.size() > 1 && stock.back() == '/') stock.pop_back();
    std::string const from = stock + "/" + name;
    // An empty stockDir would turn `from` into "/" plus the name, a file in the root folder, so it
    // is refused here.
    if (stockDir.empty() || !Exists(from)) {
        error = "no stock copy of " + name;
        return false;
    }
    return CopyStock(from, dir + name, true, error);
}

DataFolderResult PrepareDataFolder(std::string const& dir, std::string const& stockDir) {
    DataFolderResult r;
    if (dir.empty()) {
        r.error = "no data folder given";
        return r;
    }
    std::string folder = dir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!MakeDirs(folder, r.error)) return r;
    // "/data//" is trimmed to "/data" and becomes "/data/"; the root stays "/" rather than "//".
    r.path = folder == "/" ? folder : folder + "/";
    if (!stockDir.empty()) {
        std::string stock = stockDir;
        while (stock.size() > 1 && stock.back() == '/') stock.pop_back();
        for (std::string const& name : StockFileNames()) {
            std::string const from = stock + "/" + name;
            std::string const to = r.path + name;
            // A stock file that is absent is skipped without an error.
            if (!Exists(from) || Exists(to)) continue;
            if (!CopyStock(from, to, false, r.error)) return r;
            r.copied.push_back(name);
        }
    }
    r.ok = true;
    return r;
}

}  // namespace Skylet
