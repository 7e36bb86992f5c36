/*
 * Asks the update service for a newer version, downloads the offered archive, unpacks it and
 * starts the bundle inside in place of this process. State passes along in members guarded by mu_:
 * a check sets downloadUrl_, a download sets downloadFolder_ and installFile_, and ApplyUpdate
 * consumes these two. checkMu_ and downloadMu_ let one run of a kind go at a time, while the run
 * slots let a second caller wait for the first one's answer. Cancel stops one caller's transfers,
 * and Close stops those of both.
 */
#include "software_updater.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/platform_identity.h"
#include "update_reply.h"
#include "web_client.h"
#include "folder_listing.h"
#include "tree_removal.h"

namespace SkyletApp {
namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that itself contains from is
    // not expanded again. from must not be empty, as an empty text is found at each position.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

bool Is2xx(long status) { return status >= 200 && status <= 299; }

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

size_t CallerIndex(SoftwareUpdater::Caller caller) { return caller == SoftwareUpdater::Caller::Automatic ? 0 : 1; }

}  // namespace

bool ReplaceProcess(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    return false;
}

SoftwareUpdater::SoftwareUpdater(Config config, UpdateBridge& bridge, TimeSource& time,
                                 std::function<UpdateIdentity()> identity, ProcessReplacer replacer)
    : config_(std::move(config)), bridge_(bridge), time_(time), identity_(std::move(identity)),
      replacer_(std::move(replacer)) {}

SoftwareUpdater::~SoftwareUpdater() { Close(); }

std::string SoftwareUpdater::Escape(const std::string& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            // The high and low four bits become two hex digits: a space, 0x20, gives %20, and '%'
            // itself, 0x25, gives %25.
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string SoftwareUpdater::BuildCheckUrl() {
    std::string url = bridge_.AppSetting("/SoftwareUpdate/URL");
    if (url.empty()) url = config_.serviceBase + kCheckTemplate;
    UpdateIdentity const id = identity_ ? identity_() : UpdateIdentity{};
    // Escape turns each '%' of a value into %25, so a brand text such as "%VER%" cannot be taken
    // for a placeholder by the replacements that follow.
    ReplaceAll(url, "%BRAND%", Escape(id.brand));
    ReplaceAll(url, "%VER%", Escape(config_.versionText));
    ReplaceAll(url, "%REG%", Escape(id.registrationNumber.empty() ? "0" : id.registrationNumber));
    ReplaceAll(url, "%SCC%", Escape(id.sccCode));
    ReplaceAll(url, "%PLATFORM%", QV::kPlatformUpdateName);
    return url;
}

void SoftwareUpdater::Report(const std::string& result, bool moveCheckDate) {
    std::string url;
    int64_t const now = time_.NowSeconds();
    {
        std::lock_guard<std::mutex> lock(mu_);
        // lastCheck_ drives the due test in RunAutomatic, so passing false leaves the next
        // automatic check as due as it was.
        if (moveCheckDate) lastCheck_ = now;
        url = checkUrl_;
    }
    // The bridge is called after the lock is released, so it may ask this object for its state
    // without blocking on mu_.
    bridge_.ReportUpdate({"SOFTWAREUPDATE", url, result, "", now, now + kCheckIntervalSeconds});
}

// Takes no lock itself, as Track and AwaitSlot call it with mu_ held and locking that twice would
// deadlock.
bool SoftwareUpdater::Stopped(Caller caller) const { return cancelled_[CallerIndex(caller)] || closed_; }

void SoftwareUpdater::Track(WebClient& client, Caller caller) {
    std::lock_guard<std::mutex> lock(mu_);
    // Cancel sets its flag before taking mu_, so either this test sees the flag or Cancel finds
    // the client in running_; a transfer cannot slip between the two.
    if (Stopped(caller)) client.Cancel();
    // The list keeps a bare pointer to a client on the run's stack, so Untrack has to come before
    // that client goes out of scope.
    running_.push_back({&client, caller});
}

void SoftwareUpdater::Untrack(WebClient& client) {
    std::lock_guard<std::mutex> lock(mu_);
    running_.erase(std::remove_if(running_.begin(), running_.end(), [&](Transfer const& t) { return t.client == &client; }),
                   running_.end());
}

// Clears an earlier Cancel of this caller; without it Stopped would stay true and later transfers
// would be cancelled as soon as they are tracked. closed_ is not touched.
void SoftwareUpdater::BeginRun(Caller caller) { cancelled_[CallerIndex(caller)] = false; }

void SoftwareUpdater::Cancel(Caller caller) {
    cancelled_[CallerIndex(caller)] = true;
    // The lock matters for the notify too: a waiter that has tested Stopped but not yet gone to
    // sleep would otherwise miss the wake-up.
    std::lock_guard<std::mutex> lock(mu_);
    for (Transfer const& t : running_) {
        if (t.caller == caller) t.client->Cancel();
    }
    slotEnded_.notify_all();
}

void SoftwareUpdater::Close() {
    closed_ = true;
    std::lock_guard<std::mutex> lock(mu_);
    for (Transfer const& t : running_) t.client->Cancel();
    slotEnded_.notify_all();
}

void SoftwareUpdater::BeginSlot(RunSlot& slot) {
    std::lock_guard<std::mutex> lock(mu_);
    slot.running = true;
}

void SoftwareUpdater::EndSlot(RunSlot& slot, int outcome) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        slot.running = false;
        // A negative outcome, used by ApplyUpdate, ends the slot without a result: waiters wake,
        // see ended unchanged and try again.
        if (outcome >= 0) {
            slot.outcome = outcome;
            ++slot.ended;
        }
    }
    slotEnded_.notify_all();
}

bool SoftwareUpdater::AwaitSlot(RunSlot& slot, uint64_t seen, int& outcome, Caller caller) {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiters_;
    // ended is compared with the count taken before the attempt. If seen was 4 and a run finished
    // meanwhile, ended is 5 and the wait returns at once with that result. It also returns when
    // nothing runs or the caller was stopped.
    slotEnded_.wait(lock, [&] { return slot.ended != seen || !slot.running || Stopped(caller); });
    --waiters_;
    if (slot.ended == seen) return false;
    outcome = slot.outcome;
    return true;
}

std::optional<SoftwareUpdater::CheckResult> SoftwareUpdater::CheckForUpdate(Caller caller) {
    std::unique_lock<std::mutex> busy(checkMu_, std::try_to_lock);
    if (!busy.owns_lock()) return std::nullopt;
    BeginSlot(checkSlot_);
    CheckResult const result = RunCheck(caller);
    // The slot ends while busy is still held, so a woken waiter may find the lock taken for a
    // moment and has to try again.
    EndSlot(checkSlot_, static_cast<int>(result));
    return result;
}

std::optional<SoftwareUpdater::DownloadResult> SoftwareUpdater::DownloadUpdate(Caller caller) {
    std::unique_lock<std::mutex> busy(downloadMu_, std::try_to_lock);
    if (!busy.owns_lock()) return std::nullopt;
    BeginSlot(downloadSlot_);
    DownloadResult const result = RunDownload(caller);
    EndSlot(downloadSlot_, static_cast<int>(result));
    return result;
}

// The manual road's check while the automatic road's runs: the user is shown that check's answer
// rather than a failure that did not happen. A run that ended between finding the slot taken and
// the wait has its result taken; when the slot was taken by something that is not a check of this
// kind (an unpack holding the download's lock), or the run waited for was cancelled by its own
// caller, this caller tries again once that ended.
SoftwareUpdater::CheckResult SoftwareUpdater::CheckOrAwaitRunning(Caller caller) {
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Has to be read before trying the lock; read afterwards, a run that ended in between
            // would already be counted and its result missed.
            seen = checkSlot_.ended;
        }
        if (std::optional<CheckResult> const result = CheckForUpdate(caller)) return *result;
        int outcome = 0;
        if (AwaitSlot(checkSlot_, seen, outcome, caller) && !Stopped(caller) &&
            static_cast<CheckResult>(outcome) != CheckResult::Cancelled) {
            return static_cast<CheckResult>(outcome);
        }
        if (Stopped(caller)) return CheckResult::Cancelled;
        // Covers the moments when a run has ended its slot but not yet released the lock, or holds
        // the lock but has not begun its slot; AwaitSlot returns at once then.
        std::this_thread::yield();
    }
}

SoftwareUpdater::DownloadResult SoftwareUpdater::DownloadOrAwaitRunning(Caller caller) {
    // Works as CheckOrAwaitRunning does, but the lock may also be held by ApplyUpdate, whose slot
    // ends without a result. A failed unpack leaves installFile_ empty, so the next DownloadUpdate
    // fetches the archive anew.
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(mu_);
            seen = downloadSlot_.ended;
        }
        if (std::optional<DownloadResult> const result = DownloadUpdate(caller)) return *result;
        int outcome = 0;
        if (AwaitSlot(downloadSlot_, seen, outcome, caller) && !Stopped(caller) &&
            static_cast<DownloadResult>(outcome) != DownloadResult::Cancelled) {
            return static_cast<DownloadResult>(outcome);
        }
        if (Stopped(caller)) return DownloadResult::Cancelled;
        std::this_thread::yield();
    }
}

SoftwareUpdater::CheckResult SoftwareUpdater::RunCheck(Caller caller) {
    std::string const url = BuildCheckUrl();
    {
        std::lock_guard<std::mutex> lock(mu_);
        checkUrl_ = url;
    }
    bridge_.Log("Software update check with URL: " + url);

    WebRequest request;
    request.url = url;
    request.userAgent = bridge_.UserAgent();
    request.timeoutMs = config_.timeoutMs;
    request.user = config_.user;
    request.password = config_.password;
    request.caFile = config_.caFile;
    request.maxBodyBytes = kMaxUpdateReplyBytes;
    WebClient client(request);
    Track(client, caller);
    client.Fetch();
    Untrack(client);
    // Ended by a Cancel or a Close: nobody waits for the answer any more, and nothing failed.
    if (client.Outcome() == WebOutcome::Cancelled) {
        bridge_.Log("Software update check cancelled");
        return CheckResult::Cancelled;
    }
    bool const answered = client.IsDone() && client.Outcome() == WebOutcome::Completed && Is2xx(client.StatusCode());
    UpdateReply reply;
    if (answered) {
        bridge_.Log("Software Updater response: " + client.BodyText());
        reply = ParseUpdateReply(client.Body());
    }
    if (!answered || !reply.wellFormed) {
        bridge_.Log(answered ? "Software update reply is not readable" : "Software update check got no answer");
        bool report = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            report = !failureReported_;
            failureReported_ = true;
        }
        // Reported once per run of failures; the check date stays so the next tick retries.
        if (report) Report("FAILURE", false);
        return CheckResult::Failed;
    }
    bool const https = strncasecmp(reply.url.c_str(), "https://", 8) == 0;
    std::string known;
    {
        std::lock_guard<std::mutex> lock(mu_);
        failureReported_ = false;
        lastCheck_ = time_.NowSeconds();
        // A reply without a url leaves downloadUrl_ as it was, so an offer from an earlier check
        // still makes this one Offered.
        if (https) downloadUrl_ = reply.url;
        known = downloadUrl_;
    }
    if (!reply.url.empty() && !https) {
        // The archive is unsigned: only a server-authenticated transfer may bring it.
        bridge_.Log("Update Url refused, not https: " + reply.url);
        Report("FAILURE", true);
        return CheckResult::Failed;
    }
    if (https) bridge_.Log("Update Url:" + reply.url);
    if (known.empty()) {
        Report("UPTODATE", true);
        return CheckResult::UpToDate;
    }
    return CheckResult::Offered;
}

SoftwareUpdater::DownloadResult SoftwareUpdater::RunDownload(Caller caller) {
    std::string url;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!installFile_.empty()) return DownloadResult::Ready;
        url = downloadUrl_;
    }
    bridge_.Log("Downloading software update with url: " + url);
    if (url.empty()) {
        Report("FAILURE", true);
        bridge_.Log("Software update download failed");
        return DownloadResult::Failed;
    }
    std::string const root = !config_.tempRoot.empty() ? config_.tempRoot
                             : getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR")
                                                                      : "/tmp";
    std::string folder = root + "/" + kTempTemplate;
    if (!mkdtemp(folder.data())) {
        Report("FAILURE", true);
        bridge_.Log("Software update download failed: cannot make " + folder + ": " + std::strerror(errno));
        return DownloadResult::Failed;
    }
    std::string const archive = folder + "/" + kArchiveName;
    WebRequest request;
    request.url = url;
    request.userAgent = bridge_.UserAgent();
    request.caFile = config_.caFile;
    WebClient client(request);
    Track(client, caller);
    WebOutcome const outcome = client.Download(archive);
    Untrack(client);
    if (outcome == WebOutcome::Completed && Is2xx(client.StatusCode())) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Both fields are set together and after a complete 2xx transfer, so a non-empty
            // installFile_ comes with its folder.
            downloadFolder_ = folder;
            installFile_ = archive;
        }
        Report("SUCCESS", true);
        return DownloadResult::Ready;
    }
    TamselHelper::RemoveTree(folder);
    if (outcome == WebOutcome::Cancelled) {
        bridge_.Log("Software update download cancelled");
        return DownloadResult::Cancelled;
    }
    Report("FAILURE", true);
    bridge_.Log("Software update download failed: status " + std::to_string(client.StatusCode()) + " " + client.Error());
    return DownloadResult::Failed;
}

bool SoftwareUpdater::RunAutomatic() {
    int64_t const now = time_.NowSeconds();
    bool found;
    bool due;
    {
        std::lock_guard<std::mutex> lock(mu_);
        found = !downloadUrl_.empty();
        // now < lastCheck_ means the clock was set back; without that test no check would be due
        // until it caught up again.
        due = now - lastCheck_ > kCheckIntervalSeconds || now < lastCheck_;
    }
    // When a check is due, its answer replaces the stored one. An empty optional, given when a
    // check is already running, compares unequal to Offered and counts as not found.
    if (due) found = CheckForUpdate(Caller::Automatic) == CheckResult::Offered;
    if (!found || DownloadUpdate(Caller::Automatic) != DownloadResult::Ready) return false;
    std::lock_guard<std::mutex> lock(mu_);
    // A ready archive prompts at most once per interval; NotePrompt sets the same date, so a
    // prompt noted there also delays this one.
    if (time_.NowSeconds() - lastPrompt_ <= kPromptIntervalSeconds) return false;
    lastPrompt_ = time_.NowSeconds();
    return true;
}

void SoftwareUpdater::NotePrompt() {
    std::lock_guard<std::mutex> lock(mu_);
    lastPrompt_ = time_.NowSeconds();
}

void SoftwareUpdater::ReportCancelled() { Report("CANCELLED", true); }

bool SoftwareUpdater::ApplyUpdate() {
    // Waits for a running download rather than refusing, and then keeps new ones out while the
    // folder is unpacked or removed.
    std::unique_lock<std::mutex> busy(downloadMu_);
    // Holding the download's lock, an unpack leaves no download to run; one waiting for a download
    // tries again when the unpack ended.
    BeginSlot(downloadSlot_);
    struct SlotEnd {
        SoftwareUpdater& self;
        // Declared after busy, this ends the slot on each way out, just before the lock is
        // released.
        ~SlotEnd() { self.EndSlot(self.downloadSlot_, -1); }
    } slotEnd{*this};
    std::string folder;
    std::string archive;
    {
        std::lock_guard<std::mutex> lock(mu_);
        folder = downloadFolder_;
        archive = installFile_;
    }
    if (archive.empty()) return false;
    auto fail = [&](const std::string& why) {
        bridge_.Log("Software update unpack failed: " + why);
        TamselHelper::RemoveTree(folder);
        {
            std::lock_guard<std::mutex> lock(mu_);
            // The fields are cleared along with the folder, so the next download starts afresh
            // instead of reporting a removed archive as Ready.
            downloadFolder_.clear();
            installFile_.clear();
        }
        Report("FAILURE", true);
        return false;
    };
    std::string why;
    if (!UnpackArchive(archive, folder, config_.unpackLimits, why)) return fail(why);
    unlink(archive.c_str());
    std::vector<std::string> bundles;
    int const dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        for (auto const& name : TamselHelper::FolderEntryNames(dirFd)) {
            if (EndsWith(name, ".app")) bundles.push_back(name);
        }
        close(dirFd);
    }
    std::sort(bundles.begin(), bundles.end());
    for (auto const& name : bundles) {
        std::string const program = folder + "/" + name + "/" + config_.bundleProgram;
        struct stat st{};
        if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bridge_.Log("Launching: " + program);
        // ReplaceProcess does not return on success, so a true can come just from another
        // replacer; a false moves on to the next bundle. "-install" makes the new copy enter
        // install mode.
        if (replacer_(program, {"-install"})) return true;
    }
    return fail("no application bundle to start");
}

int SoftwareUpdater::Waiters() {
    // AwaitSlot releases mu_ while it sleeps, so this can count the waiting callers without
    // blocking behind them.
    std::lock_guard<std::mutex> lock(mu_);
    return waiters_;
}

int64_t SoftwareUpdater::LastCheck() {
    std::lock_guard<std::mutex> lock(mu_);
    return lastCheck_;
}
std::string SoftwareUpdater::DownloadUrl() {
    // The copy is made under the lock, as a run on another thread may change the string right
    // after.
    std::lock_guard<std::mutex> lock(mu_);
    return downloadUrl_;
}
std::string SoftwareUpdater::DownloadFolder() {
    std::lock_guard<std::mutex> lock(mu_);
    return downloadFolder_;
}
std::string SoftwareUpdater::InstallFile() {
    std::lock_guard<std::mutex> lock(mu_);
    return installFile_;
}

}  // namespace SkyletApp
