#pragma once
// One sample of a data transfer: when a piece of data arrived (ms since the test start) and how
// many bytes it carried. Arrays of samples are in time order; 0 bytes marks a sample without data.

#include <cstdint>

namespace Trevanta {

struct DataTime {
    int32_t ms;
    uint32_t bytes;
};

}  // namespace Trevanta
