#pragma once
// QV::NetworkList: the list context of the Network elements of a directory document
// while it is read. Never stored.

#include <cstdint>

namespace QV {

struct NetworkList {
    int32_t proto = 0;
    int32_t id = 0;
    int32_t version = 0;
    int32_t profileid = 0;
};

}  // namespace QV
