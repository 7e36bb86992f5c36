// The first start on a large seed, as whole processes: a fresh process loads a generated "def.xml"
// into the store (XML read, "config.dat" and "default.dat" written, the directory reloaded) and
// ends; its CPU time sits beside that of `xmllint --stream --noout` reading the same file, and
// its peak resident memory beside the file's size.
//
// The loading process is this program run again with TAMSEL_SEED_LOAD_DIR set: it loads that
// folder and exits before the benchmark library starts, so nothing of the parent's own memory
// (the generated seed, the benchmark library) counts in its peak.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_options.h"
#include "core/data_store.h"
#include "directory_seed.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kChildVariable[] = "TAMSEL_SEED_LOAD_DIR";
constexpr char kXmllint[] = "/usr/bin/xmllint";

// The loading process: runs before main when the variable is set.
struct SeedLoadChild {
    SeedLoadChild() {
        char const* dir = std::getenv(kChildVariable);
        if (dir == nullptr) {
            return;
        }
        int code = 0;
        {
            QV::DataStore store;
            QVRESULT const result = store.Init(QV::QvString(dir));
            code = static_cast<int32_t>(result) < 0 || result == QV::QV_DS_S_NO_DATA_FILE ? 1 : 0;
        }
        std::_Exit(code);
    }
} const seedLoadChild;

struct RunUsage {
    bool ok = false;
    double cpuSeconds = 0;
    double peakBytes = 0;
};

// Runs `args` with `env` added and waits for it: its own CPU time and peak resident memory.
RunUsage Run(std::vector<std::string> args, std::vector<std::string> const& env) {
    std::vector<std::string> environment(env);
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    RunUsage usage;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        struct rusage r {};
        if (wait4(pid, &status, 0, &r) == pid) {
            usage.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            usage.cpuSeconds = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                               static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
            usage.peakBytes = static_cast<double>(r.ru_maxrss) * 1024.0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return usage;
}

// A folder holding a generated seed of `networks` networks, for the life of the process.
struct SeedFolder {
    explicit SeedFolder(int networks) {
        char pattern[] = "/tmp/tamsel-seedbench-XXXXXX";
        dir = std::string(::mkdtemp(pattern)) + "/";
        std::ofstream out(dir + "def.xml", std::ios::binary);
        tamsel_bench::WriteDirectorySeed(out, networks);
    }
    ~SeedFolder() { fs::remove_all(dir); }
    // Only the seed, as on a first start.
    void Reset() const {
        for (auto const& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename() != "def.xml") fs::remove_all(entry.path());
        }
    }
    std::string Seed() const { return dir + "def.xml"; }
    std::string dir;
};

RunUsage LoadSeed(SeedFolder const& folder) {
    folder.Reset();
    return Run({"/proc/self/exe"}, {std::string(kChildVariable) + "=" + folder.dir});
}

// The seed load's CPU time against xmllint's on the same file, alternating; the goal is at most
// twice (ratio_load_vs_xmllint).
void BM_SeedLoadVsXmllint(benchmark::State& state) {
    SeedFolder const folder(static_cast<int>(state.range(0)));
    bool const haveXmllint = ::access(kXmllint, X_OK) == 0;
    double load = 0, xmllint = 0;
    for (auto _ : state) {
        RunUsage const ours = LoadSeed(folder);
        if (!ours.ok) {
            state.SkipWithError("seed load failed");
            break;
        }
        load += ours.cpuSeconds;
        if (haveXmllint) {
            RunUsage const theirs = Run({kXmllint, "--stream", "--noout", folder.Seed()}, {});
            xmllint += theirs.cpuSeconds;
        }
    }
    double const n = static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(fs::file_size(folder.Seed()));
    state.counters["cpu_s_load"] = load / n;
    if (haveXmllint) {
        state.counters["cpu_s_xmllint"] = xmllint / n;
        state.counters["ratio_load_vs_xmllint"] = xmllint > 0 ? load / xmllint : 0;
    }
}

// The loading process's peak resident memory against the seed's size; the goal is at most three
// times (ratio_peak_vs_file).
void BM_SeedLoadPeakMemory(benchmark::State& state) {
    int const networks = tamsel_bench::Quick() ? static_cast<int>(state.range(0)) / 10 : static_cast<int>(state.range(0));
    SeedFolder const folder(networks);
    double peak = 0;
    for (auto _ : state) {
        RunUsage const ours = LoadSeed(folder);
        if (!ours.ok) {
            state.SkipWithError("seed load failed");
            break;
        }
        peak = std::max(peak, ours.peakBytes);
    }
    double const bytes = static_cast<double>(fs::file_size(folder.Seed()));
    state.counters["file_mb"] = bytes / 1e6;
    state.counters["peak_mb"] = peak / 1e6;
    state.counters["ratio_peak_vs_file"] = bytes > 0 ? peak / bytes : 0;
}

BENCHMARK(BM_SeedLoadVsXmllint)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeedLoadPeakMemory)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
