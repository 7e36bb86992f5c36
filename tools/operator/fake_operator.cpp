/*
 * Serves scripted replies for a loopback test operator: the constructor hooks Handle into the test
 * server, which passes it each request, and Handle picks the reply by path. The setters and the
 * reply builders share the fields under mu_, so a knob turned between two requests shapes the
 * later one. Control turns a text line into the same setter calls, which lets a separate process
 * drive the server through POST /control. Stalls, cuts and slow bodies are only marked on the
 * response here, so mu_ is free again before they happen.
 */
#include "operator/fake_operator.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef TAMSEL_HAVE_PORTAL
#include "portal/fake_portal.h"
#endif

namespace QVTest {

#ifndef TAMSEL_HAVE_PORTAL
// Only the name is needed for the unique_ptr when the portal tool is not built.
class FakePortal {};
#endif

namespace {

// Returns 0 to 15 for a hex digit of either case and -1 otherwise; UrlDecode relies on the -1 to
// recognise a broken escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A zero or negative count gives an empty string; without the check a negative n would become a
// huge size_t.
std::string Repeat(char c, int n) { return n > 0 ? std::string(static_cast<size_t>(n), c) : std::string(); }

// True for empty text as well, so callers that need at least one digit test for emptiness
// themselves.
bool AllDigits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

ScriptedResponse Xml(const std::string& body) {
    ScriptedResponse r;
    r.status = 200;
    r.contentType = "text/xml";
    r.body = body;
    return r;
}

// The short body names the code, for example "status 400", so a forced error is recognisable in a
// client's log.
ScriptedResponse Status(int status) {
    ScriptedResponse r;
    r.status = status;
    r.body = "status " + std::to_string(status);
    return r;
}

}  // namespace

// Decodes in one pass and does not rescan its output, so "%2B" yields a plus sign and not a blank.
// A broken or cut-off escape such as "%4g" or a trailing "%2" is copied as it stands.
std::string UrlDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            // For "%41" this is 4 * 16 + 1 = 65, the letter A; the two digits are then skipped
            // here and the percent sign by the loop.
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits at "&" and "=" before decoding, so an encoded "%26" or "%3D" stays inside its key or
// value. "/p?a=1&&b" gives a="1" and b="": empty parts are dropped, and a key without "=" gets an
// empty value. Order and duplicates are kept.
QueryList ParseQuery(const std::string& target) {
    QueryList out;
    size_t const q = target.find('?');
    if (q == std::string::npos) return out;
    std::string const query = target.substr(q + 1);
    size_t start = 0;
    // start may equal the size after a trailing "&"; substr accepts that position and returns an
    // empty part. The last part sets end to the size, so start moves past it and the loop ends.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string const part = query.substr(start, end - start);
        if (!part.empty()) {
            size_t const eq = part.find('=');
            if (eq == std::string::npos) {
                out.emplace_back(UrlDecode(part), "");
            } else {
                // Only the first "=" separates, so "x=1=2" gives x="1=2".
                out.emplace_back(UrlDecode(part.substr(0, eq)), UrlDecode(part.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
    return out;
}

std::string QueryValue(const QueryList& query, const std::string& key, const std::string& missing) {
    for (const auto& kv : query) {
        if (kv.first == key) return kv.second;
    }
    return missing;
}

// Tells a key with an empty value from an absent one, which QueryValue with its default cannot do.
bool HasQueryKey(const QueryList& query, const std::string& key) {
    for (const auto& kv : query) {
        if (kv.first == key) return true;
    }
    return false;
}

// The ids must stay in step: profileid 10 and scriptid 100 in the network list refer to the
// Profile and Script further down. groupid and network are inserted without escaping, so pass text
// that is already valid in XML.
std::string FakeOperator::SampleDirectory(int version, const std::string& groupid, const std::string& network,
                                          const std::string& updateUrl) {
    std::string const v = std::to_string(version);
    std::string autoUpdate;
    if (!updateUrl.empty()) {
        std::string escaped;
        // A raw "&" between query parameters would make the attribute malformed XML, so it is
        // written as an entity.
        for (char c : updateUrl) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
        autoUpdate = "<AutoUpdate interval=\"3600\" url=\"" + escaped + "\"/>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<SwConfig protocol=\"2\" ver=\"" + v + "\" valid=\"30\" minretry=\"60\" groupid=\"" + groupid + "\">\n"
           "<SERIALNUMBER id=\"SN-" + v + "\"/>\n" + autoUpdate +
           "<Add>\n"
           "<NetworkList proto=\"1\" id=\"1\" version=\"1\" profileid=\"10\">\n"
           "<Network id=\"1\" name=\"" + network + "\" rank=\"1\" scriptid=\"100\" enctype=\"0\" security=\"0\"/>\n"
           "</NetworkList>\n"
           "<Profile id=\"10\" protocol=\"1\" ver=\"1\">\n<_DISPLAYNAME>Tamsel Hotspot</_DISPLAYNAME>\n"
           "<SERVICETYPE>operator</SERVICETYPE>\n<SSID>" + network + "</SSID>\n</Profile>\n"
           "<Credential name=\"basic\">\n<UserName>preconfigured</UserName>\n<Password>preconfigured</Password>\n"
           "</Credential>\n"
           "<Script id=\"100\" name=\"Portal\" proto=\"1\" ver=\"1\">\n<script name=\"Portal\">\n"
           "<FUNCTION name=\"_Connect\">\n<EXIT code=\"150\" msg=\"Login Success.\"/>\n</FUNCTION>\n"
           "</script>\n</Script>\n"
           "</Add>\n"
           "</SwConfig>\n";
}

// Carries only the network list. Its network refers to profile 10 and script 100 of
// SampleDirectory, so the increment makes sense only on top of that document; the fixed group id
// equals SampleDirectory's default.
std::string FakeOperator::SampleIncrement(int version, const std::string& network) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<SwConfig protocol=\"2\" ver=\"" + std::to_string(version) + "\" valid=\"30\" minretry=\"60\" "
           "groupid=\"TSK-EU\">\n"
           "<Add>\n<NetworkList proto=\"1\" id=\"1\" version=\"2\" profileid=\"10\">\n"
           "<Network id=\"2\" name=\"" + network + "\" rank=\"2\" scriptid=\"100\" enctype=\"0\" security=\"0\"/>\n"
           "</NetworkList>\n</Add>\n"
           "</SwConfig>\n";
}

// One entry has the full set of attributes and a closing tag, the other omits the address and
// closes itself, so a parser meets both forms.
std::string FakeOperator::SampleLocations() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<locations>\n"
           "<location id=\"17\" ssid=\"Tamsel\" name=\"Central Station\" cat=\"3\" pricing=\"Premium\" "
           "addr=\"1 Station Road\" city=\"Springfield\" st=\"IL\" zip=\"62701\" cc=\"US\" phone=\"555-0100\" "
           "lat=\"39.801727\" lon=\"-89.643604\" dist=\"0.25\" source=\"tamsel\"></location>\n"
           "<location id=\"18\" ssid=\"TamselAir\" name=\"Airport\" cat=\"1\" pricing=\"free\" lat=\"39.84\" "
           "lon=\"-89.68\" dist=\"4.5\"/>\n"
           "</locations>\n";
}

std::string FakeOperator::SampleClusters() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<clusters>\n"
           "<cluster id=\"5\" n=\"120\" r=\"2.5\" lat=\"52.520008\" lon=\"13.404954\" dist=\"1.2\"></cluster>\n"
           "<cluster id=\"6\" n=\"3\" r=\"0.5\" lat=\"52.51\" lon=\"13.39\" dist=\"2.8\"></cluster>\n"
           "</clusters>\n";
}

// The default documents are versions 13 and 14, so a client that took the full one can be moved on
// by the increment. The handler keeps a plain this pointer, which is one reason the class must not
// be copied.
FakeOperator::FakeOperator(TlsCert tls) : server_(tls) {
    fullDocument_ = SampleDirectory(13);
    incrementalDocument_ = SampleIncrement(14, "TamselNew");
    server_.SetHandler([this](const RecordedRequest& request, ScriptedResponse& response) {
        return Handle(request, response);
    });
}

// server_ is declared first and therefore destroyed last, after the fields its handler uses.
// Stopping it here happens while those fields still exist.
FakeOperator::~FakeOperator() { Stop(); }

bool FakeOperator::Start() { return server_.Start(); }

void FakeOperator::Stop() {
#ifdef TAMSEL_HAVE_PORTAL
    if (portal_) portal_->Stop();
#endif
    server_.Stop();
}

// Creates the portal on the first call and keeps it, so later calls start the same object again.
bool FakeOperator::StartPortal() {
#ifdef TAMSEL_HAVE_PORTAL
    if (!portal_) portal_ = std::make_unique<FakePortal>();
    return portal_->Start();
#else
    return false;
#endif
}

// Empty when the portal is not built or StartPortal was never called.
std::string FakeOperator::PortalUrl() const {
#ifdef TAMSEL_HAVE_PORTAL
    if (portal_) return portal_->BaseUrl();
#endif
    return std::string();
}

void FakeOperator::SetDirectoryReply(DirectoryReply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    directoryReply_ = reply;
}

void FakeOperator::SetFullDocument(const std::string& xml) {
    std::lock_guard<std::mutex> lock(mu_);
    fullDocument_ = xml;
}

void FakeOperator::SetIncrementalDocument(const std::string& xml) {
    std::lock_guard<std::mutex> lock(mu_);
    incrementalDocument_ = xml;
}

void FakeOperator::SetETag(const std::string& etag) {
    std::lock_guard<std::mutex> lock(mu_);
    etag_ = etag;
}

// Both parts change under one lock, so no request is checked against the new user with the old
// password.
void FakeOperator::SetDirectoryCredentials(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> lock(mu_);
    directoryUser_ = user;
    directoryPassword_ = password;
}

void FakeOperator::SetDirectoryStatus(int status) {
    std::lock_guard<std::mutex> lock(mu_);
    directoryStatus_ = status;
}

void FakeOperator::SetDirectoryStall(bool stall) {
    std::lock_guard<std::mutex> lock(mu_);
    directoryStall_ = stall;
}

void FakeOperator::SetDirectoryCutAfter(int bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    directoryCutAfter_ = bytes;
}

void FakeOperator::SetDirectorySlowBody(int bytes, int delayMs) {
    std::lock_guard<std::mutex> lock(mu_);
    slowBytes_ = bytes;
    slowDelayMs_ = delayMs;
}

// The number is stored unchecked, so a test may pass text that is no number. Leaving the argument
// out puts back "4711".
void FakeOperator::SetRegistrationReply(RegistrationReply reply, const std::string& number) {
    std::lock_guard<std::mutex> lock(mu_);
    registrationReply_ = reply;
    registrationNumber_ = number;
}

void FakeOperator::SetRegistrationStatus(int status) {
    std::lock_guard<std::mutex> lock(mu_);
    registrationStatus_ = status;
}

void FakeOperator::PushReportReply(int status, int ackLength) {
    std::lock_guard<std::mutex> lock(mu_);
    reportReplies_.emplace_back(status, ackLength);
}

void FakeOperator::ClearReportReplies() {
    std::lock_guard<std::mutex> lock(mu_);
    reportReplies_.clear();
}

void FakeOperator::SetReportStall(bool stall) {
    std::lock_guard<std::mutex> lock(mu_);
    reportStall_ = stall;
}

// Switches the built-in samples off for good, so an empty body is then sent as an empty body. The
// closest-status command changes the status alone and keeps the samples.
void FakeOperator::SetClosestReply(int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(mu_);
    closestStatus_ = status;
    closestBody_ = body;
    closestSamples_ = false;
}

void FakeOperator::SetGeocodeReply(int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(mu_);
    geocodeStatus_ = status;
    geocodeBody_ = body;
}

// Filters by path alone, so requests that differ only in their query are returned together. The
// record belongs to the server, hence no mu_ here.
std::vector<RecordedRequest> FakeOperator::RequestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.Requests()) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

int FakeOperator::RejectedDirectoryRequests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return rejectedDirectory_;
}

// Returns false only when neither service knows the path, which leaves the request unanswered by
// this class.
bool FakeOperator::Handle(const RecordedRequest& request, ScriptedResponse& response) {
    // Must come before the lock below: Control calls setters that take mu_ themselves, and
    // std::mutex is not recursive, so holding it here would deadlock. Each non-empty line gets its
    // own answer, in order.
    if (request.path == "/control" && request.method == "POST") {
        std::istringstream lines(request.body);
        std::string line, answer;
        while (std::getline(lines, line)) {
            if (!line.empty()) answer += Control(line) + "\n";
        }
        response = ScriptedResponse();
        response.body = answer;
        return true;
    }
    // Held while the reply is built, so one reply sees one consistent set of knobs.
    std::lock_guard<std::mutex> lock(mu_);
    if (request.path == "/directory") {
        Directory(request, response);
    } else if (request.path == "/register") {
        Registration(request, response);
    } else if (request.path == "/report") {
        Report(request, response);
    } else if (request.path == "/closest") {
        response = Xml(closestBody_);
        response.status = closestStatus_;
        // Until SetClosestReply is called the body is chosen per request: the mere presence of
        // vpN, whatever its value, selects clusters. The status set above still applies, so a
        // forced 500 carries the sample body.
        if (closestSamples_) {
            bool const clusters = HasQueryKey(ParseQuery(request.target), "vpN");
            response.body = clusters ? SampleClusters() : SampleLocations();
        }
    } else if (request.path == "/geocode") {
        response = ScriptedResponse();
        response.status = geocodeStatus_;
        response.contentType = "application/json";
        response.body = geocodeBody_;
    } else {
        // The services take their own locks while mu_ is held, so the order is mu_ first, then the
        // service's lock. Keep it that way to avoid a deadlock.
        return qosServices_.Handle(request, response) || appServices_.Handle(request, response);
    }
    return true;
}

// The checks run in a fixed order: query (400), credentials (401), forced status, ETag match
// (304), then the selected reply. The first two count as rejected and, like the 304, return before
// the stall, cut and slow-body settings, which shape only the remaining replies.
void FakeOperator::Directory(const RecordedRequest& request, ScriptedResponse& response) {
    QueryList const query = ParseQuery(request.target);
    static const char* const kRequired[] = {"protocol", "swversion", "currentversion", "request", "lang", "groupid"};
    bool good = QueryValue(query, "request") == "SwConfig";
    for (const char* key : kRequired) good = good && HasQueryKey(query, key);
    // A request may name a registration or a serial number, or neither, but not both.
    good = good && !(HasQueryKey(query, "reg") && HasQueryKey(query, "serialnum"));
    if (!good) {
        ++rejectedDirectory_;
        response = Status(400);
        return;
    }
    if (!directoryUser_.empty()) {
        // The header must match exactly; user "a" with password "b" is expected as "Basic YTpi".
        std::string const expected = "Basic " + Base64(directoryUser_ + ":" + directoryPassword_);
        if (request.Header("Authorization") != expected) {
            ++rejectedDirectory_;
            response = Status(401);
            response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"tamsel-directory\"");
            return;
        }
    }
    // A forced status wins over the ETag, so a client that sends a matching If-None-Match still
    // sees it.
    if (directoryStatus_ != 0) {
        response = Status(directoryStatus_);
    } else if (!etag_.empty() && request.Header("If-None-Match") == etag_) {
        response = ScriptedResponse();
        response.status = 304;
        response.contentType.clear();
        response.headers.emplace_back("ETag", etag_);
        return;
    } else {
        switch (directoryReply_) {
            case DirectoryReply::Full:
                response = Xml(fullDocument_);
                break;
            case DirectoryReply::Incremental:
                // atoi gives 0 for text that is no number, so "0" and "abc" get the full document.
                // Any positive version gets the increment, whether or not it directly precedes it.
                response = Xml(std::atoi(QueryValue(query, "currentversion", "0").c_str()) > 0 ? incrementalDocument_
                                                                                              : fullDocument_);
                break;
            case DirectoryReply::NoUpdate:
                response = Xml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SwConfig><NoUpdate/></SwConfig>\n");
                break;
            case DirectoryReply::InvalidRequest:
                response = Xml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SwConfig><InvalidRequest/></SwConfig>\n");
                break;
            case DirectoryReply::NotDirectory:
                response = Xml("<html><head><title>Welcome</title></head><body><p>Sign in to continue"
                               "</p></body></html>\n");
                response.contentType = "text/html";
                break;
        }
    }
    // Also applies to a forced status of 200; error replies go out without the tag.
    if (!etag_.empty() && response.status == 200) response.headers.emplace_back("ETag", etag_);
    response.stallBeforeReply = directoryStall_;
    response.closeAfterBodyBytes = directoryCutAfter_;
    response.pieceBytes = slowBytes_;
    response.pieceDelayMs = slowDelayMs_;
}

void FakeOperator::Registration(const RecordedRequest&, ScriptedResponse& response) {
    // A non-zero forced status wins over the chosen reply kind; setting it back to 0 brings that
    // kind back.
    if (registrationStatus_ != 0) {
        response = Status(registrationStatus_);
        return;
    }
    response = ScriptedResponse();
    switch (registrationReply_) {
        case RegistrationReply::Digits:
            response.body = registrationNumber_;
            break;
        case RegistrationReply::Empty:
            response.body.clear();
            break;
        case RegistrationReply::Malformed:
            response.body = "12a";
            break;
        case RegistrationReply::Oversized:
            response.body = Repeat('7', 257);
            break;
    }
}

// Uses up one queued reply per request, then falls back to the default. After queueing (500, 0)
// the first report gets 500 with an empty body and the next one 200 with 64 characters. The stall
// flag is not queued and holds for each report until switched off.
void FakeOperator::Report(const RecordedRequest&, ScriptedResponse& response) {
    int status = 200;
    int length = 64;
    if (!reportReplies_.empty()) {
        status = reportReplies_.front().first;
        length = reportReplies_.front().second;
        reportReplies_.pop_front();
    }
    response = ScriptedResponse();
    response.status = status;
    response.body = Repeat('a', length);
    response.stallBeforeReply = reportStall_;
}

// Call without mu_ held, since the setters lock it. The line splits into a command, one word and
// the rest, so b may contain blanks, as in a file path or password; missing parts stay empty. A
// numeric command whose argument is not a number matches no branch here and ends up with the
// service commands below.
std::string FakeOperator::Control(const std::string& line) {
    std::istringstream in(line);
    std::string command, a, b;
    in >> command >> a;
    std::getline(in >> std::ws, b);
    auto number = [](const std::string& text, int& out) {
        // At most six digits, so atoi cannot overflow: "999999" passes, while "1000000", "-1" and
        // an empty word are refused and leave out unchanged.
        if (text.empty() || !AllDigits(text) || text.size() > 6) return false;
        out = std::atoi(text.c_str());
        return true;
    };
    int n = 0;
    if (command == "directory") {
        if (a == "full") SetDirectoryReply(DirectoryReply::Full);
        else if (a == "incremental") SetDirectoryReply(DirectoryReply::Incremental);
        else if (a == "noupdate") SetDirectoryReply(DirectoryReply::NoUpdate);
        else if (a == "invalid") SetDirectoryReply(DirectoryReply::InvalidRequest);
        else if (a == "notdirectory") SetDirectoryReply(DirectoryReply::NotDirectory);
        else return "error: unknown directory reply";
        return "ok";
    }
    if (command == "directory-document") {
        // Binary mode keeps the bytes as they are in the file, line ends included. The path is
        // opened by this process, so a relative one is resolved against its working directory. The
        // content is not checked as XML, which allows broken documents to be served.
        std::ifstream file(b, std::ios::binary);
        if (!file) return "error: cannot read " + b;
        std::ostringstream text;
        text << file.rdbuf();
        if (a == "full") SetFullDocument(text.str());
        else if (a == "incremental") SetIncrementalDocument(text.str());
        else return "error: full or incremental";
        return "ok";
    }
    if (command == "directory-etag") {
        // Without an argument this clears the tag; directory-auth likewise drops the credential
        // check.
        SetETag(a);
        return "ok";
    }
    if (command == "directory-auth") {
        SetDirectoryCredentials(a, b);
        return "ok";
    }
    if (command == "directory-status" && number(a, n)) {
        SetDirectoryStatus(n);
        return "ok";
    }
    if (command == "directory-stall" && (a == "on" || a == "off")) {
        SetDirectoryStall(a == "on");
        return "ok";
    }
    if (command == "release") {
        Release();
        return "ok";
    }
    if (command == "register") {
        // The digits are required here, although the setter itself would accept other text.
        if (a == "digits" && !b.empty() && AllDigits(b)) SetRegistrationReply(RegistrationReply::Digits, b);
        else if (a == "empty") SetRegistrationReply(RegistrationReply::Empty);
        else if (a == "malformed") SetRegistrationReply(RegistrationReply::Malformed);
        else if (a == "oversized") SetRegistrationReply(RegistrationReply::Oversized);
        else return "error: unknown registration reply";
        return "ok";
    }
    if (command == "register-status" && number(a, n)) {
        SetRegistrationStatus(n);
        return "ok";
    }
    int length = 0;
    // b is the whole rest of the line, so trailing words after the length make the command fail to
    // match.
    if (command == "report" && number(a, n) && number(b, length)) {
        PushReportReply(n, length);
        return "ok";
    }
    if (command == "closest-status" && number(a, n)) {
        // Locks directly because the setter would replace the body too.
        std::lock_guard<std::mutex> lock(mu_);
        closestStatus_ = n;
        return "ok";
    }
    if (command == "geocode-status" && number(a, n)) {
        std::lock_guard<std::mutex> lock(mu_);
        geocodeStatus_ = n;
        return "ok";
    }
    if (command == "requests") {
        std::string out;
        for (const auto& r : server_.Requests()) out += r.method + " " + r.target + "\n";
        return out;
    }
    if (command == "clear") {
        ClearRequests();
        return "ok";
    }
    // Each service returns nullopt for a command it does not know, which passes the line on; an
    // answer, even an error text, ends the search.
    if (auto answer = appServices_.Control(command, a, b)) return *answer;
    if (auto answer = qosServices_.Control(command, a, b)) return *answer;
    return "error: unknown command";
}

}  // namespace QVTest
