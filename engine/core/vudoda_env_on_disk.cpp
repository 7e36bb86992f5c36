/*
 * Loads the persisted map through FileMap::Init, traces and returns a negative result, and
 * flattens every other result to 0.
 */
#include "core/vudoda_env_on_disk.h"

#include "foundation/tracer.h"

namespace QV {

QVRESULT VUdodaEnvOnDisk::Init(QvString dataPath) {
    QVRESULT const result = FileMap::Init(dataPath + "env.xml", true);
    if (static_cast<int32_t>(result) < 0) {
        QV_TRACE(result, "ENV", kTraceError, "VUdodaEnvOnDisk::Init Failed to load environment from disk");
        return result;
    }
    return 0;
}

}  // namespace QV
