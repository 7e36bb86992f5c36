#pragma once
// Table-driven script tests: each case is a function body, the variables expected at the end of
// the run (QVTest::kAbsent for one that must not exist) and the run's result.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/interpreter/script_test_host.h"

namespace QVTest {

struct ScriptCase {
    const char* what;
    std::string body;
    std::map<std::string, std::string> expect;
    QVRESULT result = QV::QV_INT_FUNCTION_COMPLETE;
};

// Runs every case on a fresh interpreter; `prepare` may fill the host first.
template <typename Prepare>
void RunScriptCases(const std::vector<ScriptCase>& cases, Prepare prepare)
{
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.what);
        QV::VUdOdaInterpreter interpreter;
        FakeScriptHost host;
        prepare(interpreter, host);
        std::vector<std::string> names;
        for (const auto& entry : c.expect) {
            names.push_back(entry.first);
        }
        const ScriptRun run = RunBody(interpreter, c.body, &host, names);
        EXPECT_EQ(Hex(run.result), Hex(c.result));
        EXPECT_EQ(run.vars, c.expect);
    }
}

inline void RunScriptCases(const std::vector<ScriptCase>& cases)
{
    RunScriptCases(cases, [](QV::VUdOdaInterpreter&, FakeScriptHost&) {});
}

}  // namespace QVTest
