// The system-log socket is looked for at most once per interval: a missing socket costs one
// look a second, not one per trace line, and a socket that appears or goes is noticed within
// the interval.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "foundation/syslog_sink.h"

namespace {

TEST(SyslogSocketWatch, LooksAgainOncePerInterval)
{
    char folder[] = "/tmp/tamsel-syslog-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::string const path = std::string(folder) + "/log";
    QV::SyslogSocketWatch watch(path, 1000);

    EXPECT_FALSE(watch.Present(5000));  // missing
    std::fclose(std::fopen(path.c_str(), "w"));
    EXPECT_FALSE(watch.Present(5999));  // not looked at again yet
    EXPECT_TRUE(watch.Present(6000));   // the next look sees it
    ::unlink(path.c_str());
    EXPECT_TRUE(watch.Present(6500));
    EXPECT_FALSE(watch.Present(7000));
    std::fclose(std::fopen(path.c_str(), "w"));
    EXPECT_TRUE(watch.Present(100));  // a clock that went back looks at once
    ::unlink(path.c_str());
    ::rmdir(folder);
}

}  // namespace
