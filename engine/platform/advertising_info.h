#pragma once
// The advertising identifier of the device. A desktop has none: the identifier is empty and
// tracking reads as enabled.
//
// Threads: no state; safe from any thread.

#include "foundation/qv_string.h"

namespace QV {

class AdvertisingInfo {
public:
    static QvString GetId() { return QvString(); }
    static bool GetTrackingEnabled() { return true; }
};

}  // namespace QV
