/*
 * Builds the management pages as HTML and applies the forms they post. InstallWebPages registers
 * the GET and POST handlers, which map a path to an index in kPages, ask CheckWebPassword, and
 * show either the page or a password form; a path that matches no page goes to the satellite
 * hooks. A post edits a working copy of the configuration record, which is written back only when
 * no field was refused. Its outcome waits in pending until StandardPageEnd prints it and clears
 * it.
 */
#include "testlib/web_pages.h"

#include <arpa/inet.h>
#include <strings.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>

#include "foundation/platform_identity.h"
#include "testlib/agent_hooks.h"
#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/device_identity.h"
#include "testlib/management_packets.h"
#include "testlib/page_text.h"
#include "testlib/run_clock.h"
#include "testlib/session_summary.h"
#include "testlib/sha_digest.h"
#include "testlib/task_schedule.h"
#include "testlib/web_files.h"
#include "testlib/web_form.h"
#include "testlib/web_login.h"
#include "testlib/web_user_login.h"

namespace Trevanta {
namespace {

// A page with navigation set appears in the link row of the framed pages, and newWindow decides
// how that link opens.
struct PageEntry {
    const char* path;  // after "/velora"
    const char* title;
    bool navigation;
    bool newWindow;
};

// A page's index is its position here, and the kPage constants are used as such indexes, so the
// order of the entries must agree with them.
constexpr PageEntry kPages[] = {
    {"/admin", "System Information", true, false},  {"/config/server", "Server Configuration", true, false},
    {"/config/testopts", "Test Configuration", true, false}, {"/config/security", "Security", true, false},
    {"/help", "Help", true, false},                 {"/audit.txt", "Audit", true, true},
    {"/login", "", false, true},
};
// Must equal the number of entries above. StandardPage also tests the last index as a literal 6,
// so adding a page means changing both.
constexpr int kPageCount = 7;

// The vendor's on-line help; .invalid names never resolve.
constexpr const char* kUserGuide = "http://help.trevanta.invalid/agent/guide";
constexpr const char* kTutorials = "http://help.trevanta.invalid/agent/tutorials";

std::mutex satelliteMutex;
WebPagesSatellite satelliteHooks;  // guarded by satelliteMutex

// Server thread only: what the next page shows at its end.
struct PendingTexts {
    // A submitError takes precedence over pageEnd when both are set.
    std::string pageEnd;
    std::string submitError;
} pending;

std::atomic<int> pagesServed{0};
// Stays 0 until the first page request is handled, so 0 can be read as "never used".
std::atomic<uint32_t> activeTime{0};

// Returns a copy, so the hooks are called without the mutex held and a slow hook does not block
// InstallWebPages.
WebPagesSatellite Satellite() {
    std::lock_guard<std::mutex> lock(satelliteMutex);
    return satelliteHooks;
}

std::string Dotted(uint32_t address) {
    in_addr a{htonl(address)};
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// The fragment's HTML without any HTTP header of its own.
std::string_view HTTPSkipHeader(std::string_view text) {
    if (text.substr(0, 4) != "HTTP") return text;
    size_t const end = text.find("\r\n\r\n");
    // The 4 skips the blank line that ends a header. Text that begins like a header but has no
    // such line is returned whole.
    return end == std::string_view::npos ? text : text.substr(end + 4);
}

// The index must be a valid position in kPages, as it is not checked here: 1 gives
// "/velora/config/server".
std::string PageAddress(int index) { return std::string("/velora") + kPages[index].path; }

// Writes everything above a page's own content: head, body tag, link row and title. A
// refreshSeconds of 0 means no automatic reload, and a null focusField leaves the cursor alone.
void StandardPage(PageText& page, int index, int refreshSeconds, const char* focusField) {
    page.Raw("<html><head>\r\n");
    if (refreshSeconds > 0) page.Raw("<meta http-equiv=\"refresh\" content=\"" + std::to_string(refreshSeconds) + "\">\r\n");
    page.Raw(HTTPSkipHeader(EmbeddedFragment("pagetop.html")));
    // The script looks in the first form of the document, so focusField must name an input there.
    if (focusField) {
        page.Raw(std::string("<body onload=\"document.forms[0].") + focusField + ".focus()\">\r\n");
    } else {
        page.Raw("<body>\r\n");
    }
    page.Raw(HTTPSkipHeader(EmbeddedFragment("pagetop2.html")));
    // An index outside the table marks a page without link row or title, and this return also
    // keeps kPages from being read out of bounds below.
    if (index < 0 || index > 6) return;
    page.Raw("<p class=\"nav\">");
    bool first = true;
    for (int i = 0; i < kPageCount; ++i) {
        if (!kPages[i].navigation) continue;
        if (!first) page.Raw("&nbsp;&nbsp;-&nbsp;&nbsp; ");
        first = false;
        // The current page is shown as plain text, the others as links.
        if (i == index) {
            page.Text(kPages[i].title);
        } else {
            page.Hyperlink(PageAddress(i), kPages[i].title, kPages[i].newWindow);
        }
    }
    page.Raw("</p>\r\n<p><strong>Trevanta - ").Text(kPages[index].title).Raw("</strong></p>\r\n");
}

// The link to this agent's results on its controller (then " - "): while a client is logged in
// and the controller has a DNS name.
void ServerResultsLink(PageText& page) {
    if (WebLoggedInAddress() == 0) return;
    ServerRecord const controller = GetTargetServer();
    if (controller.dnsName.empty()) return;
    char address[400];
    // The name is cut to 255 characters, so the longest result is 7 + 255 + 1 + 11 + 13 = 287
    // characters and fits the buffer.
    snprintf(address, sizeof address, "http://%s:%d%s", controller.dnsName.substr(0, 255).c_str(), controller.port,
             "/velora/admin");
    page.Hyperlink(address, "See results on the server", true).Raw(" - ");
}

// Closes what StandardPage opened. The password and login forms pass showLinks as false and so
// show no help or results links.
void StandardPageEnd(PageText& page, bool showLinks) {
    if (!pending.submitError.empty()) {
        page.Raw("<p align=\"center\" class=\"error\"><font color=\"red\">")
            .Text(pending.submitError)
            .Raw(" - an invalid value was submitted. All changes discarded.</font></p>\r\n");
    } else if (!pending.pageEnd.empty()) {
        page.Raw("<p align=\"center\">").Text(pending.pageEnd).Raw("</p>\r\n");
    }
    // Cleared as soon as it is printed, so a message appears on one page and not again on the
    // next.
    pending = PendingTexts{};
    page.Raw("<p align=\"center\">");
    if (showLinks) {
        page.Hyperlink(kUserGuide, "User Guide", true).Raw(" - ");
        ServerResultsLink(page);
        page.Hyperlink(kTutorials, "Tutorials", true);
    }
    page.Raw("</p>\r\n");
    page.Raw(HTTPSkipHeader(EmbeddedFragment("pagebottom.html")));
}

void SendPage(WebSession& session, PageText& page) { HttpSendFile(session, "page.html", page.Finish()); }

// A page whose body is one form posting back to `action`: the frame, the fields, the button.
void SendFormPage(WebSession& session, int index, int action, const char* focus, bool showLinks,
                  const std::function<void(PageText&)>& fields) {
    // The index chooses the frame and the action chooses where the form posts; they differ for the
    // password form, which has no table entry of its own but posts to the page that was asked for.
    // The fields callback runs before this function returns, so it may capture the caller's locals
    // by reference.
    PageText page;
    StandardPage(page, index, 0, focus);
    page.Raw("<form method=\"post\" action=\"" + PageAddress(action) + "\">\r\n<table>\r\n");
    fields(page);
    page.Raw("</table>\r\n");
    page.SubmitButton();
    page.Raw("</form>\r\n");
    StandardPageEnd(page, showLinks);
    SendPage(session, page);
}

void ShowAdmin(WebSession& session) {
    PageText page;
    // The page reloads itself every 60 seconds.
    StandardPage(page, kPageAdmin, 60, nullptr);
    AgentHooks const hooks = GetAgentHooks();
    // The running agent adds its test count; without one the last session's summary still shows.
    StatusResults const results = hooks.lastResults ? hooks.lastResults() : SummaryStatusResults(0);
    char version[128];
    FormatSWVersion(version, sizeof version);
    page.Raw("<table>\r\n");
    page.BeginRow().StringInfo("Trevanta Version", version).EndRow();
    page.BeginRow().StringInfo("Run Time", GetRunTimeString()).EndRow();
    page.BeginRow().StringInfo("Operating System", QV::kPlatformOsName).EndRow();
    page.BeginRow().PosIntInfo("Tests Completed", "%lld", results.testsCompleted).EndRow();
    if (!HBRAGetNetMonDisabled()) page.BeginRow().StringInfo("Network Downtime", "-").EndRow();
    std::string const unique = HBRAGetUniqueName();
    // An agent without a unique name gets no row instead of an empty one.
    if (!unique.empty()) page.BeginRow().StringInfo("Name", unique).EndRow();
    page.BeginRow().StringInfo("Serial Number", HBRAGetBoardUniqueID()).EndRow();
    // The TCP speeds are bit/s, the line speeds already kbps; a quality without its speed is no figure.
    bool const down = results.lastDownloadSpeed > 0, up = results.lastUploadSpeed > 0;
    // Integer division drops the remainder: 12345678 bit/s is shown as 12345 Kbps.
    page.BeginRow().PosIntInfo("Tcp Download Speed", "%lld Kbps", results.lastDownloadSpeed / 1000).EndRow();
    page.BeginRow().PosIntInfo("Download Line Speed", "%lld Kbps", results.lastDownloadLineSpeed).EndRow();
    // The stored quality is in tenths of a percent, so 987 is shown as 98 %.
    page.BeginRow().PosIntInfo("Tcp Download QOS", "%lld %%", down ? results.lastDownloadQosX10 / 10 : 0).EndRow();
    page.BeginRow().StringInfo("IP Address", Dotted(session.localAddress)).EndRow();
    page.BeginRow().PosIntInfo("Tcp Upload Speed", "%lld Kbps", results.lastUploadSpeed / 1000).EndRow();
    page.BeginRow().PosIntInfo("Upload Line Speed", "%lld Kbps", results.lastUploadLineSpeed).EndRow();
    // This is the address of the client asking for the page, not a value from the login record.
    page.BeginRow().StringInfo("Currently Managed by", Dotted(HttpGetClientAddress(session))).EndRow();
    page.BeginRow().PosIntInfo("Tcp Upload QOS", "%lld %%", up ? results.lastUploadQosX10 / 10 : 0).EndRow();
    page.Raw("</table>\r\n");
    StandardPageEnd(page, true);
    SendPage(session, page);
}

// The second argument of each input is the name ProcessConfigItem matches, so renaming a field
// here means renaming it there too. Current values come from the live configuration, which is why
// a refused post shows the old settings again.
void ServerConfigFields(PageText& page) {
    page.BeginRow().InputString("Linkora Server", "serverurl", HBRAGetTargetDNSName(), 255).EndRow();
    page.BeginRow().InputString("Port", "serverport", std::to_string(HBRAGetTargetHTTPPort()), 19).EndRow();
    page.BeginRow().InputString("Unique Name", "agentid", HBRAGetUniqueName(), 63)
        .FieldDesc("Identifies this device when viewing results").EndRow();
    page.BlankRow().PageLine("Legacy Agent Settings");
    page.BeginRow().InputString("Agent Name", "agentname", HBRAGetGroupName(), 63)
        .FieldDesc("Leave blank to manage centrally", kUserGuide).EndRow();
    // The stored digest is never sent back: empty password fields mean "unchanged".
    page.BeginRow().PasswordControl("Server Password", "serverpword", 41)
        .FieldDesc("This is used to access the server when not managed centrally").EndRow();
    page.BeginRow().PasswordControl("Confirm Password", "servercfmpword", 41).FieldDesc("Confirm any change here").EndRow();
    page.BlankRow().PageLine("Http Proxy Settings");
    page.BeginRow().InputString("Server", "httpproxy", HBRAGetHttpProxyServer(), 255).EndRow();
    page.BeginRow().InputString("Authentication username", "authuser", HBRAGetAuthUserName(), 31).EndRow();
    page.BeginRow().InputString("Port", "proxyport", std::to_string(HBRAGetHttpProxyPort()), 9).EndRow();
    page.BeginRow().PasswordControl("Password", "authpass", 31).EndRow();
}

void TestConfigFields(PageText& page) {
    AllowSimultaneousTests();
    // The two buttons post "n" and "y" under one name, and SetFlag reads that letter.
    bool const on = HBRAGetSimTesting() != 0;
    page.BeginRow().ItemName("Simultaneous testing").RadioItem("Disabled", "simtesting", "n", !on)
        .RadioItem("Enabled", "simtesting", "y", on).FieldDesc("Concurrent tests run simultaneously").EndRow();
}

// Leaving all three empty changes nothing; filling in any one makes ApplyConfigPost check the
// current password.
void SecurityFields(PageText& page) {
    page.BeginRow().PasswordControl("Current Password", "currentpasswrd", 16).EndRow();
    page.BeginRow().PasswordControl("New Password", "newpasswrd", 16).EndRow();
    page.BeginRow().PasswordControl("Confirm New Password", "confpasswrd", 16).EndRow();
}

void ShowHelp(WebSession& session) {
    PageText page;
    StandardPage(page, kPageHelp, 0, nullptr);
    page.Raw("<p><strong>On-line resources</strong></p>\r\n<p>");
    page.Hyperlink(kUserGuide, "User guide", true).Raw("<br>\r\n").Hyperlink(kTutorials, "Tutorials", true);
    page.Raw("</p>\r\n");
    WebPagesSatellite const satellite = Satellite();
    // Without the hook the list is empty and the section is left out.
    std::vector<std::string> const files = satellite.cachedFileNames ? satellite.cachedFileNames() : std::vector<std::string>{};
    if (!files.empty()) {
        page.Raw("<p><strong>Tests available</strong></p>\r\n<p>");
        for (auto const& name : files) {
            // Names without ".html" are passed over; the match is case-sensitive and may fall
            // anywhere in the name.
            if (name.find(".html") == std::string::npos) continue;
            page.Hyperlink("/velora/" + name, name, false).Raw("<br>\r\n");
        }
        page.Raw("</p>\r\n");
    }
    StandardPageEnd(page, true);
    SendPage(session, page);
}

// The log is sent bare, without StandardPageEnd, so a waiting message stays in pending for the
// next framed page.
void ShowAudit(WebSession& session) {
    std::string text;
    GetAuditLog(&text);
    HttpSendData(session, "audit.txt", text);
}

void ShowLogin(WebSession& session) {
    // An address already held by the session wins. Otherwise the "url" item of the query is used,
    // so "/velora/login?url=/velora/help" yields "/velora/help"; if it is repeated, the last one
    // counts.
    std::string wanted = session.requestedAddress;
    size_t const query = session.request.path.find('?');
    if (wanted.empty() && query != std::string::npos) {
        for (auto const& [name, value] : SplitFormBody(std::string_view(session.request.path).substr(query + 1))) {
            if (name == "url") wanted = value;
        }
    }
    SendFormPage(session, kPagePassword, kPageLogin, "user", false, [&wanted](PageText& page) {
        page.BeginRow().InputString("Enter Username", "user", "", 64).EndRow();
        page.BeginRow().Raw("<td width=\"200\" align=\"right\"><p>Enter Password :&nbsp;&nbsp;</p></td>")
            .Raw("<td align=\"left\"><p><input type=\"password\" name=\"pass\" maxlength=\"64\" value=\"\"></p></td>").EndRow();
        // Carries the wanted address along with the posted form, cut to 256 characters.
        page.BeginRow().InputString("", "url", wanted.substr(0, 256), 256, true).EndRow();
    });
}

// The form posts to the page that was asked for, so that ApplyConfigPost can redirect there once
// the password is right.
void ShowPassword(WebSession& session, int index) {
    SendFormPage(session, kPagePassword, index, "enterpasswrd", false, [](PageText& page) {
        page.BeginRow().PasswordControl("Enter Password", "enterpasswrd", 16).EndRow();
    });
}

void ShowPage(int index, WebSession& session) {
    switch (index) {
        case kPageAdmin: ShowAdmin(session); return;
        case kPageServerConfig: SendFormPage(session, index, index, nullptr, true, ServerConfigFields); return;
        case kPageTestConfig: SendFormPage(session, index, index, nullptr, true, TestConfigFields); return;
        case kPageSecurity: SendFormPage(session, index, index, nullptr, true, SecurityFields); return;
        case kPageHelp: ShowHelp(session); return;
        case kPageAudit: ShowAudit(session); return;
        case kPageLogin: ShowLogin(session); return;
    }
    // An index without a case above gets the password form, aimed at the system information page.
    ShowPassword(session, kPageAdmin);
}

void RedirectToDefault(WebSession& session) {
    WebPagesSatellite const satellite = Satellite();
    // A missing hook and an empty answer both fall back to "admin".
    std::string page = satellite.defaultPage ? satellite.defaultPage() : std::string();
    HttpRedirect(session, "", "velora", page.empty() ? "admin" : page);
}

// Returns false, with nothing sent, when the path is no page of this table; HBRAProcessGET then
// tries the satellite.
bool WebConfigProcessGET(const std::string& path, WebSession& session) {
    std::string_view const page = PagePathOf(path);
    // An empty path, "velora" and "velora/" name no page in the table, so they are redirected
    // before the lookup that would reject them.
    if (page.empty() || strcasecmp(std::string(page).c_str(), "velora") == 0 ||
        strcasecmp(std::string(page).c_str(), "velora/") == 0) {
        RedirectToDefault(session);
        return true;
    }
    int const index = HTMLGetWebPageFromFileName(path);
    if (index == kPageNone) return false;
    ++pagesServed;
    // Setting the lowest bit keeps a tick count of 0 from looking like "never used", at the cost
    // of being at most one tick late.
    activeTime = GetMsTicks() | 1;
    if (CheckWebPassword(session, path)) {
        ShowPage(index, session);
    } else {
        // The address stays that of the wanted page; only the content is replaced by the password
        // form.
        ShowPassword(session, index);
    }
    return true;
}

// The apply step of a post: the typed password, password changes, then the record.
void ApplyConfigPost(ConfigPost& post, bool loggedIn, const AgentConfigRecord& work, WebSession& session, int index,
                     bool* redirected) {
    // A post with a typed password is treated purely as a login attempt: the function returns
    // either way and writes none of the other fields.
    if (post.hasTyped) {
        if (CheckPasswordAccess(post.typedPassword)) {
            session.pendingUid = WebLogIn(HttpGetClientAddress(session));
            // The + 1 drops the leading slash, turning "/config/server" into "config/server".
            HttpRedirect(session, "", "velora", kPages[index].path + 1);
            *redirected = true;
        } else {
            pending.pageEnd = "Incorrect Password";
        }
        return;
    }
    if (!loggedIn) return;
    // The caller's copy is const, so the password digests go into this second one.
    AgentConfigRecord changed = work;
    // One filled field is enough to start the check, so a new password without its confirmation is
    // refused and not ignored.
    if (!post.newServerPassword.empty() || !post.confirmServerPassword.empty()) {
        if (post.newServerPassword != post.confirmServerPassword) {
            post.error = post.error.empty() ? "Confirm Password" : post.error;
        } else {
            char digest[41];
            ComputeSha(digest, post.newServerPassword.c_str());
            // An empty digest means the text could not be hashed; it is refused here, which keeps
            // an empty password out of the record.
            if (!digest[0]) {
                post.error = post.error.empty() ? "Server Password" : post.error;
            } else {
                changed.SetText(cfg::kTargetPassword, cfg::kPasswordWidth, digest);
            }
        }
    }
    if (!post.newPassword.empty() || !post.currentPassword.empty() || !post.confirmPassword.empty()) {
        // The current password is checked against the live configuration, before the new one is
        // looked at.
        if (!CheckPasswordAccess(post.currentPassword)) {
            if (post.error.empty()) post.error = "Current Password";
        } else if (post.newPassword != post.confirmPassword) {
            if (post.error.empty()) post.error = "Confirm Password";
        } else {
            char digest[41];
            // Must be the same hash that CheckPassHash uses, or the new password would not match
            // at the next login.
            ComputeTypedSha(digest, post.newPassword.c_str());
            if (!digest[0]) {
                if (post.error.empty()) post.error = "New Password";
            } else {
                changed.SetText(cfg::kMgmtPassword, cfg::kPasswordWidth, digest);
            }
        }
    }
    // The error may come from ProcessConfigItem or from the checks above. Returning before the
    // write drops the valid fields along with the refused one.
    if (!post.error.empty()) {
        pending.submitError = post.error;
        return;
    }
    AgentConfigRecord const live = HBRAGetConfig();
    // Posting unchanged values writes nothing and shows no message. The write comes first, ahead
    // of the two calls that follow a changed configuration.
    if (memcmp(live.bytes, changed.bytes, kConfigRecordSize) != 0) {
        HBRAWriteCfg(changed);
        SetTcpWindowSizes();
        SetStoredTargetServer();
        pending.pageEnd = "Configuration successfully changed.";
    }
    if (post.controllerChanged) ReAuthorise();
    // Reached by each accepted post, even one that changed nothing.
    MarkTaskListDue();
}

bool WebConfigProcessPOST(const std::string& path, WebSession& session) {
    int const index = HTMLGetWebPageFromFileName(path);
    if (index == kPageNone) return false;
    bool const loggedIn = CheckWebPassword(session, path) != 0;
    AgentConfigRecord work = HBRAGetConfig();
    ConfigPost post;
    // All fields are gathered before anything is applied, because the password checks need fields
    // that may come in any order.
    for (auto const& [name, value] : SplitFormBody(session.body)) ProcessConfigItem(name, value, loggedIn, &work, &post);
    bool redirected = false;
    ApplyConfigPost(post, loggedIn, work, session, index, &redirected);
    // The redirect is already the reply, so no page may be sent after it.
    if (redirected) return true;
    if (loggedIn) {
        ShowPage(index, session);
    } else {
        ShowPassword(session, index);
    }
    return true;
}

}  // namespace

void InstallWebPages(WebPagesSatellite satellite) {
    {
        // The inner block releases the mutex before the handlers are handed to the server.
        std::lock_guard<std::mutex> lock(satelliteMutex);
        satelliteHooks = satellite;
    }
    WebHandlers handlers;
    handlers.get = HBRAProcessGET;
    handlers.post = HBRAProcessPOST;
    // These two hooks go directly to the server, while the satellite's get and post are reached
    // through the handlers in this file, after its own pages.
    handlers.periodic = satellite.periodic;
    handlers.takeOver = satellite.takeOver;
    SetWebHandlers(std::move(handlers));
}

// Matches without regard to case and over the full length. A page part of "velora/HELP" loses six
// letters and the slash, and "HELP" then matches entry 4; "velora" alone leaves an empty name,
// which matches nothing.
int HTMLGetWebPageFromFileName(const std::string& path) {
    std::string_view name = PagePathOf(path);
    if (name.size() < 6 || strncasecmp(name.data(), "velora", 6) != 0) return kPageNone;
    name.remove_prefix(6);
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    for (int i = 0; i < kPageCount; ++i) {
        std::string_view const page = kPages[i].path + 1;
        // The lengths are compared first, because name is a view that need not end in a terminator
        // and because "help" must not match a longer name.
        if (page.size() == name.size() && strncasecmp(page.data(), name.data(), name.size()) == 0) return i;
    }
    return kPageNone;
}

// Returns 0 for a path open to everyone and 1 for one that needs a login.
int CheckProtectedWebPage(const std::string& path) {
    int const index = HTMLGetWebPageFromFileName(path);
    if (index == kPageLogin) return 0;
    if (index != kPageNone) return 1;
    // Not a page: style sheets and images are open, anything else (a cached test page) is not.
    std::string_view name = PagePathOf(path);
    size_t const slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    size_t const dot = name.rfind('.');
    // A name without an extension counts as protected. Otherwise only the part after the last dot
    // matters: "logo.gif" gives "gif", which is open.
    if (dot == std::string_view::npos) return 1;
    std::string const ext(name.substr(dot + 1));
    for (const char* open : {"ico", "css", "gif"}) {
        if (strcasecmp(ext.c_str(), open) == 0) return 0;
    }
    return 1;
}

// Returns 1 when the request may go ahead. The order matters: open paths are let through before
// the login is looked at, so fetching a style sheet does not renew its time.
int CheckWebPassword(WebSession& session, const std::string& path) {
    if (!CheckProtectedWebPage(path)) return 1;
    uint32_t const client = HttpGetClientAddress(session);
    if (WebClientLoggedIn(session.request.uid, client)) return 1;
    // With no management password stored, the client is logged in at once, which replaces any
    // other client's login. The new key is left in pendingUid, and if none could be made the
    // request is refused.
    if (HBRAGetPassword().empty()) {
        session.pendingUid = WebLogIn(client);
        return session.pendingUid.empty() ? 0 : 1;
    }
    return 0;
}

// This file's pages come first, so a satellite cannot replace one of them. A false result means
// that nobody handled the path.
bool HBRAProcessGET(const std::string& path, WebSession& session) {
    if (WebConfigProcessGET(path, session)) return true;
    WebPagesSatellite const satellite = Satellite();
    return satellite.get && satellite.get(path, session);
}

bool HBRAProcessPOST(const std::string& path, WebSession& session) {
    // Must come first: the login page is also in kPages, and WebConfigProcessPOST claims every
    // path it finds there.
    if (CheckUserLogin(path, session)) return true;
    if (WebConfigProcessPOST(path, session)) return true;
    WebPagesSatellite const satellite = Satellite();
    return satellite.post && satellite.post(path, session);
}

int WebPagesServed() { return pagesServed.load(); }
uint32_t WebInterfaceActiveTime() { return activeTime.load(); }

}  // namespace Trevanta
