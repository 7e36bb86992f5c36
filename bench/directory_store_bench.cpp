// The hotspot directory at scale: a generated directory of 100 000 networks (99 900 SSIDs and
// 100 SSID patterns), read from the seed "def.xml" into the store (XML read, "config.dat"
// written and reloaded), loaded from "config.dat", and searched by SSID. Each load sits
// beside the time to read the same file's bytes once, the floor any loader pays.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_options.h"
#include "directory_seed.h"
#include "core/data_store.h"

namespace {

constexpr int kNetworks = 100000;
constexpr int kPatterns = tamsel_bench::kSeedPatterns;

std::string GenerateDirectory(int networks) {
    std::ostringstream xml;
    tamsel_bench::WriteDirectorySeed(xml, networks);
    return xml.str();
}

// One prepared folder per directory size and process: def.xml and the config.dat made from it.
struct Fixture {
    explicit Fixture(int networks) {
        char pattern[] = "/tmp/tamsel-dsbench-XXXXXX";
        dir = std::string(::mkdtemp(pattern)) + "/";
        seed = GenerateDirectory(networks);
        std::ofstream(dir + "def.xml", std::ios::binary) << seed;
        QV::DataStore store;
        store.Init(QV::QvString(dir.c_str()));
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
    std::string dir;
    std::string seed;
};

Fixture& Prepared(int networks = kNetworks) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    std::unique_ptr<Fixture>& fixture = fixtures[networks];
    if (!fixture) fixture = std::make_unique<Fixture>(networks);
    return *fixture;
}

std::string ReadBytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void BM_ReadBytes_DefXml(benchmark::State& state) {
    std::string const path = Prepared().dir + "def.xml";
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadBytes(path));
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void BM_DefXmlToStore(benchmark::State& state) {
    Fixture& f = Prepared();
    std::string const work = f.dir + "seedrun/";
    std::filesystem::create_directories(work);
    std::filesystem::copy_file(f.dir + "def.xml", work + "def.xml", std::filesystem::copy_options::overwrite_existing);
    for (auto _ : state) {
        state.PauseTiming();
        std::remove((work + "config.dat").c_str());
        QV::DataStore store;
        state.ResumeTiming();
        if (store.Init(QV::QvString(work.c_str())) != 0) {
            state.SkipWithError("seed load failed");
        }
    }
}

void BM_ReadBytes_ConfigDat(benchmark::State& state) {
    std::string const path = Prepared().dir + "config.dat";
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadBytes(path));
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void BM_ConfigDatLoad(benchmark::State& state) {
    Fixture& f = Prepared();
    for (auto _ : state) {
        QV::DataStore store;
        if (store.Init(QV::QvString(f.dir.c_str())) != 0) {
            state.SkipWithError("load failed");
        }
    }
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Both sides of the "config.dat" goal alternating within each iteration: the store's load
// (read, check and store every record) against reading the file's bytes once. The goal is a
// load within 3 times the read (ratio_load_vs_read).
void BM_ConfigDatLoadVsRead(benchmark::State& state) {
    Fixture& f = Prepared();
    std::string const path = f.dir + "config.dat";
    double read = 0, load = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ReadBytes(path));
        read += MsSince(start);
        start = std::chrono::steady_clock::now();
        {
            QV::DataStore store;
            if (store.Init(QV::QvString(f.dir.c_str())) != 0) {
                state.SkipWithError("load failed");
            }
        }
        load += MsSince(start);
    }
    double const n = static_cast<double>(state.iterations());
    state.counters["ms_read"] = read / n;
    state.counters["ms_load"] = load / n;
    state.counters["ratio_load_vs_read"] = read > 0 ? load / read : 0;
}

QV::DataStore& LoadedStore(int networks = kNetworks) {
    static std::map<int, std::unique_ptr<QV::DataStore>> stores;
    std::unique_ptr<QV::DataStore>& store = stores[networks];
    if (!store) {
        store = std::make_unique<QV::DataStore>();
        store->Init(QV::QvString(Prepared(networks).dir.c_str()));
    }
    return *store;
}

// Nanoseconds per exact look-up of `count` SSIDs spread over a directory of `networks`.
double ExactLookupNs(int networks, int count, int& misses) {
    QV::DataStore& store = LoadedStore(networks);
    char name[32];
    int i = 0;
    auto const start = std::chrono::steady_clock::now();
    for (int k = 0; k < count; ++k) {
        i = (i + 7919) % (networks - kPatterns);
        std::snprintf(name, sizeof name, "Venue-%d", i);
        QV::Network n;
        misses += store.FindNetworkBySsid(QV::QvString(name), n) != 0 ? 1 : 0;
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / count;
}

void BM_LookupExact(benchmark::State& state) {
    int const networks = static_cast<int>(state.range(0));
    QV::DataStore& store = LoadedStore(networks);
    char name[32];
    int i = 0;
    for (auto _ : state) {
        i = (i + 7919) % (networks - kPatterns);
        std::snprintf(name, sizeof name, "Venue-%d", i);
        QV::Network n;
        if (store.FindNetworkBySsid(QV::QvString(name), n) != 0) {
            state.SkipWithError("miss");
        }
    }
}

// Both sizes side by side, alternating within each iteration: the goal is a look-up in 100 000
// networks within 1.5 times one in 1 000 (ratio_100k_vs_1k).
void BM_LookupExactFlat(benchmark::State& state) {
    int const count = tamsel_bench::Quick() ? 2000 : 20000;
    double small = 0, large = 0;
    int misses = 0;
    LoadedStore(1000);
    LoadedStore(kNetworks);
    for (auto _ : state) {
        small += ExactLookupNs(1000, count, misses);
        large += ExactLookupNs(kNetworks, count, misses);
    }
    if (misses != 0) state.SkipWithError("miss");
    double const n = static_cast<double>(state.iterations());
    state.counters["ns_1k"] = small / n;
    state.counters["ns_100k"] = large / n;
    state.counters["ratio_100k_vs_1k"] = small > 0 ? large / small : 0;
}

// An SSID found through a pattern: the exact lookup misses, then the patterns are tried in
// order; state.range(0) picks which pattern matches (0 first, 99 last).
void BM_LookupWildcard(benchmark::State& state) {
    QV::DataStore& store = LoadedStore();
    std::string const ssid = "Chain" + std::to_string(state.range(0)) + "-Lounge";
    for (auto _ : state) {
        QV::Network n;
        if (store.FindNetworkBySsid(QV::QvString(ssid.c_str()), n) != 0) {
            state.SkipWithError("miss");
        }
    }
}

// An SSID that is in no list: every pattern is tried.
void BM_LookupMiss(benchmark::State& state) {
    QV::DataStore& store = LoadedStore();
    for (auto _ : state) {
        QV::Network n;
        benchmark::DoNotOptimize(store.FindNetworkBySsid(QV::QvString("Elsewhere Guest"), n));
    }
}

BENCHMARK(BM_ReadBytes_DefXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefXmlToStore)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadBytes_ConfigDat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigDatLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ConfigDatLoadVsRead)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LookupExact)->Arg(1000)->Arg(kNetworks);
BENCHMARK(BM_LookupExactFlat)->Iterations(20);
BENCHMARK(BM_LookupWildcard)->Arg(0)->Arg(99);
BENCHMARK(BM_LookupMiss);

}  // namespace
