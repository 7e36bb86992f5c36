#include "interpreter/print_output_file.h"

#include "foundation/linux_file.h"
#include "foundation/qv_file.h"

namespace QV {

QVRESULT PrintOutputFile::Append(const QvString& text, const SecretMasker* secrets)
{
    // Without a data folder (an interpreter that was never initialised) the name alone would
    // land in whatever folder the process runs in.
    if (dataPath_.GetLength() == 0) {
        return QV_E_FAIL;
    }
    QvString const shown = secrets != nullptr ? secrets->Masked(text) : text;
    LinuxFile file;
    if (!file.Open(Path(), QvFile::kModeAppend, false)) {
        return QV_E_FAIL;
    }
    int const size = file.GetFileSize(QvString());
    int const length = static_cast<int>(shown.GetLength());
    if (size < 0 || length > kMaxFileBytes - size) {
        file.Close();
        return QV_E_FAIL;
    }
    bool ok = file.Write(shown.View().data(), length) == length;
    ok = file.Close() && ok;
    return ok ? QV_OK : QV_E_FAIL;
}

}  // namespace QV
