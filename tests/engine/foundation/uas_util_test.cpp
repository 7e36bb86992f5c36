// test-label: threads
#include "foundation/uas_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/os_info.h"

namespace {

// Runs first in this program: nothing has built the text yet. A repetition in the same process
// (--gtest_repeat) finds what the first one's other tests built, so only the first holds it.
TEST(UasUtil, EmptyBeforeFirstBuild) {
    static int runs = 0;
    if (runs++ > 0) GTEST_SKIP() << "the text was built by an earlier repetition in this process";
    EXPECT_EQ(std::string(QV::UasUtil::GetUAS()), "");
}

TEST(UasUtil, Format) {
    struct Case {
        const char* os;
        const char* version;
        const char* third;
        const char* first;
        const char* uas;
    } cases[] = {
        {"Linux debian 12;06.01.0000;x86_64", "5.6.409.0", "SCC1", "42",
         "Tamsel Client/5.6 (x86_64 Linux debian 12 06.01.0000; 5.6.409; SCC1; 42)"},
        {"Linux;06.01.0000; Unknown", "5.6.409.0", "", "42",
         "Tamsel Client/5.6 ( Unknown Linux 06.01.0000; 5.6.409; ; 42)"},  // empty field keeps its separators
        {"Linux;06.01.0000;x86_64", "5", "S", "1", "Tamsel Client/5 (x86_64 Linux 06.01.0000; 5.6.409; S; 1)"},
        {"Linux;06.01.0000;x86_64", "5.6.409.0", "S\r\nX-Injected: 1", "1\n",
         "Tamsel Client/5.6 (x86_64 Linux 06.01.0000; 5.6.409; SX-Injected: 1; 1)"},  // no line breaks
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(QV::UasUtil::FormatUAS(c.os, c.version, "5.6.409", c.first, c.third)), c.uas);
    }
}

// BuildUAS from the live OS; readers on other threads always see a whole text.
TEST(UasUtil, BuildWhileOtherThreadsRead) {
    const std::string platform = [] {
        const std::string os(static_cast<const char*>(QV::OSInfo::GetOSInfo()));
        const std::size_t a = os.find(';'), b = os.rfind(';');
        return os.substr(b + 1) + " " + os.substr(0, a) + " " + os.substr(a + 1, b - a - 1);
    }();
    const std::string first = "Tamsel Client/5.6 (" + platform + "; 5.6.409; SCC; 1)";
    const std::string second = "Tamsel Client/5.6 (" + platform + "; 5.6.409; OTHER; 22)";
    QV::UasUtil::BuildUAS("1", "en", "SCC");
    EXPECT_EQ(std::string(QV::UasUtil::GetUAS()), first);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                QV::QvString uas;
                QV::UasUtil::GetUAS(uas);
                if (std::string(uas) != first && std::string(uas) != second) ++bad;
            }
        });
    }
    for (int i = 0; i < 500; ++i) {
        if (i % 2) QV::UasUtil::BuildUAS("1", "en", "SCC");
        else QV::UasUtil::BuildUAS("22", "fr", "OTHER");
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
