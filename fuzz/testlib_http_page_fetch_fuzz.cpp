// Feeds arbitrary bytes, as a page's reply, to the HTTP reply parser (split at each NUL byte
// into separate reads, then the peer's close), and the session it leaves to the page test's
// fetch result and summary. A fetch fails (100) or not (0); only a 200 carries times or bytes;
// its phases add up to its total; a good fetch has bytes; the summary's failure is 0..100.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "testlib/http_page_figures.h"
#include "testlib/http_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Trevanta;
    EnableHTTPSessionLog(false);
    HttpSession* session = NewHTTPSession(nullptr, nullptr, false);
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\0') {
            if (HttpProcessData(session, text + start, static_cast<int>(i - start))) break;
            start = i + 1;
        }
    }
    HttpPeerClosed(session);
    int status = HttpResultStatus(session);
    std::vector<HttpFetchResult> fetches;
    for (int timeout : {0, 1, 60000}) {
        HttpFetchResult f = HttpPageFetchResult(status, session->info, session->info.startMs, timeout);
        if (f.failure != 0 && f.failure != 100) abort();
        if (f.connectMs + f.findMs + f.readMs != f.totalMs) abort();
        if (status != 200 && (f.totalMs != 0 || f.bytes != 0 || f.failure != 100)) abort();
        if (f.failure == 0 && f.bytes == 0) abort();
        if (f.readMs == 0 && f.rateX10 != 0) abort();
        fetches.push_back(f);
    }
    HttpFetchResult summary = HttpPageSummary(fetches);
    if (summary.failure > 100) abort();
    DeleteHTTPSession(session);
    return 0;
}
