/*
 * Turns text from requests and controller replies into values by scanning for fixed keys, without
 * keeping state between calls. The list decoder walks the body from one "file=/" to the following
 * "getfrom=/", using ListedSize to judge the size and Terminated to cut names and paths. The other
 * two functions each look for the first occurrence of one key and handle the text behind it.
 */
#include "testlib/satellite_files.h"

#include "testlib/audit_log.h"
#include "testlib/ip_text.h"

#include <algorithm>

namespace Trevanta {
namespace {

// The explicit length 4 is needed because the set starts with a NUL; a plain literal would end
// there and match nothing.
std::string_view Terminated(std::string_view text) {
    size_t const end = text.find_first_of(std::string_view("\0\n\r,", 4));
    return end == std::string_view::npos ? text : text.substr(0, end);
}

// The size after "size=": true with the value; false when present but not a plain number.
bool ListedSize(std::string_view line, uint32_t* size, bool* tooLarge) {
    *size = 0;
    *tooLarge = false;
    size_t const key = line.find("size=");
    if (key == std::string_view::npos) return true;
    std::string_view digits = line.substr(key + 5);
    size_t n = 0;
    uint64_t value = 0;
    while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') {
        // Accumulation stops once the value passes the limit, so a digit run of any length cannot
        // overflow: "5000000" stops at 500000 and the last digit is only skipped.
        if (value <= kMaxCachedFile) value = value * 10 + static_cast<uint64_t>(digits[n] - '0');
        ++n;
    }
    // Catches "size=-5" and "size=abc", which have no leading digit; "size=12abc" reads as 12.
    if (n == 0) return false;
    if (value > kMaxCachedFile) *tooLarge = true;
    *size = static_cast<uint32_t>(value > kMaxCachedFile ? kMaxCachedFile + 1 : value);
    return true;
}

}  // namespace

std::vector<ServerFileEntry> DecodeServerFileList(std::string_view body) {
    std::vector<ServerFileEntry> entries;
    size_t pos = 0;
    while (entries.size() < kMaxFileListEntries) {
        size_t const file = body.find("file=/", pos);
        if (file == std::string_view::npos) break;
        size_t const nameStart = file + 6;
        size_t const lineEnd = body.find('\n', nameStart);
        size_t const from = body.find("getfrom=/", nameStart);
        if (from == std::string_view::npos) break;
        // Moving on before the size checks lets a refused entry's `continue` resume at the next
        // one instead of finding the same entry again.
        pos = from + 9;
        std::string const name(Terminated(body.substr(nameStart)));
        uint32_t size = 0;
        bool tooLarge = false;
        // Only a "size=" before the next line feed belongs to this entry.
        std::string_view const sizePart = body.substr(nameStart, std::min(lineEnd, from) - nameStart);
        if (!ListedSize(sizePart, &size, &tooLarge)) {
            AuditLog("Reject %s - bad size\n", name.c_str());
            continue;
        }
        if (tooLarge) {
            AuditLog("Reject %s - too large\n", name.c_str());
            continue;
        }
        entries.push_back({name, std::string(Terminated(body.substr(pos))), size});
    }
    return entries;
}

// The output is written only when the result is true.
bool VlsTestIdFromPath(std::string_view path, int* testId) {
    size_t const key = path.find("testid=");
    if (key == std::string_view::npos) {
        *testId = -2;
        return true;
    }
    std::string_view text = path.substr(key + 7);
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    size_t n = 0;
    int value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        // A tenth digit is refused before it is added, so the value stays at or below 999999999
        // and fits an int, also when negated.
        if (n == 9) return false;
        value = value * 10 + (text[n] - '0');
        ++n;
    }
    // "testid=12&a=1" gives 12, while "testid=12x" and "testid=-" are refused.
    if (n == 0 || (n < text.size() && text[n] != '&')) return false;
    *testId = negative ? -value : value;
    return true;
}

bool RewriteVlsClientIp(std::string_view document, uint32_t clientAddress, std::string* out) {
    static constexpr std::string_view kKey = "vls.clientip=";
    size_t const key = document.find(kKey);
    if (key == std::string_view::npos) return false;
    size_t const valueStart = key + kKey.size();
    size_t valueEnd = document.find_first_of("\r\n", valueStart);
    // Without a line end the value runs to the end of the document; leaving npos here would make
    // the last substr throw.
    if (valueEnd == std::string_view::npos) valueEnd = document.size();
    // `out` must not be the string that `document` views, since assigning to it would change the
    // text still to be copied.
    out->assign(document.substr(0, valueStart));
    out->append(IpAddrToString(clientAddress));
    out->append(document.substr(valueEnd));
    return true;
}

}  // namespace Trevanta
