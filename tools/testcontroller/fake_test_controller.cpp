/*
 * Answers HTTP requests from scripted state: setters and control lines fill the state, and Handle,
 * which server_ calls with a request, turns it into a reply. Handle decodes before it takes mu_,
 * then records the request, lets a due fault replace the reply and otherwise chooses by path. The
 * setters and the readers such as Reports take the same mutex and copy text in or out, so a test
 * can change the script while requests are being served. Control works through those setters and
 * so has to be called without mu_ held.
 */
#include "testcontroller/fake_test_controller.h"

#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>

namespace QVTest {

namespace {

ScriptedResponse Text(const std::string& body, int status = 200) {
    ScriptedResponse r;
    r.status = status;
    r.body = body;
    return r;
}

// The first of duplicate keys wins. A missing key and a key with an empty value both give "", so
// callers can't tell them apart.
std::string QueryValue(const KeyList& query, const std::string& key) {
    for (const auto& [k, v] : query) {
        if (k == key) return v;
    }
    return {};
}

}  // namespace

std::string FakeTestController::VlsFor(const KeyList& query) const {
    std::string testId = QueryValue(query, "testid");
    std::string satellite = QueryValue(query, "satelliteid");
    // A test id outranks a satellite id: "satelliteid=SAT%201&testid=5" looks up "testid=5" only
    // and falls back to vls_, not to the satellite's document, when that has no entry.
    std::string wanted = !testId.empty() ? "testid=" + testId : !satellite.empty() ? "satelliteid=" + satellite : "";
    // Searched from the newest entry back, because the setters append without removing: a second
    // document for the same id hides the first.
    for (auto it = vlsVariants_.rbegin(); !wanted.empty() && it != vlsVariants_.rend(); ++it) {
        if (it->first == wanted) return it->second;
    }
    return vls_;
}

FakeTestController::FakeTestController() {
    server_.SetMaxWorkers(kControllerWorkers);
    server_.SetRequestWaitSeconds(kControllerRequestWaitSeconds);
    // The handler keeps a pointer to this object, which therefore has to stay at its address while
    // the server runs; the class can't be copied.
    server_.SetHandler([this](const RecordedRequest& request, ScriptedResponse& reply) { return Handle(request, reply); });
}

// Stops serving before any member is destroyed. server_ is declared first and so is destroyed
// last, after the mutex and the state that its handler uses.
FakeTestController::~FakeTestController() { Stop(); }

bool FakeTestController::Start(const std::string& address) {
    address_ = address;
    return server_.Start(address);
}
void FakeTestController::Stop() {
    server_.Stop();
    raw_.Stop();
}
int FakeTestController::Port() const { return server_.Port(); }
std::string FakeTestController::HostAndPort() const { return address_ + ":" + std::to_string(server_.Port()); }

void FakeTestController::SetAgentPassword(const std::string& clear) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), digest);
    char hex[2 * SHA_DIGEST_LENGTH + 1];
    // Each call writes two digits and a terminator that the next call overwrites; the last
    // terminator lands at index 40, hence the extra byte in hex. The digits are upper case and
    // Handle compares the text exactly, so a "pass=" in lower case is refused.
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    std::lock_guard<std::mutex> lock(mu_);
    passDigest_ = hex;
}

// Each expansion defines one setter that replaces its string under mu_, so a request sees the old
// text or the new one, never a mixture.
#define TAMSEL_FAKE_SETTER(name, field)                      \
    void FakeTestController::name(const std::string& text) { \
        std::lock_guard<std::mutex> lock(mu_);               \
        field = text;                                        \
    }
TAMSEL_FAKE_SETTER(SetVls, vls_)
TAMSEL_FAKE_SETTER(SetRtaPass, rtapass_)
TAMSEL_FAKE_SETTER(SetAcmCaps, acmcaps_)
TAMSEL_FAKE_SETTER(SetTicket, ticket_)
TAMSEL_FAKE_SETTER(SetTasks, tasks_)
TAMSEL_FAKE_SETTER(SetCorvaneConfig, corvane_)
TAMSEL_FAKE_SETTER(SetInstanceId, instanceId_)
#undef TAMSEL_FAKE_SETTER

void FakeTestController::SetVlsForTestId(int testId, const std::string& document) {
    std::lock_guard<std::mutex> lock(mu_);
    vlsVariants_.emplace_back("testid=" + std::to_string(testId), document);
}

void FakeTestController::SetVlsForSatellite(const std::string& satelliteId, const std::string& document) {
    std::lock_guard<std::mutex> lock(mu_);
    // The id is kept in its decoded form, since VlsFor compares it with a decoded query: "SAT 1"
    // here matches "satelliteid=SAT%201" in a request.
    vlsVariants_.emplace_back("satelliteid=" + satelliteId, document);
}

std::string FakeTestController::StartLyingServer(const std::string& body, long long claimedLength) {
    RawScript script;
    script.pieces.push_back({RawHttpReply("HTTP/1.1 200 OK", "", body, claimedLength), 0});
    raw_.SetScript(script);
    // The raw server is started only while it has no port; a later call just swaps the script, so
    // clients can go on using the same port.
    if (raw_.Port() == 0 && !raw_.Start()) return {};
    return "127.0.0.1:" + std::to_string(raw_.Port());
}

int FakeTestController::LoggedOut() const {
    std::lock_guard<std::mutex> lock(mu_);
    return loggedOut_;
}

void FakeTestController::QueueCorvaneConfig(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    corvaneQueue_.push_back(text);
}

void FakeTestController::SetReportIds(int vlsId, int testId) {
    std::lock_guard<std::mutex> lock(mu_);
    vlsId_ = vlsId;
    testId_ = testId;
}

void FakeTestController::AddFault(const std::string& path, int nth, ScriptedResponse reply) {
    std::lock_guard<std::mutex> lock(mu_);
    // An nth below 1 is treated as 1. The count starts with the requests handled after this call,
    // not with those already recorded.
    faults_.push_back({path, nth < 1 ? 1 : nth, std::move(reply)});
}

void FakeTestController::SetSatelliteFileList(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    hbssList_ = text;
}

void FakeTestController::SetSatelliteFile(const std::string& path, const std::string& body) {
    // The body is copied before the lock is taken. Replacing a file swaps the pointer and leaves
    // the old string alone, so a reply still holding it is unaffected.
    auto shared = std::make_shared<const std::string>(body);
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [p, b] : satelliteFiles_) {
        if (p == path) {
            b = std::move(shared);
            return;
        }
    }
    satelliteFiles_.emplace_back(path, std::move(shared));
}

void FakeTestController::Release() { server_.Release(); }

std::string FakeTestController::Control(const std::string& line) {
    size_t space = line.find(' ');
    std::string command = line.substr(0, space);
    std::string text = space == std::string::npos ? "" : line.substr(space + 1);
    // Turns each backslash followed by "n" into a line break, which lets a one-line command carry
    // a document of several lines. The search resumes after the inserted break.
    for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1)) text.replace(at, 2, "\n");
    if (command == "vls") SetVls(text);
    else if (command == "rtapass") SetRtaPass(text);
    else if (command == "acmcaps") SetAcmCaps(text);
    else if (command == "ticket") SetTicket(text);
    else if (command == "tasks") SetTasks(text);
    else if (command == "corvaneconfig") SetCorvaneConfig(text);
    else if (command == "corvanequeue") QueueCorvaneConfig(text);
    else if (command == "instanceid") SetInstanceId(text);
    else if (command == "password") SetAgentPassword(text);
    else if (command == "hbsslist") SetSatelliteFileList(text);
    else if (command == "satfile") {
        // The path ends at the first space, so it can't contain one itself; the rest, further
        // spaces included, is the file's body.
        size_t gap = text.find(' ');
        if (gap == std::string::npos) return "error: satfile <path> <text>";
        SetSatelliteFile(text.substr(0, gap), text.substr(gap + 1));
    }
    else if (command == "reportids") {
        int vls = 0;
        int test = 0;
        // Both numbers have to parse before either is stored: "reportids 7" yields one conversion,
        // returns the error and leaves the old ids in place.
        if (sscanf(text.c_str(), "%d %d", &vls, &test) != 2) return "error: reportids <vlsid> <testid>";
        SetReportIds(vls, test);
    } else if (command == "vlstestid" || command == "vlssatellite") {
        size_t gap = text.find(' ');
        if (gap == std::string::npos) return "error: " + command + " <id> <text>";
        // atoi gives 0 for an id that isn't a number, so such a document is filed under "testid=0"
        // instead of being reported as an error.
        if (command == "vlstestid") SetVlsForTestId(atoi(text.substr(0, gap).c_str()), text.substr(gap + 1));
        else SetVlsForSatellite(text.substr(0, gap), text.substr(gap + 1));
    } else if (command == "loggedout") {
        return std::to_string(LoggedOut());
    } else if (command == "reports") {
        return std::to_string(Reports().size());
    } else if (command == "requests") {
        return std::to_string(Requests().size());
    } else {
        return "error: unknown command " + command;
    }
    return "ok";
}

std::vector<DecodedReport> FakeTestController::Reports() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
}

std::vector<ControllerRequest> FakeTestController::Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

size_t FakeTestController::Count(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    // Compares the path without its query. Requests answered by a fault or with 404 count too,
    // because Handle records them before it chooses a reply.
    for (const ControllerRequest& r : requests_) n += r.path == path;
    return n;
}

// The runs between escapes are copied whole and the items are read in place: a report of 16 MiB
// is decoded in a few copies, where a byte at a time took a minute under the thread checker and
// kept its relay waiting for the answer past its time-out.
std::string FakeTestController::Decode(std::string_view text) {
    std::string out;
    // Decoding never lengthens the text, so this one reservation is enough.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t const escape = text.find('%', i);
        out.append(text.substr(i, escape == std::string_view::npos ? std::string_view::npos : escape - i));
        if (escape == std::string_view::npos) break;
        i = escape;
        // Both digits must lie inside the text: for a trailing "%4", i + 2 equals the size, so the
        // "%" is kept and the "4" follows as plain text. A "+" isn't turned into a space.
        if (i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16)));
            i += 3;
        } else {
            out.push_back('%');
            i += 1;
        }
    }
    return out;
}

KeyList FakeTestController::DecodePairs(std::string_view text) {
    KeyList pairs;
    size_t start = 0;
    while (start <= text.size()) {
        size_t amp = text.find('&', start);
        // Splitting comes before decoding, so an escaped "&" or "=" stays part of its key or
        // value: "e%3D=1&f" gives {"e=", "1"} and {"f", ""}. Empty items, as in "a=1&&b=2", are
        // dropped.
        std::string_view item = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!item.empty()) {
            size_t eq = item.find('=');
            pairs.emplace_back(Decode(item.substr(0, eq)),
                               eq == std::string_view::npos ? "" : Decode(item.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return pairs;
}

bool FakeTestController::Handle(const RecordedRequest& request, ScriptedResponse& reply) {
    // Handled before the lock, since Control's setters take mu_ themselves and a std::mutex can't
    // be locked twice by one thread. Returning here also keeps control requests out of the record.
    if (request.path == "/control" && request.method == "POST") {
        std::string line = request.body;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        reply = Text(Control(line) + "\n");
        return true;
    }
    ControllerRequest made;
    made.method = request.method;
    made.path = request.path;
    size_t q = request.target.find('?');
    if (q != std::string::npos) made.query = DecodePairs(request.target.substr(q + 1));
    made.body = request.body;
    // A report is decoded before the lock: a large one takes a while, and every other request
    // waits for the lock meanwhile.
    DecodedReport report;
    bool const isReport = made.path == "/velora/VeloraServer/report" && made.method == "POST";
    if (isReport) {
        report.raw = request.body;
        report.keys = DecodePairs(request.body);
        report.plugin = QueryValue(report.keys, "plugin");
        report.lengthMatches = request.Header("Content-Length") == std::to_string(request.body.size());
    }
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(std::move(made));
    // The reference stays valid because nothing else can append to requests_ while the lock is
    // held. made has been moved from, so the code below reads record instead.
    const ControllerRequest& record = requests_.back();
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // Only requests to the fault's own path count it down: with nth 2 the first leaves 1 and
        // passes, the second reaches 0 and gets the reply. The fault is then erased, and later
        // faults on that path don't count this request. A report answered this way isn't added to
        // reports_.
        if (it->path != record.path || --it->remaining > 0) continue;
        reply = it->reply;
        faults_.erase(it);
        return true;
    }
    const std::string& p = record.path;
    if (p == "/velora/VeloraServer/vls") {
        reply = Text(VlsFor(record.query));
    } else if (p == "/velora/VeloraServer/rtapass") {
        reply = Text(rtapass_);
    } else if (p == "/velora/VeloraServer/acmcaps") {
        reply = Text(acmcaps_);
    } else if (p == "/velora/VeloraServer/ticket/ra") {
        reply = Text(ticket_);
    } else if (isReport) {
        reports_.push_back(std::move(report));
        reply = Text("vlsid=" + std::to_string(vlsId_) + "&testid=" + std::to_string(testId_));
    } else if (p == "/velora/rta/getinstanceid") {
        // Until a password is set the digest is empty and everyone is refused; without the first
        // check, a request lacking "pass" would match it.
        bool allowed = !passDigest_.empty() && QueryValue(record.query, "pass") == passDigest_;
        reply = allowed ? Text(instanceId_) : Text("forbidden", 403);
    } else if (p == "/velora/rta/tasks") {
        reply = Text(tasks_);
    } else if (p == "/velora/rta/corvaneconfig") {
        if (corvaneQueue_.empty()) {
            reply = Text(corvane_);
        } else {
            reply = Text(corvaneQueue_.front());
            corvaneQueue_.erase(corvaneQueue_.begin());
        }
    } else if (p == "/velora/rta/logout") {
        bool known = QueryValue(record.query, "instanceid") == instanceId_;
        // Adds 1 for a matching id and 0 otherwise. The id stays valid after a logout, so
        // repeating the request counts again.
        loggedOut_ += known;
        reply = known ? Text("ok") : Text("unknown instance", 400);
    } else if (p == "/velora/rta/testcompleted") {
        reply = Text("ok");
    } else if (p == "/velora/rta/actupass") {
        reply = Text(passDigest_);
    } else if (p == "/velora/satellite/hbsslist") {
        reply = Text(hbssList_);
    } else {
        // Satellite files are looked up last, so one stored under a path handled above is never
        // served. The 404 stands unless a file matches.
        reply = Text("not found", 404);
        for (const auto& [path, body] : satelliteFiles_) {
            if (path != p) continue;
            reply = Text("");
            // The reply shares the stored string instead of copying it under the lock.
            reply.sharedBody = body;
        }
    }
    return true;
}

}  // namespace QVTest
