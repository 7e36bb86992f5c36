/*
 * Turns a "#"-separated spec of key=value items into a VideoTestParams record. DecodeVideoTestSpec
 * cuts out the items and passes all but "threaded" to DecodeVideoParameter, which picks the field
 * by key and leaves the range check to VideoParamNumber. A known key with a bad value leaves its
 * field as the caller had it.
 */
#include "testlib/video_test_params.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "testlib/audit_log.h"

namespace Trevanta {

namespace {

// A decimal within min..max (nothing else after it but blanks); false keeps the field.
bool VideoParamNumber(const std::string& text, long long min, long long max, int* field) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    // A digit must come first, so signs that strtoll would accept are refused, and so is an empty
    // text.
    if (*p < '0' || *p > '9') return false;
    // strtoll leaves errno alone on success, so an old ERANGE would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(p, &end, 10);
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    if (errno == ERANGE || *end != '\0' || v < min || v > max) return false;
    *field = static_cast<int>(v);
    return true;
}

}  // namespace

void SetDefaultVideoTestParameters(VideoTestParams* params) {
    if (params) *params = VideoTestParams();
}

bool DecodeVideoParameter(const std::string& key, const std::string& value, VideoTestParams* params) {
    const char* k = key.c_str();
    VideoStreamParams* stream = nullptr;
    if (strncasecmp(k, "video", 5) == 0) stream = &params->video;
    if (strncasecmp(k, "audio", 5) == 0) stream = &params->audio;
    if (stream) {
        const char* field = k + 5;
        // The comma drops the parser's verdict: "videobpp=4" changes nothing, yet the key counts
        // as known and is not logged.
        if (strcasecmp(field, "bpp") == 0) return VideoParamNumber(value, 8, 65535, &stream->bytes), true;
        if (strcasecmp(field, "pps") == 0) return VideoParamNumber(value, 0, 10000, &stream->pps), true;
        if (strcasecmp(field, "cdt") == 0) return VideoParamNumber(value, 0, INT_MAX, &stream->discardMs), true;
        if (strcasecmp(field, "sdt") == 0) return VideoParamNumber(value, 0, INT_MAX, &stream->dropMs), true;
        return false;
    }
    int seconds = 0;
    if (strcasecmp(k, "numsecs") == 0) {
        // The limit keeps the product within int: 2147483 s gives 2147483000 ms.
        if (VideoParamNumber(value, 0, INT_MAX / 1000, &seconds)) params->durationMs = seconds * 1000;
        return true;
    }
    if (strcasecmp(k, "omitms") == 0) return VideoParamNumber(value, 0, INT_MAX, &params->omitMs), true;
    return false;
}

bool DecodeVideoTestSpec(const std::string& spec, bool threaded, VideoTestParams* params) {
    params->threaded = threaded;
    size_t start = 0;
    // For "a=1#b=2" start goes 0, 4, 8, and 8 is past the size of 7.
    while (start <= spec.size()) {
        size_t end = spec.find('#', start);
        if (end == std::string::npos) end = spec.size();
        const std::string item = spec.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        // Without "=" eq is npos, so the whole item becomes the key.
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (strcasecmp(key.c_str(), "threaded") == 0) {
            params->threaded = !value.empty() && (value[0] == 'y' || value[0] == 'Y');
        } else if (!DecodeVideoParameter(key, value, params)) {
            AuditLog("Unused test parameter: %s\n", item.c_str());
        }
    }
    return params->threaded;
}

}  // namespace Trevanta
