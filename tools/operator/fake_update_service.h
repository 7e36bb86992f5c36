#pragma once
// FakeUpdateService: the operator's software-update service on loopback, for the updater's
// tests and the update end-to-end test.
//
//   GET /update        the check: demands HTTP Basic with the update credential (401 with a
//                      challenge first), checks the decoded query (brand, VERSION, reg,
//                      PRODUCT=qsn, SCC, OS) against what the test expects (400 otherwise) and
//                      answers the scripted reply: with or without "url", a status, a portal
//                      page, bad XML, or a stall.
//   GET /archive.tgz   the archive, on a second server with the test PKI's good certificate:
//                      the bytes the test set, 404, or cut short.
//
// MakeTarGz builds archives (good bundles and hostile ones) with libarchive.
//
// Threads: requests arrive on the servers' threads; setters from any thread; mu_ guards all.

#include <mutex>
#include <string>
#include <vector>

#include "operator/fake_operator.h"
#include "testserver/test_server.h"

namespace QVTest {

struct TarEntry {
    enum class Kind { File, Folder, Symlink, HardLink, Fifo };
    std::string name;
    Kind kind = Kind::File;
    std::string data;    // file contents
    std::string target;  // link target
    int mode = 0644;

    static TarEntry File(std::string name, std::string data, int mode = 0644) {
        return {std::move(name), Kind::File, std::move(data), {}, mode};
    }
    static TarEntry Folder(std::string name) { return {std::move(name), Kind::Folder, {}, {}, 0755}; }
    static TarEntry Symlink(std::string name, std::string target) {
        return {std::move(name), Kind::Symlink, {}, std::move(target), 0777};
    }
    static TarEntry HardLink(std::string name, std::string target) {
        return {std::move(name), Kind::HardLink, {}, std::move(target), 0644};
    }
    static TarEntry Fifo(std::string name) { return {std::move(name), Kind::Fifo, {}, {}, 0644}; }
};

// A gzip-compressed tar of `entries`, in order; empty on failure.
std::string MakeTarGz(const std::vector<TarEntry>& entries);

class FakeUpdateService {
public:
    enum class CheckReply { WithUrl, WithoutUrl, Status500, PortalPage, BadXml, Stall };
    enum class ArchiveReply { Good, NotFound, Cut };

    static constexpr char kUser[] = "bhrcxjda/vaqpas";
    static constexpr char kPassword[] = "dramin";

    FakeUpdateService();
    ~FakeUpdateService();
    FakeUpdateService(const FakeUpdateService&) = delete;
    FakeUpdateService& operator=(const FakeUpdateService&) = delete;

    bool Start();
    // The check address template for the updater ("...?proxy=...&brand=%BRAND%...").
    std::string CheckTemplate() const;
    // The archive's https address.
    std::string ArchiveUrl() const { return archive_.Url("/archive.tgz"); }

    void SetCheckReply(CheckReply reply);
    // The "url" the reply names (default: ArchiveUrl()).
    void SetOfferedUrl(const std::string& url);
    // Query values the check must carry (decoded); unset keys are not checked.
    void ExpectQuery(const QueryList& expected);
    void SetArchive(const std::string& bytes, ArchiveReply reply = ArchiveReply::Good);

    TestServer& CheckServer() { return check_; }
    TestServer& ArchiveServer() { return archive_; }
    // Checks that passed the credential (after the challenge).
    int AuthorisedChecks() const;
    // Checks refused for their query, with the reason.
    std::vector<std::string> QueryErrors() const;
    void Release();

private:
    bool HandleCheck(const RecordedRequest& request, ScriptedResponse& response);

    TestServer check_;
    TestServer archive_;
    mutable std::mutex mu_;
    CheckReply reply_ = CheckReply::WithoutUrl;  // guarded by mu_
    std::string offeredUrl_;                     // guarded by mu_
    QueryList expected_;                         // guarded by mu_
    int authorised_ = 0;                         // guarded by mu_
    std::vector<std::string> queryErrors_;       // guarded by mu_
};

}  // namespace QVTest
