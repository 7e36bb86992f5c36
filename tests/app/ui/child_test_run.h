#pragma once
// Runs one (disabled) test of this very program in a child process, for a test that needs a
// fresh application or a fresh simulated world: state that the process keeps (a quit
// application, a card left associated) must not decide it, whatever ran before or --gtest_repeat.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace AppTest {

// `test` is the child's gtest filter ("Suite.DISABLED_Case"); the child has `waitMs` to end,
// with its one test passed.
inline void RunTestInAChild(QString const& test, int waitMs) {
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("--gtest_filter=") + test, QStringLiteral("--gtest_also_run_disabled_tests")});
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start();
    ASSERT_TRUE(child.waitForStarted(10000));
    bool const ended = child.waitForFinished(waitMs);
    if (!ended) child.kill();
    QString const output = QString::fromUtf8(child.readAll());
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

}  // namespace AppTest
