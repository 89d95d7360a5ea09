// The browser integration: the "BrowserInt" switch writes or removes the
// user's two desktop entries for ftp, ftps and sftp links; each is valid for
// the desktop, and the command line it makes reaches the running program as
// the command it names, the link intact.
#include "core/cmdforward.h"
#include "core/desktopint.h"
#include "core/settings.h"
#include "core/startrules.h"
#include "shell/kivrelapp.h"
#include "support/kv_testdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Key=value lines of a desktop entry; a QSettings would take ";" for a
// comment.
QMap<QString, QString> ReadEntry(const QString& path)
{
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return keys;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) {
            keys[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
        }
    }
    return keys;
}

// What a desktop makes of an Exec value for one link, by the desktop entry
// rules: the value's escapes, then quoted arguments, then the field codes.
QList<QByteArray> ExpandExec(const QString& value, const QString& link)
{
    QString exec;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const QChar c = value[++i];
            exec += c == 's' ? QChar(' ') : c == 'n' ? QChar('\n') : c == 't' ? QChar('\t') : c;
        } else {
            exec += value[i];
        }
    }
    QList<QByteArray> args;
    QString arg;
    bool in_arg = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                arg += exec[++i];
            } else {
                arg += c;
            }
            continue;
        }
        if (c == ' ') {
            if (in_arg) {
                args << arg.toUtf8();
            }
            arg.clear();
            in_arg = false;
            continue;
        }
        in_arg = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            const QChar code = exec[++i];
            arg += code == 'u' ? link : code == '%' ? QStringLiteral("%") : QString();
        } else {
            arg += c;
        }
    }
    if (in_arg) {
        args << arg.toUtf8();
    }
    return args;
}

class BrowserIntTest : public kvtest::TempDirTest
{
protected:
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        CSettingsEnv env;
        env.user_conf = QString::fromStdString(dir / "config/kivrel.conf");
        env.machine_confs = {QString::fromStdString(dir / "etc/kivrel.conf")};
        env.data_home = QString::fromStdString(dir / "data");
        env.tmp = QString::fromUtf8(dir.c_str());
        SetSettingsEnv(env);
        apps = env.data_home + "/applications";
    }
    void TearDown() override { SetSettingsEnv(CSettingsEnv()); }
    void WriteMachineConf(const QByteArray& text)
    {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir / "etc")));
        QFile conf(QString::fromStdString(dir / "etc/kivrel.conf"));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(text);
    }
    QString apps;
};

TEST_F(BrowserIntTest, SwitchWritesAndRemovesTheEntriesThatHandLinksOn)
{
    // A folder name that needs quoting in an Exec line.
    const QString program = "/opt/Kivrel $1 \"x\"/bin/kivrel";
    WriteMachineConf("[Init]\nMainExe=\"/opt/Kivrel $1 \\\"x\\\"/bin/kivrel\"\n");
    ASSERT_EQ(GetMachineValue("MainExe").toString(), program);

    ASSERT_TRUE(CKivrelApp::SetBrowserInt()) << "on by default";
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    struct Case
    {
        const char* file;
        const char* name;
        CCmdLineAction::Kind kind;
    } const cases[] = {
        {"kivrel-download.desktop", "Download by Kivrel", CCmdLineAction::kCopy},
        {"kivrel-register.desktop", "Register in Kivrel", CCmdLineAction::kRegister},
    };
    const QString link = "sftp://user@host.example/dir/a b%20c.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = apps + "/" + c.file;
        ASSERT_TRUE(QFileInfo::exists(path));
        EXPECT_EQ(std::filesystem::status(path.toStdString()).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << "only the user's";
        if (!validator.isEmpty()) {
            QProcess check;
            check.setProcessChannelMode(QProcess::MergedChannels);
            check.start(validator, {path});
            ASSERT_TRUE(check.waitForFinished(30000));
            const QByteArray said = check.readAll();
            EXPECT_EQ(check.exitCode(), 0) << said.constData();
            EXPECT_EQ(said, "") << "hints and warnings count too";
        }
        const QMap<QString, QString> keys = ReadEntry(path);
        EXPECT_EQ(keys.value("Name"), c.name);
        EXPECT_EQ(keys.value("MimeType"),
                  "x-scheme-handler/ftp;x-scheme-handler/ftps;x-scheme-handler/sftp;")
            << "http stays the browser's";

        const QList<QByteArray> argv = ExpandExec(keys.value("Exec"), link);
        ASSERT_EQ(argv.size(), 3);
        EXPECT_EQ(argv[0], program.toUtf8());
        std::vector<KV_String> args;
        ASSERT_TRUE(UnpackCommandLine(PackCommandLine(argv), args));
        const CCmdLineAction action = ParseCommandLine(args);
        EXPECT_EQ(action.kind, c.kind);
        EXPECT_EQ(std::string(action.first.data()), link.toStdString());
        EXPECT_TRUE(action.second.empty());
    }

    ASSERT_TRUE(WriteProfileInt("UI", "BrowserInt", 0));
    EXPECT_TRUE(CKivrelApp::SetBrowserInt());
    for (const Case& c : cases) {
        EXPECT_FALSE(QFileInfo::exists(apps + "/" + c.file)) << c.file;
    }
    EXPECT_TRUE(CKivrelApp::SetBrowserInt()) << "already gone";
}

TEST_F(BrowserIntTest, NoInstalledProgramWritesNothing)
{
    WriteMachineConf("[Init]\nData=/opt/kivrel/data\n");
    EXPECT_FALSE(CKivrelApp::SetBrowserInt());
    for (const QString& file : BrowserEntryNames()) {
        EXPECT_FALSE(QFileInfo::exists(apps + "/" + file)) << file.toStdString();
    }
}

// A copy run from its build folder names its program in the settings the
// build writes beside it; the browser would then start a program that goes
// with the build folder. It writes no entries, and switched off it leaves
// alone those an installed copy wrote.
TEST_F(BrowserIntTest, ACopyThatIsNotInstalledWritesNothing)
{
    WriteMachineConf("[Init]\nMainExe=\"/src/kivrel/build/app/kivrel\"\n");
    CSettingsEnv env = SettingsEnv();
    env.build_conf = env.machine_confs[0];
    SetSettingsEnv(env);
    EXPECT_FALSE(CKivrelApp::SetBrowserInt());
    for (const QString& file : BrowserEntryNames()) {
        EXPECT_FALSE(QFileInfo::exists(apps + "/" + file)) << file.toStdString();
    }
    ASSERT_TRUE(QDir().mkpath(apps));
    ASSERT_TRUE(kvtest::write_file((apps + "/kivrel-download.desktop").toStdString(), "kept"));
    ASSERT_TRUE(WriteProfileInt("UI", "BrowserInt", 0));
    EXPECT_FALSE(CKivrelApp::SetBrowserInt());
    EXPECT_TRUE(QFileInfo::exists(apps + "/kivrel-download.desktop"));
}

} // namespace
