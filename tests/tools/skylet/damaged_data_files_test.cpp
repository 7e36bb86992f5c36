// Every data file of a working data folder damaged in turn (cut short at several lengths, emptied,
// overwritten with random bytes), then the engine started through skylet: no start crashes or
// fails, every file found damaged is named in the trace log and kept aside as "<name>.damaged",
// and the directory is there afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/text_files.h"
#include "testserver/test_server.h"
#include "tools/skylet/program_run.h"

namespace {

using QVTest::ReadFile;
using QVTest::ReplaceAll;

std::string RandomBytes(size_t n, unsigned seed) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
    return out;
}

class DamagedDataFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TAMSEL_ROUTE_PROBE_ADDRESS", "127.0.0.1", 1);
        ASSERT_TRUE(services.Start());  // answers 404 to every service request
        std::string const examples = HOTSPOT_EXAMPLES_DIR;
        auto fill = [&](std::string text) {
            text = ReplaceAll(text, "@CHECK@", services.Url("/generate_204"));
            text = ReplaceAll(text, "@PORTAL@", services.BaseUrl());
            text = ReplaceAll(text, "@SERVICES@", services.BaseUrl());
            return ReplaceAll(text, "@DNSHOST@", "localhost");
        };
        ASSERT_EQ(0, mkdir(dir.File("stock").c_str(), 0700));
        ASSERT_TRUE(dir.Write("stock/def.xml", fill(ReadFile(examples + "/click-through/def.xml"))));
        ASSERT_TRUE(dir.Write("stock/talconfig.xml", fill(ReadFile(examples + "/talconfig.xml"))));
        ASSERT_TRUE(dir.Write("world.txt", "radio on\nap ssid=\"Corner Cafe\" bssid=02:54:4d:00:01:01 rssi=-45\n"));
        // A working data folder: two starts, so the directory has been read back once.
        for (int i = 0; i < 2; ++i) {
            auto const run = Networks("good");
            ASSERT_EQ(0, run.exitCode) << run.out << run.err;
        }
    }

    SkyletTest::ProgramRun Networks(std::string const& folder) {
        return SkyletTest::RunProgram({SKYLET_PROGRAM, "--data", dir.File(folder), "--stock", dir.File("stock"),
                                       "--world", dir.File("world.txt"), "--timeout", "20", "--trace", "networks"},
                                      "", 60);
    }

    QVTest::TempDir dir;
    QVTest::TestServer services;
};

TEST_F(DamagedDataFilesTest, EveryDamagedFileIsNamedSetAsideAndTheEngineStarts) {
    namespace fs = std::filesystem;
    std::vector<std::string> const files = {"config.dat",      "default.dat",     "nur.xml",          "config.xml",
                                            "talconfig.xml",   "env.xml",         "nwkexclusion.dat", "probecache.dat",
                                            "ssidratings.dat", "bssidratings.dat", "nurext.dat"};
    struct Damage {
        char const* what;
        std::string (*make)(std::string const& good);
    } const damages[] = {
        {"cut to 10 bytes", [](std::string const& g) { return (g.size() > 10 ? g : RandomBytes(40, 1)).substr(0, 10); }},
        {"cut in half", [](std::string const& g) { return g.size() > 20 ? g.substr(0, g.size() / 2) : RandomBytes(9, 2); }},
        {"zero length", [](std::string const&) { return std::string(); }},
        {"random bytes", [](std::string const& g) { return RandomBytes(std::max<size_t>(g.size(), 300), 3); }},
    };
    int run = 0;
    for (std::string const& file : files) {
        for (Damage const& damage : damages) {
            SCOPED_TRACE(file + ", " + damage.what);
            std::string const folder = "case" + std::to_string(run++);
            fs::copy(dir.File("good"), dir.File(folder), fs::copy_options::recursive);
            std::string const good = dir.Read(folder + "/" + file, "");
            std::string const damaged = damage.make(good);
            ASSERT_TRUE(dir.Write(folder + "/" + file, damaged));
            std::string const intactConfig = dir.Read(folder + "/config.dat", "");

            auto const result = Networks(folder);
            ASSERT_FALSE(result.timedOut) << result.out << result.err;
            EXPECT_EQ(0, result.exitCode) << result.out << result.err;
            EXPECT_NE(std::string::npos, result.out.find("Directory networks (1)")) << result.out << result.err;
            if (fs::exists(dir.File(folder + "/" + file + ".damaged"))) {
                // Kept whole for a look, named in the trace and by the driver. config.xml holds
                // the trace switch itself: it is named because --trace switches tracing on
                // before the engine starts.
                EXPECT_EQ(damaged, dir.Read(folder + "/" + file + ".damaged", ""));
                EXPECT_NE(std::string::npos, dir.Read(folder + "/tamsellog.txt", "").find(file)) << "not traced";
                EXPECT_NE(std::string::npos, result.out.find(file + " was damaged")) << result.out;
            }
            if (file != "config.dat") {
                // No other file's damage touches the working directory.
                EXPECT_EQ(intactConfig, dir.Read(folder + "/config.dat", ""));
            }
        }
    }
}

}  // namespace
