// The program on a terminal: -h/--help and -v/--version answer there and
// exit 0 without starting or reaching a running copy, other options are
// refused there with exit 2; without a display the program says so in one
// line and exits 1.
#include "support/kv_testdir.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

const QString kProgram = QStringLiteral(KV_TEST_BUILD_DIR "/../../app/kivrel");

struct Outcome
{
    int code = -1;
    QString out;
    QString err;
};

// The built program with no display at all and its own runtime folder.
Outcome Start(const kvtest::TempDir& dir, const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(var);
    }
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir / "run"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir / "config"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(dir / "data"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(kProgram, args);
    Outcome r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

TEST(Terminal, HelpAndVersionAnswerWithoutStartingOrForwarding)
{
    struct Case
    {
        const char* arg;
        const char* says;
    } const cases[] = {{"--help", "Usage: kivrel"},
                       {"-h", "Usage: kivrel"},
                       {"--version", "kivrel 1."},
                       {"-v", "kivrel 1."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        kvtest::TempDir dir;
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir / "run")));
        const Outcome r = Start(dir, {c.arg});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(c.says)) << r.out.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        // No instance lock, no socket to a running copy: nothing was started.
        EXPECT_TRUE(QDir(QString::fromStdString(dir / "run"))
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                        .isEmpty());
    }
}

// No option but -h and -v: anything else that looks like one is refused on
// the terminal, before any display or running copy is looked for.
TEST(Terminal, OtherOptionsAreRefusedWithTheUsageAndExitTwo)
{
    const QStringList cases[] = {{"--foo"}, {"-H"}, {"-x", "CP"}, {"CP", "--foo"},
                                 {"-"},     {"--"}, {"-help"}};
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        kvtest::TempDir dir;
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir / "run")));
        const Outcome r = Start(dir, args);
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains("Usage: kivrel")) << r.err.toStdString();
        // Refused before any display is looked for.
        EXPECT_TRUE(r.err.startsWith("kivrel: unrecognized option '-")) << r.err.toStdString();
        EXPECT_TRUE(QDir(QString::fromStdString(dir / "run"))
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                        .isEmpty());
    }
}

TEST(Terminal, WithoutADisplayOneLineAndExitOne)
{
    kvtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir / "run")));
    for (const QStringList& args : {QStringList{}, QStringList{"SYNC", "x"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome r = Start(dir, args);
        EXPECT_EQ(r.code, 1);
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
        EXPECT_TRUE(lines[0].contains("graphical session")) << r.err.toStdString();
        EXPECT_TRUE(lines[0].contains("xvfb-run"));
        EXPECT_FALSE(r.err.contains("einstall"));
    }
}

} // namespace
