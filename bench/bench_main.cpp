// The main of every benchmark program: Google Benchmark's, with `--quick` (bench_options.h).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_options.h"

namespace tamsel_bench {

namespace {
// Turns `--quick` into the library's minimum-time flag, notes it for Quick() before the benchmarks
// run, and passes the other arguments on unchanged.
bool g_quick = false;
}  // namespace

bool Quick()
{
    return g_quick;
}

}  // namespace tamsel_bench

int main(int argc, char** argv)
{
    static char minTime[] = "--benchmark_min_time=0.05";
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            tamsel_bench::g_quick = true;
            args.push_back(minTime);
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    // Added after the count is taken: the list ends in null, as argv does, without counting it as
    // an argument.
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
