#pragma once
// Options shared by the benchmark programs. Every program takes `--quick`: a short run (each
// benchmark's minimum time cut down, and the benchmarks that build large inputs build smaller
// ones) for CI and for a first look; the figures of a quick run are rougher.

namespace tamsel_bench {

bool Quick();

}  // namespace tamsel_bench
