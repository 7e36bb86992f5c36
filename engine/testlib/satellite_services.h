#pragma once
// The satellite's own servers behind its requests, as a satellite installs them: the HTTP speed
// server takes the connections of the download and upload halves and of their results, the route
// trace runs from the satellite, and what it cannot answer is relayed to its controller.
//
// Threads: the request entries run on the web server thread; each either takes the session's
// connection (HttpInvalidateSession) and returns true, or leaves the session alone and returns
// false (the web server then answers 404). The servers they hand to run their own threads.

#include <string>

#include "testlib/satellite_requests.h"
#include "testlib/web_pages.h"
#include "testlib/web_server.h"

namespace Trevanta {

// "data.bin": the download half.
bool StartHttpDownloadTest(const std::string& path, WebSession& session);
// "llplugin/speed/uploadtest" (POST): the upload half, taken on its head (the body still to come
// is the speed server's) or after a body the web server held.
bool StartHttpUploadTest(const std::string& path, WebSession& session);
// "plugin/speed/getupload": an upload's counts; false without an "uploadid=".
bool RequestHttpUploadResults(const std::string& path, WebSession& session);
// "plugin/speed/getdownload": false without a "downloadid=" (a bad results request).
bool SendHttpDownloadResults(const std::string& path, WebSession& session);

// Every service above, the route trace and the two relays.
SatelliteServices SatelliteServerServices();
// The web pages' satellite hooks: cached files, the request table (GET, POST, heads) and the
// cache check as the periodic turn.
WebPagesSatellite SatelliteWebPages();

}  // namespace Trevanta
