#pragma once
// QV::VUdodaEnvOnDisk: the login-script environment persisted between runs, "env.xml" in
// the data directory, values Base64-encoded. The owner saves it with Save.

#include "core/file_map.h"

namespace QV {

class VUdodaEnvOnDisk : public FileMap {
public:
    // Reads dataPath (ending with "/") + "env.xml"; a negative result is traced and returned.
    QVRESULT Init(QvString dataPath);
};

}  // namespace QV
