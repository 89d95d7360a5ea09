// One instance per user, tried with real processes of the program over
// temporary runtime, settings and data folders: later starts hand their
// command line to the running one and end after its answer.
#include "core/startrules.h"
#include "startup/singleinst.h"
#include "support/kv_testdir.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(KV_TEST_BUILD_DIR "/../../app/kivrel");
const QStringList kNoDialog{"WEXPL_DROP", "/tmp", "XX", "YY"};

class SingleInstance_MT : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(QFileInfo(kProgram).isExecutable()) << kProgram.toStdString();
        runtime = QString::fromStdString(dir / "run");
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir / "config"));
        env.insert("XDG_DATA_HOME", QString::fromStdString(dir / "data"));
        env.insert("HOME", QString::fromStdString(dir.path()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    void TearDown() override
    {
        for (QProcess* p : children) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
            delete p;
        }
    }
    QProcess* Start(const QStringList& args)
    {
        auto* p = new QProcess;
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(QString::fromStdString(dir.path()));
        p->start(kProgram, args);
        children << p;
        return p;
    }
    QString InstanceDir() const { return runtime + "/kivrel"; }

    kvtest::TempDir dir;
    QString runtime;
    QProcessEnvironment env;
    QList<QProcess*> children;
};

TEST_F(SingleInstance_MT, ALaterStartHandsItsArgumentsOverAndEndsAfterTheAnswer)
{
    CSingleInstance first(InstanceDir());
    QString error;
    ASSERT_EQ(first.Acquire(error), CSingleInstance::kFirst) << error.toStdString();
    ASSERT_TRUE(first.Listen(error)) << error.toStdString();
    first.EndStartUp();

    QByteArray got;
    bool waited_for_answer = false;
    QProcess* second = nullptr;
    QObject::connect(&first, &CSingleInstance::CommandLine, [&](const QByteArray& payload) {
        got = payload;
        // The answer goes back only after this returns: the sender still
        // waits for it.
        QTest::qWait(300);
        waited_for_answer = second->state() == QProcess::Running;
    });
    const QStringList args{"CP", "ftp://h/d\u00e9j\u00e0 vu.txt", ""};
    second = Start(args);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().constData();
    EXPECT_TRUE(waited_for_answer);
    QList<QByteArray> expected{kProgram.toUtf8()};
    for (const QString& a : args) {
        expected << a.toUtf8();
    }
    EXPECT_EQ(got.toHex().toStdString(), PackCommandLine(expected).toHex().toStdString());
}

TEST_F(SingleInstance_MT, AStartWhileTheFirstOnesStartUpFailsIsToldSo)
{
    CSingleInstance first(InstanceDir());
    QString error;
    ASSERT_EQ(first.Acquire(error), CSingleInstance::kFirst) << error.toStdString();
    QProcess* second = Start({});
    // It waits for the first one's start-up ...
    ASSERT_TRUE(second->waitForStarted());
    QTest::qWait(1000);
    EXPECT_EQ(second->state(), QProcess::Running);
    EXPECT_EQ(second->readAllStandardError(), "");
    // ... which fails: the first never listens.
    first.EndStartUp();
    QByteArray err;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += second->readAllStandardError();
            return err.contains("Previous application instance not found.");
        },
        60000))
        << err.constData();
}

TEST_F(SingleInstance_MT, TwoStartsAtOnceMakeOneInstance)
{
    // Both with a command line: a first start without one would open the
    // setups, and a later start waits for the first's start-up to end. A
    // drop of another kind than DD/CL runs nothing and opens no dialog, so
    // each start is answered at once.
    QProcess* a = Start(kNoDialog);
    QProcess* b = Start(kNoDialog);
    // One of them hands over and ends; the other keeps running.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning; },
        90000));
    QTest::qWait(1500);
    QProcess* ended = a->state() == QProcess::NotRunning ? a : b;
    QProcess* running = ended == a ? b : a;
    EXPECT_EQ(running->state(), QProcess::Running);
    EXPECT_EQ(ended->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended->exitCode(), 0) << ended->readAllStandardError().constData();
    EXPECT_TRUE(QFileInfo::exists(InstanceDir() + "/instance.sock"));
    // A third start is answered by the running one as well.
    QProcess* c = Start(kNoDialog);
    ASSERT_TRUE(c->waitForFinished(60000));
    EXPECT_EQ(c->exitCode(), 0) << c->readAllStandardError().constData();
    EXPECT_EQ(running->state(), QProcess::Running);
}

TEST_F(SingleInstance_MT, TheSocketRefusesMoreThanOneMebibyte)
{
    CSingleInstance first(InstanceDir());
    QString error;
    ASSERT_EQ(first.Acquire(error), CSingleInstance::kFirst) << error.toStdString();
    ASSERT_TRUE(first.Listen(error)) << error.toStdString();
    QSignalSpy received(&first, &CSingleInstance::CommandLine);
    for (const uint32_t size : {kForwardMaxPayload + 1, kForwardMaxPayload}) {
        SCOPED_TRACE(size);
        received.clear();
        QLocalSocket client;
        client.connectToServer(InstanceDir() + "/instance.sock");
        ASSERT_TRUE(client.waitForConnected(5000));
        const QByteArray frame = FrameForward(QByteArray(static_cast<qsizetype>(size), 'x'));
        client.write(frame);
        QByteArray answer;
        (void)QTest::qWaitFor(
            [&] {
                answer += client.readAll();
                return client.state() == QLocalSocket::UnconnectedState || !answer.isEmpty();
            },
            20000);
        if (size > kForwardMaxPayload) {
            EXPECT_EQ(answer, "");
            EXPECT_EQ(received.count(), 0);
        } else {
            EXPECT_EQ(answer, "\x01");
            ASSERT_EQ(received.count(), 1);
            EXPECT_EQ(received.at(0).at(0).toByteArray().size(), size);
        }
    }
}

// Where the instance lives when nothing names a folder: the runtime folder,
// else the user's cache folder, never a fixed name in the shared temporary
// folder that another user could make first.
TEST(SingleInstanceDir, DefaultIsAFolderOfTheUsersOwn)
{
    struct Case
    {
        const char* runtime; // null: unset
        const char* cache;
        const char* home;
        const char* dir;
    } const cases[] = {
        {"/run/user/7", "/c", "/h", "/run/user/7/kivrel"},
        {nullptr, "/c", "/h", "/c/kivrel"},
        {nullptr, nullptr, "/h", "/h/.cache/kivrel"},
        // The XDG rules ignore relative paths.
        {"run", "cache", "/h", "/h/.cache/kivrel"},
        {nullptr, nullptr, nullptr, ""},
    };
    const char* names[] = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
    QByteArray saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        had[i] = qEnvironmentVariableIsSet(names[i]);
        saved[i] = qgetenv(names[i]);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const char* values[] = {c.runtime, c.cache, c.home};
        for (int i = 0; i < 3; ++i) {
            if (values[i] != nullptr) {
                qputenv(names[i], values[i]);
            } else {
                qunsetenv(names[i]);
            }
        }
        EXPECT_EQ(CSingleInstance::DefaultDir().toStdString(), c.dir);
    }
    for (int i = 0; i < 3; ++i) {
        if (had[i]) {
            qputenv(names[i], saved[i]);
        } else {
            qunsetenv(names[i]);
        }
    }
}

TEST(SingleInstanceDir, AFolderOfAnotherUserIsRefusedOneOfOursNarrowed)
{
    kvtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const mode_t old_mask = umask(022);
    // Missing parents are made, each the user's alone.
    {
        const QString made = QString::fromStdString(dir / "home/.cache/kivrel");
        CSingleInstance inst(made);
        QString error;
        EXPECT_EQ(inst.Acquire(error), CSingleInstance::kFirst) << error.toStdString();
        for (const char* part : {"home", "home/.cache", "home/.cache/kivrel"}) {
            EXPECT_EQ(QFile::permissions(QString::fromStdString(dir / part)),
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser)
                << part;
        }
    }
    // One an earlier version left open to others is narrowed.
    ASSERT_EQ(mkdir((dir / "wide").c_str(), 0755), 0);
    {
        CSingleInstance inst(QString::fromStdString(dir / "wide"));
        QString error;
        EXPECT_EQ(inst.Acquire(error), CSingleInstance::kFirst) << error.toStdString();
        struct stat st
        {
        };
        ASSERT_EQ(stat((dir / "wide").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // Another user's, made first, stops the start with a message that says
    // why; so does a link.
    ASSERT_EQ(mkdir((dir / "theirs").c_str(), 0777), 0);
    const passwd* nobody = getpwnam("nobody");
    const bool theirs = nobody != nullptr && nobody->pw_uid != geteuid() &&
                        chown((dir / "theirs").c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
    ASSERT_EQ(symlink((dir / "wide").c_str(), (dir / "link").c_str()), 0);
    struct Case
    {
        const char* name;
        const char* why;
    } const cases[] = {
        {"theirs", " belongs to another user."},
        {"link", " is not a folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "theirs" && !theirs) {
            continue; // no other user to give it to
        }
        CSingleInstance inst(QString::fromStdString(dir / c.name));
        QString error;
        EXPECT_EQ(inst.Acquire(error), CSingleInstance::kFailed);
        EXPECT_EQ(error.toStdString(), (dir / c.name) + c.why);
    }
    umask(old_mask);
}

} // namespace
