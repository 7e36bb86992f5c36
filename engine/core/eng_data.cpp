/*
 * Loads engdata.xml through the base map, traces and returns a negative result, and folds any
 * other into 0.
 */
#include "core/eng_data.h"

#include "foundation/tracer.h"

namespace QV {

QVRESULT EngData::Init(QvString dataPath) {
    QVRESULT const result = FileMap::Init(dataPath + "engdata.xml", true);
    if (static_cast<int32_t>(result) < 0) {
        QV_TRACE(result, "ENG", kTraceError, "EngData::Init Failed to load engine data from disk");
        return result;
    }
    return 0;
}

}  // namespace QV
