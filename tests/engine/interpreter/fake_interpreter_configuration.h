#pragma once
// A configuration the tests set by hand, counting how often the transport reads it.

#include <atomic>

#include "interpreter/interpreter_configuration.h"

namespace QVTest {

class FakeInterpreterConfiguration final : public QV::InterpreterConfiguration {
public:
    bool GetEnableCellularDataUsage() const override
    {
        reads.fetch_add(1);
        return cellular;
    }

    bool cellular = false;
    mutable std::atomic<int> reads{0};
};

}  // namespace QVTest
