#include "core/interpreter_configuration_imp.h"

#include "core/configuration_imp.h"

namespace Tamsel {

bool InterpreterConfigurationImp::GetEnableCellularDataUsage() const {
    // ConfigurationImp answers false before it is initialised and for any text but "true".
    return configuration_.GetEnableCellularDataUsage();
}

}  // namespace Tamsel
