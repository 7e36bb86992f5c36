/*
 * Packs tar entries into a gzip archive in memory with libarchive, and plays an update service on
 * two test servers: one answers the version check through a handler, the other serves the archive
 * from a fixed route. A check has to pass the credential, then the expected query values, before
 * it gets the scripted reply, whose url leads to the archive server unless another was offered.
 * The setters and the handler share the script, the expectations and the counters under one mutex,
 * so a test can change the reply while the servers run. SetArchive installs the archive route;
 * Start does not.
 */
#include "operator/fake_update_service.h"

#include <archive.h>
#include <archive_entry.h>

namespace QVTest {

std::string MakeTarGz(const std::vector<TarEntry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // libarchive reads the return value as the number of bytes taken, so the callback reports the
    // whole block. `self` is the address of `out` given to archive_write_open, so `out` has to
    // live until the archive is closed.
    auto writer = [](archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    };
    bool ok = archive_write_open(a, &out, nullptr, writer, nullptr) == ARCHIVE_OK;
    for (auto const& e : entries) {
        if (!ok) break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        // A constant time keeps the tar headers independent of the clock.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.kind) {
            case TarEntry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The tar header carries the length ahead of the contents, so the size must be set
                // before archive_write_header.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
                break;
            case TarEntry::Kind::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case TarEntry::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.target.c_str());
                break;
            case TarEntry::Kind::HardLink:
                // A hard link is a regular-file entry that names its target. It gets no size, and
                // its `data` is ignored, since contents are written for Kind::File alone.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.target.c_str());
                break;
            case TarEntry::Kind::Fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        ok = archive_write_header(a, entry) == ARCHIVE_OK;
        if (ok && e.kind == TarEntry::Kind::File && !e.data.empty()) {
            // archive_write_data returns the number of bytes it wrote, or a negative code;
            // anything but the full size fails the whole archive.
            ok = archive_write_data(a, e.data.data(), e.data.size()) == static_cast<la_ssize_t>(e.data.size());
        }
        archive_entry_free(entry);
    }
    // Close stands on the left of && so that it runs even after a failed entry. It also flushes
    // the end of the tar and of the gzip stream into `out`, so `out` is complete only after this
    // line.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok ? out : std::string();
}

FakeUpdateService::FakeUpdateService() : check_(TlsCert::None), archive_(TlsCert::Good) {}

// mu_ and the script are declared after the servers and so are destroyed before them. Stopping
// both servers first keeps a late request from reaching members that are already gone.
FakeUpdateService::~FakeUpdateService() {
    check_.Stop();
    archive_.Stop();
}

bool FakeUpdateService::Start() {
    // The handler is in place before either server starts, so the first check already finds it.
    check_.SetHandler([this](const RecordedRequest& r, ScriptedResponse& s) { return HandleCheck(r, s); });
    // The archive server first: the check server's threads read its address.
    return archive_.Start() && check_.Start();
}

// The %NAME% parts are left unfilled; the user of the template puts the values in.
std::string FakeUpdateService::CheckTemplate() const {
    return check_.Url("/update?proxy=QV_CLIENTUPDATE&brand=%BRAND%&VERSION=%VER%&reg=%REG%&PRODUCT=qsn&SCC=%SCC%&OS=%PLATFORM%");
}

void FakeUpdateService::SetCheckReply(CheckReply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    reply_ = reply;
}

void FakeUpdateService::SetOfferedUrl(const std::string& url) {
    std::lock_guard<std::mutex> lock(mu_);
    offeredUrl_ = url;
}

void FakeUpdateService::ExpectQuery(const QueryList& expected) {
    std::lock_guard<std::mutex> lock(mu_);
    expected_ = expected;
}

void FakeUpdateService::SetArchive(const std::string& bytes, ArchiveReply reply) {
    ScriptedResponse r;
    r.contentType = "application/gzip";
    switch (reply) {
        case ArchiveReply::Good:
            r.body = bytes;
            break;
        case ArchiveReply::NotFound:
            r.status = 404;
            r.body = "no such archive";
            break;
        case ArchiveReply::Cut:
            r.body = bytes;
            // Announces the full archive but closes halfway, rounded down: 1001 bytes break off
            // after 500.
            r.closeAfterBodyBytes = static_cast<int>(bytes.size() / 2);
            break;
    }
    archive_.SetRoute("/archive.tgz", r);
}

int FakeUpdateService::AuthorisedChecks() const {
    std::lock_guard<std::mutex> lock(mu_);
    return authorised_;
}

std::vector<std::string> FakeUpdateService::QueryErrors() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queryErrors_;
}

void FakeUpdateService::Release() { check_.Release(); }

// Returns false for a path other than /update, which leaves the request unanswered here. The
// credential is compared before the lock is taken because it rests on constants only.
bool FakeUpdateService::HandleCheck(const RecordedRequest& request, ScriptedResponse& response) {
    if (request.path != "/update") return false;
    std::string const expectedAuth = "Basic " + Base64(std::string(kUser) + ":" + kPassword);
    if (request.Header("Authorization") != expectedAuth) {
        response.status = 401;
        response.headers = {{"WWW-Authenticate", "Basic realm=\"update\""}};
        response.body = "authorisation required";
        return true;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Counts each check with the right credential, even one refused below for its query. A client
    // that waits for the 401 before it sends the credential makes two requests and adds one here.
    ++authorised_;
    QueryList const query = ParseQuery(request.target);
    // Stops at the first mismatch, so a request adds at most one error. If PRODUCT=qsn is expected
    // and the key is missing, the entry reads "PRODUCT=<absent> (expected qsn)". Keys that are not
    // expected pass unnoticed.
    for (auto const& [key, value] : expected_) {
        std::string const got = QueryValue(query, key, "<absent>");
        if (got != value) {
            queryErrors_.push_back(key + "=" + got + " (expected " + value + ")");
            response.status = 400;
            response.body = "bad query";
            return true;
        }
    }
    std::string const url = offeredUrl_.empty() ? archive_.Url("/archive.tgz") : offeredUrl_;
    response.contentType = "text/xml";
    switch (reply_) {
        case CheckReply::WithUrl:
            response.body = "<?xml version=\"1.0\"?>\n<update>\n  <version>0509000100</version>\n  <url>" + url +
                            "</url>\n</update>\n";
            break;
        case CheckReply::WithoutUrl:
            response.body = "<?xml version=\"1.0\"?>\n<update>\n  <uptodate/>\n</update>\n";
            break;
        case CheckReply::Status500:
            response.status = 500;
            // The body is well formed and names the url, so only the status tells the client not
            // to use it.
            response.body = "<update><url>" + url + "</url></update>";
            break;
        case CheckReply::PortalPage:
            response.contentType = "text/html";
            response.body =
                "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Hotspot login</title></head>"
                "<body><form action=\"/login\"><input name=\"user\"><br></form></body></html>";
            break;
        case CheckReply::BadXml:
            // The url element is left open, which makes the document malformed although the
            // address can still be read in it.
            response.body = "<update><url>" + url + "</update>";
            break;
        case CheckReply::Stall:
            response.stallBeforeReply = true;
            break;
    }
    return true;
}

}  // namespace QVTest
