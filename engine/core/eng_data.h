#pragma once
// QV::EngData: engine data kept between runs, "engdata.xml" in the data directory, values
// Base64-encoded ("_RMAC": the MAC address the RADIUS lookup reported). Saved by its owner.

#include "core/file_map.h"

namespace QV {

class EngData : public FileMap {
public:
    // Reads dataPath (ending with "/") + "engdata.xml"; a negative result is traced and returned.
    QVRESULT Init(QvString dataPath);
};

}  // namespace QV
