// Unpacking a 50 MB update bundle and downloading it on loopback, each beside the tool a user
// would measure it with. Goals: unpack ≤ 1.5 × the time of `tar xzf`; download ≥ 0.8 × the
// rate of `curl -o` (both counters "ratio"; "goal_met" is 1 when the goal holds).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>

#include "operator/fake_update_service.h"
#include "support/temp_dir.h"
#include "testserver/test_server.h"
#include "tree_removal.h"
#include "update_archive.h"
#include "web_client.h"

// Handed to posix_spawn so the tools run with this process's environment; POSIX leaves it to the
// program to declare this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// About 50 MB of files that compress like a program bundle (half random, half repetitive).
std::string MakeBundleArchive() {
    // The fixed seed makes the random half the same on every run, so results can be compared
    // between runs.
    std::mt19937 rng(42);
    std::vector<QVTest::TarEntry> entries = {QVTest::TarEntry::Folder("Tamsel Skylet.app"),
                                             QVTest::TarEntry::Folder("Tamsel Skylet.app/lib")};
    for (int i = 0; i < 50; ++i) {
        std::string data(1 << 20, '\0');
        // Odd positions take a random byte; even positions take k / 64, which stays the same for
        // 64 bytes at a time (0 for k = 0 to 62, 2 for k = 128) and wraps after 16384 bytes.
        for (size_t k = 0; k < data.size(); ++k) data[k] = k % 2 ? static_cast<char>(rng()) : static_cast<char>(k / 64);
        entries.push_back(QVTest::TarEntry::File("Tamsel Skylet.app/lib/part" + std::to_string(i), data, 0755));
    }
    return QVTest::MakeTarGz(entries);
}

const std::string& BundleArchive() {
    // Built on the first call and kept, so both benchmarks share the same bytes. Each of them
    // makes that first call before its timed loop.
    static const std::string archive = MakeBundleArchive();
    return archive;
}

// Runs a program to its end and returns its exit code, or -1 if it could not be started or was
// ended by a signal. The first argument must be a full path, because posix_spawn does not search
// PATH. The argument pointers refer into args, which has to stay unchanged until the spawn.
int RunTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_UnpackBundleVsTar(benchmark::State& state) {
    QVTest::TempDir dir;
    std::string const archive = dir.File("bundle.tgz");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(archive, std::ios::binary) << BundleArchive();
    double ours = 0;
    double tar = 0;
    for (auto _ : state) {
        fs::create_directories(dir.File("ours"));
        auto t0 = Clock::now();
        std::string why;
        if (!SkyletApp::UnpackArchive(archive, dir.File("ours"), {}, why)) state.SkipWithError(why.c_str());
        ours += Seconds(Clock::now() - t0);
        // Removal is outside both timed spans, and it gives the next pass an empty target instead
        // of files to overwrite.
        TamselHelper::RemoveTree(dir.File("ours"));

        fs::create_directories(dir.File("tar"));
        // The tar span includes starting the process and waiting for it to exit, as a user would
        // time it.
        t0 = Clock::now();
        if (RunTool({"/usr/bin/tar", "xzf", archive, "-C", dir.File("tar")}) != 0) state.SkipWithError("tar failed");
        tar += Seconds(Clock::now() - t0);
        TamselHelper::RemoveTree(dir.File("tar"));
    }
    // Compares total times, so lower is better: 2.4 s against 2.0 s gives 1.2, within the goal.
    double const ratio = tar > 0 ? ours / tar : 0;
    state.counters["ours_ms"] = 1000 * ours / static_cast<double>(state.iterations());
    state.counters["tar_ms"] = 1000 * tar / static_cast<double>(state.iterations());
    state.counters["ratio"] = ratio;
    state.counters["goal_met"] = ratio <= 1.5 ? 1 : 0;
}
BENCHMARK(BM_UnpackBundleVsTar)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DownloadVsCurl(benchmark::State& state) {
    QVTest::TestServer server;
    QVTest::ScriptedResponse r;
    r.body = BundleArchive();
    r.contentType = "application/gzip";
    server.SetRoute("/bundle.tgz", r);
    if (!server.Start()) {
        state.SkipWithError("no server");
        return;
    }
    QVTest::TempDir dir;
    double ours = 0;
    double curl = 0;
    for (auto _ : state) {
        SkyletApp::WebRequest request;
        request.url = server.Url("/bundle.tgz");
        auto t0 = Clock::now();
        // The client is built inside the timed span, as curl's own startup is counted in its time.
        SkyletApp::WebClient client(request);
        if (client.Download(dir.File("ours.tgz")) != SkyletApp::WebOutcome::Completed) state.SkipWithError("download failed");
        ours += Seconds(Clock::now() - t0);
        t0 = Clock::now();
        if (RunTool({"/usr/bin/curl", "-s", "-o", dir.File("curl.tgz"), request.url}) != 0) state.SkipWithError("curl failed");
        curl += Seconds(Clock::now() - t0);
    }
    double const bytes = static_cast<double>(BundleArchive().size());
    double const n = static_cast<double>(state.iterations());
    double const oursRate = ours > 0 ? bytes * n / ours : 0;
    double const curlRate = curl > 0 ? bytes * n / curl : 0;
    state.counters["ours_MBps"] = oursRate / 1e6;
    state.counters["curl_MBps"] = curlRate / 1e6;
    // Size and pass count cancel out, leaving curl's time over ours, so here higher is better: 0.5
    // s against curl's 0.45 s gives 0.9.
    state.counters["ratio"] = curlRate > 0 ? oursRate / curlRate : 0;
    state.counters["goal_met"] = curlRate > 0 && oursRate / curlRate >= 0.8 ? 1 : 0;
}
BENCHMARK(BM_DownloadVsCurl)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
