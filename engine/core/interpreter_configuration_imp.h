#pragma once
// Tamsel::InterpreterConfigurationImp: the interpreter's view of the engine configuration,
// answered from the process-wide ConfigurationImp.
//
// Threads: ConfigurationImp takes its own lock on every read, so this object is safe from the
// interpreter's run thread while the engine's other threads change the configuration.
// Ownership: the engine object owns it; it lives as long as the interpreter it is given to.

#include "interpreter/interpreter_configuration.h"

namespace Tamsel {

class ConfigurationImp;

class InterpreterConfigurationImp final : public QV::InterpreterConfiguration {
public:
    // `configuration` is not owned and must outlive this object.
    explicit InterpreterConfigurationImp(ConfigurationImp& configuration) : configuration_(configuration) {}

    bool GetEnableCellularDataUsage() const override;

private:
    ConfigurationImp& configuration_;
};

}  // namespace Tamsel
