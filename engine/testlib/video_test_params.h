#pragma once
// The video test's parameters (the task's "video" spec and VideoTestInit's arguments) and their
// decoder. Values; no lock.

#include <string>

namespace Trevanta {

struct VideoStreamParams {
    int bytes = 1400;    // per packet
    int pps = 0;         // packets per second
    int discardMs = 100;
    int dropMs = 0;
};

// The test's parameters in the order of the task's spec and of VideoTestInit.
struct VideoTestParams {
    VideoStreamParams video{1400, 44, 100, 0};
    VideoStreamParams audio{1400, 23, 100, 0};
    int durationMs = 10000;
    int omitMs = 0;
    bool threaded = false;
};

void SetDefaultVideoTestParameters(VideoTestParams* params);
// One "key=value" of the spec ("videobpp", "audiopps", "videocdt", "audiosdt", "numsecs",
// "omitms"; the key without case): true when it is a video key (a value out of range keeps the
// field).
bool DecodeVideoParameter(const std::string& key, const std::string& value, VideoTestParams* params);
// The "#"-separated spec: stores `threaded` first, then each parameter ("threaded=" too); an
// unknown one is logged. Returns the threaded flag.
bool DecodeVideoTestSpec(const std::string& spec, bool threaded, VideoTestParams* params);

}  // namespace Trevanta
