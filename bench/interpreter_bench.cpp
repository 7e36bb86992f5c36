// Interpreter throughput with tracing off (no trace listener registered): commands per second
// in a loop-heavy script and in a straight-line one (each run reads its script afresh, as a login
// does), and the cost of one CALL of an empty function (compare CallLoop with its baseline
// BaselineLoop, which runs one plain command in place of the CALL). The goal is 3M commands/s
// (items_per_second) in loops and straight-line. `--quick` for a short run.

#include <benchmark/benchmark.h>

#include <string>

#include "foundation/qv_string.h"
#include "foundation/tracer.h"
#include "interpreter/vudoda_interpreter.h"

namespace {

std::string Script(const std::string& body)
{
    return "<script name=\"Net\"><FUNCTION name=\"Login\">" + body +
           "</FUNCTION><FUNCTION name=\"Empty\"></FUNCTION></script>";
}

// Runs `script` once per iteration; with `fresh`, each run's text differs from the last (its
// first literal is the run's number), so no tokens read by an earlier run can serve it.
void Run(benchmark::State& state, const std::string& script, int64_t commandsPerRun, bool fresh = false)
{
    if (QV::Tracer::GetInstance()->ListenerCount() != 0) {
        state.SkipWithError("tracing is on");
        return;
    }
    QV::VUdOdaInterpreter interpreter;
    QV::QvString text(script.c_str());
    int64_t runs = 0;
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            std::string changed = script;
            const size_t at = changed.find("val=\"0\"");
            if (at != std::string::npos) {
                changed.replace(at, 7, "val=\"" + std::to_string(++runs) + "\"");
            }
            text = changed.c_str();
            state.ResumeTiming();
        }
        int exitCode = 0;
        int securityError = 0;
        const QVRESULT result = interpreter.Execute("Login", text, "", exitCode, securityError, nullptr, nullptr, false);
        if (result != QV::QV_INT_FUNCTION_COMPLETE) {
            state.SkipWithError("script failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * commandsPerRun);
}

// Per pass: ADD, IF (true), SET, STRLEN: four commands, plus the two before the loop and the FOR.
void BM_LoopCommands(benchmark::State& state)
{
    const int passes = static_cast<int>(state.range(0));
    Run(state,
        Script("<VAR var=\"n\" val=\"0\"/><VAR var=\"x\"/><FOR res=\"i\" from=\"1\" to=\"" + std::to_string(passes) +
               "\"><ADD res=\"n\" var=\"$i\"/><IF v1=\"$n\" op=\"GT\" v2=\"0\"><SET var=\"x\" val=\"$i\"/></IF>"
               "<STRLEN res=\"l\" var=\"$x\"/></FOR>"),
        4LL * passes + 3);
}
BENCHMARK(BM_LoopCommands)->Arg(1000)->Unit(benchmark::kMillisecond);

// The loop's four commands written out 250 times, with the two declarations before them: 1002
// commands run once per Execute. Warm: the same text every run, as a login runs the same script
// on every connect (the tokens read by the first run serve the next). Cold (range 1): a new text
// every run, read from scratch.
std::string StraightLine(int repeats)
{
    std::string body = "<VAR var=\"n\" val=\"0\"/><VAR var=\"x\"/>";
    for (int i = 1; i <= repeats; ++i) {
        const std::string v = std::to_string(i);
        body += "<ADD res=\"n\" var=\"" + v + "\"/><IF v1=\"$n\" op=\"GT\" v2=\"0\"><SET var=\"x\" val=\"" + v +
                "\"/></IF><STRLEN res=\"l\" var=\"$x\"/>";
    }
    return Script(body);
}

void BM_StraightLineCommands(benchmark::State& state)
{
    const int repeats = static_cast<int>(state.range(0));
    Run(state, StraightLine(repeats), 4LL * repeats + 2, state.range(1) != 0);
}
BENCHMARK(BM_StraightLineCommands)->Args({250, 0})->Args({250, 1})->Unit(benchmark::kMillisecond);

// Items are passes: the time per item is one loop pass with one CALL of an empty function.
void BM_CallLoop(benchmark::State& state)
{
    const int passes = static_cast<int>(state.range(0));
    Run(state, Script("<FOR res=\"i\" from=\"1\" to=\"" + std::to_string(passes) + "\"><CALL to=\"Empty\"/></FOR>"),
        passes);
}
BENCHMARK(BM_CallLoop)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same loop with a plain command in place of the CALL.
void BM_BaselineLoop(benchmark::State& state)
{
    const int passes = static_cast<int>(state.range(0));
    Run(state, Script("<FOR res=\"i\" from=\"1\" to=\"" + std::to_string(passes) + "\"><VAR var=\"v\"/></FOR>"),
        passes);
}
BENCHMARK(BM_BaselineLoop)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
