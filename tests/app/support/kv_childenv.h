#ifndef KV_TESTS_APP_SUPPORT_KV_CHILDENV_H
#define KV_TESTS_APP_SUPPORT_KV_CHILDENV_H

// A copy of the program started by a test keeps its runtime, settings and
// data folders and its home in the test's own folder, so that it neither
// reads nor writes the account the tests run under. A test that cannot be
// undone in this process (a quit, dropped rights) runs in a copy of the test
// program.

#include "support/kv_testtools.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <filesystem>
#include <gtest/gtest.h>

namespace kvtest {

// Points the XDG folders (the system settings at `dir`/etc) and HOME of
// `env` below `dir`.
inline void SetPrivateDirs(QProcessEnvironment& env, const TempDir& dir)
{
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir / "run"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir / "config"));
    env.insert("XDG_CONFIG_DIRS", QString::fromStdString(dir / "etc"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(dir / "data"));
    env.insert("HOME", QString::fromStdString(dir.path()));
}

// Writes the machine-wide settings `dir`/etc/kivrel/kivrel.conf (the folder
// made as well) of a program installed as `dir`/prog/kivrel with the data
// folder the build makes; false when it cannot be written.
inline bool WriteInstalledConf(const TempDir& dir)
{
    std::filesystem::create_directories(dir / "etc/kivrel");
    return write_file(dir / "etc/kivrel/kivrel.conf", "[Init]\nMainExe=\"" + (dir / "prog/kivrel") +
                                                          "\"\nData=\"" KV_TEST_BUILD_DIR
                                                          "/../../app/data\"\n");
}

// Runs this test program again in `env` with `filter` as its test filter,
// waiting `ms` for it; checks that it ended well and that one test ran
// there and passed.
inline void RunTestInChild(const QProcessEnvironment& env, const QString& filter, int ms = 60000)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=") + filter});
    const bool finished = child.waitForFinished(ms);
    const QByteArray output = child.readAll();
    ASSERT_TRUE(finished) << output.constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

// The same with this process's environment and `child_var` set.
inline void RunTestInChild(const char* child_var, const QString& filter, int ms = 60000)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(child_var, "1");
    RunTestInChild(env, filter, ms);
}

} // namespace kvtest

#endif
