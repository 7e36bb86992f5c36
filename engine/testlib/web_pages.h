#pragma once
// The agent's management pages under "/velora": status, server and test settings, security,
// help, the audit log, the user login page and the password page. Installed as the web server's
// handlers (InstallWebPages); everything here runs on the web server thread, except the user
// login's own thread (web_user_login.h).
//
// Protection is decided by the page, never by text elsewhere in the request: only the login
// page and the static files are open. A client gets a page when it carries the logged-in key
// ("uid" cookie) from the logged-in address; a post without them changes nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testlib/web_server.h"

namespace Trevanta {

enum WebPage : int {
    kPageAdmin = 0,
    kPageServerConfig = 1,
    kPageTestConfig = 2,
    kPageSecurity = 3,
    kPageHelp = 4,
    kPageAudit = 5,
    kPageLogin = 6,
    kPageNone = 8,
    kPagePassword = 9,
};

// What the pages ask of the satellite side (empty: no satellite).
struct WebPagesSatellite {
    std::function<std::string()> defaultPage;                  // "" when none
    std::function<std::vector<std::string>()> cachedFileNames;  // the satellite cache's files
    std::function<bool(const std::string& path, WebSession& session)> get;
    std::function<bool(const std::string& path, WebSession& session)> post;
    // A request's head as soon as it arrived (WebHandlers::takeOver).
    std::function<bool(const std::string& head, WebSession& session)> takeOver;
    // Called from the web server's periodic turn.
    std::function<void()> periodic;
};

// Installs the pages (and the satellite's handlers) as the web server's handlers.
void InstallWebPages(WebPagesSatellite satellite = {});

// The page index of "velora/<page>" (cut at "?", "&" or ";"), or kPageNone.
int HTMLGetWebPageFromFileName(const std::string& path);
// 0 for the login page and for style sheets and images (by the extension of the path's last
// component, before "?", "&" or ";"), else 1.
int CheckProtectedWebPage(const std::string& path);
// 1 when the session may see the page: unprotected, or the logged-in client with its key and
// address, or no management password is set (the client is then logged in, and the reply sets
// its key).
int CheckWebPassword(WebSession& session, const std::string& path);

bool HBRAProcessGET(const std::string& path, WebSession& session);
bool HBRAProcessPOST(const std::string& path, WebSession& session);

// Pages served and the time the pages were last used (ms ticks; 0: never).
int WebPagesServed();
uint32_t WebInterfaceActiveTime();

}  // namespace Trevanta
