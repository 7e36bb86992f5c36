#pragma once
// The cellular carrier of the device. A desktop has no cellular modem: every answer is empty.
//
// Threads: no state; safe from any thread.

#include "foundation/qv_string.h"

namespace QV {

class CellularInfo {
public:
    static QvString CarrierName() { return QvString(); }
    static QvString MobileCountryCode() { return QvString(); }
    static QvString MobileNetworkCode() { return QvString(); }
};

}  // namespace QV
