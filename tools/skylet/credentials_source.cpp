/*
 * Obtains a user name and password once and keeps them for later calls. Get holds the mutex while
 * it reads the file or waits for the console, so a second thread waits and then receives the first
 * one's result. A file, when named, takes the place of the console entirely, and
 * ReadCredentialsFile hands back either a complete pair or nullopt with a sentence in its error
 * argument.
 */
#include "skylet/credentials_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "skylet/console.h"

namespace Skylet {

namespace {
constexpr size_t kMaxFileBytes = 4096;

void StripLineEnd(std::string& s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
}
}  // namespace

std::optional<Credentials> ReadCredentialsFile(std::string const& path, std::string& error) {
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot open the credentials file \"" + path + "\"";
        return std::nullopt;
    }
    struct stat st {};
    std::string text;
    // Asked of the open descriptor, so the mode tested below belongs to the file that is read,
    // even if the path is replaced meanwhile.
    bool ok = fstat(fd, &st) == 0;
    if (!ok || !S_ISREG(st.st_mode)) {
        error = "the credentials file \"" + path + "\" is not a regular file";
    } else if ((st.st_mode & 077) != 0) {
        error = "the credentials file \"" + path + "\" is readable by others; make it private (chmod 600)";
        ok = false;
    } else {
        // One byte over the limit, so that a file of 4096 bytes passes and one of 4097 is seen to
        // be too large.
        char buffer[kMaxFileBytes + 1];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxFileBytes) {
            text.append(buffer, static_cast<size_t>(n));
        }
        if (n < 0) {
            error = "cannot read the credentials file \"" + path + "\"";
            ok = false;
        } else if (text.size() > kMaxFileBytes) {
            error = "the credentials file \"" + path + "\" is too large";
            ok = false;
        }
    }
    close(fd);
    if (!ok) return std::nullopt;

    size_t const first = text.find('\n');
    if (first == std::string::npos) {
        error = "the credentials file \"" + path + "\" needs the user name on its first line and the password on its second";
        return std::nullopt;
    }
    Credentials c;
    c.user = text.substr(0, first);
    size_t const second = text.find('\n', first + 1);
    // Without a second line end the password runs to the end of the text: for "ann\nxy", first is
    // 3 and the password is "xy". Further lines are ignored.
    c.password = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    StripLineEnd(c.user);
    StripLineEnd(c.password);
    if (c.user.empty()) {
        error = "the credentials file \"" + path + "\" has an empty user name";
        return std::nullopt;
    }
    if (c.user.size() > CredentialsSource::kMaxFieldBytes || c.password.size() > CredentialsSource::kMaxFieldBytes) {
        error = "the user name or password in \"" + path + "\" is longer than 255 bytes";
        return std::nullopt;
    }
    return c;
}

std::optional<Credentials> CredentialsSource::Get(bool required) {
    std::lock_guard<std::mutex> lock(mu_);
    // A failed attempt counts too: with tried_ set and known_ empty, later calls return nullopt
    // without reading or asking again.
    if (known_ || tried_) return known_;
    // A file is read whenever the engine asks; the user is asked only when it must have them.
    if (!file_.empty()) {
        tried_ = true;
        known_ = ReadCredentialsFile(file_, error_);
        return known_;
    }
    // tried_ stays false here, so a later call with required set can still ask.
    if (!required || console_ == nullptr) return std::nullopt;
    tried_ = true;
    std::optional<std::string> user = console_->Ask("User name: ");
    if (!user || user->empty()) return std::nullopt;
    std::optional<std::string> password = console_->Ask("Password for " + *user + ": ", true);
    if (!password) return std::nullopt;
    if (user->size() > kMaxFieldBytes || password->size() > kMaxFieldBytes) {
        error_ = "the user name or password is longer than 255 bytes";
        return std::nullopt;
    }
    known_ = Credentials{*user, *password};
    return known_;
}

std::string CredentialsSource::Error() {
    std::lock_guard<std::mutex> lock(mu_);
    return error_;
}

bool CredentialsSource::Asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return tried_;
}

}  // namespace Skylet
