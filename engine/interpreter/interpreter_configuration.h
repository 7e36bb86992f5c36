#pragma once
// InterpreterConfiguration: what the interpreter reads of the engine core's configuration.
//
// The interpreter sits below the engine core, so it cannot reach the core's configuration object
// itself; the core implements this interface over its configuration and hands it to the
// interpreter, which passes it on to its HTTP transport. Tests use a fake.
//
// Ownership: the implementation belongs to the engine core and outlives the interpreter; the
// interpreter keeps the pointer without owning it.
// Threads: read on the interpreter's run thread before every script request; an implementation
// must be safe to call from there while the core's other threads run.

namespace QV {

class InterpreterConfiguration {
public:
    virtual ~InterpreterConfiguration() = default;

    // True only when the configuration has been initialised and its key
    // "CellularDataUsageEnable" holds exactly "true"; false in every other case.
    virtual bool GetEnableCellularDataUsage() const = 0;
};

}  // namespace QV
