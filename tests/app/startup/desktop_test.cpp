// The desktop entry the build writes: valid for the desktop's menus, starts
// the built program, names the icon that is written beside it; and what a
// new user who runs the program through scripts/run.sh gets installed.
#include "core/cmdforward.h"
#include "core/startrules.h"
#include "support/kv_testdir.h"
#include "support/kv_testtools.h"
#include "support/kv_xvfb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kApp = QStringLiteral(KV_TEST_BUILD_DIR "/../../app");

// desktop-file-validate passes the entry at `path` without a word.
void ExpectValidEntry(const QString& validator, const QString& path)
{
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(validator, {path});
    ASSERT_TRUE(check.waitForFinished(30000));
    const QByteArray said = check.readAll();
    EXPECT_EQ(check.exitCode(), 0) << said.constData();
    EXPECT_EQ(said, "") << "hints and warnings count too";
}

TEST(DesktopEntry, ValidAndStartsTheBuiltProgram)
{
    for (const QString& entry : {kApp + "/kivrel.desktop"}) {
        SCOPED_TRACE(entry.toStdString());
        ASSERT_TRUE(QFileInfo::exists(entry));
        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        if (validator.isEmpty()) {
            GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
        }
        ASSERT_NO_FATAL_FAILURE(ExpectValidEntry(validator, entry));
    }
    // Key=value lines; a QSettings would take ";" for a comment.
    QFile file(kApp + "/kivrel.desktop");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QMap<QString, QString> keys;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) {
            keys[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
        }
    }
    QString exec = keys.value("Exec");
    exec.remove('"');
    EXPECT_EQ(QFileInfo(exec).canonicalFilePath(), QFileInfo(kApp + "/kivrel").canonicalFilePath());
    EXPECT_EQ(keys.value("Icon"), "kivrel");
    EXPECT_EQ(keys.value("Categories"), "Network;FileTransfer;");
    EXPECT_FALSE(QImage(kApp + "/icons/hicolor/32x32/apps/kivrel.png").isNull());
}

// The value of `key` in the desktop entry at `path`.
QString EntryValue(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key.toUtf8() + '=')) {
            return QString::fromUtf8(line.mid(key.size() + 1));
        }
    }
    return {};
}

// The words of an Exec line, quotes removed (the entries here quote only
// the program's path), with `file` for a file field code.
QStringList ExecWords(const QString& exec, const QString& file)
{
    QStringList words;
    QString word;
    bool quoted = false;
    for (const QChar c : exec + ' ') {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            if (!word.isEmpty()) {
                words << (word == "%f" || word == "%F" ? file : word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// scripts/run.sh builds with the parallel level the caller set in
// CMAKE_BUILD_PARALLEL_LEVEL, else with one job a core. A stand-in cmake on
// PATH records what it is asked; the script stops after it, at the install
// of a build that was never made.
TEST(RunScript, BuildsWithTheParallelLevelTheCallerSet)
{
    kvtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const QString bin = QString::fromStdString(dir / "bin");
    const QString log = QString::fromStdString(dir / "cmake.log");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(kvtest::write_file((bin + "/cmake").toStdString(),
                                   "#!/bin/sh\necho \"$*\" >>'" + log.toStdString() + "'\n"));
    ASSERT_TRUE(QFile::setPermissions(
        bin + "/cmake", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcess nproc;
    nproc.start("nproc", {});
    ASSERT_TRUE(nproc.waitForFinished(10000));
    const QString cores = QString::fromLatin1(nproc.readAll()).trimmed();
    struct Case
    {
        const char* level; // null: unset
        QString jobs;
    } const cases[] = {{nullptr, cores}, {"3", "3"}, {"", cores}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level ? c.level : "unset");
        QFile::remove(log);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", bin + ":" + env.value("PATH"));
        env.insert("HOME", QString::fromStdString(dir / "home"));
        env.remove("CMAKE_BUILD_PARALLEL_LEVEL");
        if (c.level != nullptr) {
            env.insert("CMAKE_BUILD_PARALLEL_LEVEL", c.level);
        }
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start("bash", {QStringLiteral(KV_TEST_SOURCE_DIR "/scripts/run.sh")});
        ASSERT_TRUE(run.waitForFinished(120000));
        const QStringList calls =
            QString::fromStdString(kvtest::read_file(log.toStdString())).split('\n');
        EXPECT_TRUE(calls.contains("--build build/release -j " + c.jobs))
            << calls.join(" | ").toStdString() << "\n"
            << run.readAll().constData();
    }
}

// The install step of scripts/run.sh, for a user with nothing in their home
// yet: the program alone in ~/.local/bin, its help, sounds and machine-wide
// settings in ~/.local/share/kivrel, its menu entry, icons and file-manager
// actions under ~/.local/share; the entries name the installed program (not
// the build), which starts from the menu on a real display and finds its
// data from its own folder; scripts/uninstall.sh takes away all it
// installed, and nothing outside the install whatever its manifest says,
// then the folders the install made; the user's settings and data stay.
TEST(NewUser_MT, InstallPutsTheProgramUnderTheUsersPrefixAndUninstallTakesItAway)
{
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty()) {
        GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
    }
    if (kvtest::XServer::Program().isEmpty()) {
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    }
    const QString build = QStringLiteral(KV_TEST_BUILD_DIR "/../..");
    kvtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const QString home = QString::fromStdString(dir / "home");
    ASSERT_TRUE(QDir().mkpath(home));
    const QString prefix = home + "/.local";
    const QString data_home = prefix + "/share";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        env.remove(var);
    }
    env.insert("HOME", home);
    const auto run_script = [&](const char* name, const QStringList& args) {
        QProcess script;
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start("bash",
                     QStringList{QStringLiteral(KV_TEST_SOURCE_DIR "/scripts/") + name} + args);
        EXPECT_TRUE(script.waitForFinished(300000));
        EXPECT_EQ(script.exitCode(), 0) << name << ": " << script.readAll().constData();
    };
    run_script("install.sh", {build});

    const QString program = prefix + "/bin/kivrel";
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    const QString entry = data_home + "/applications/kivrel.desktop";
    ASSERT_TRUE(QFileInfo::exists(entry));
    ASSERT_NO_FATAL_FAILURE(ExpectValidEntry(validator, entry));
    EXPECT_EQ(EntryValue(entry, "Icon"), "kivrel");
    EXPECT_EQ(ExecWords(EntryValue(entry, "Exec"), {}), QStringList{program})
        << "the installed program, so that the menu outlives the clone";
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage icon(
            QStringLiteral("%1/icons/hicolor/%2x%2/apps/kivrel.png").arg(data_home).arg(size));
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
    }
    QFile svg(data_home + "/icons/hicolor/scalable/apps/kivrel.svg");
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().startsWith("<svg"));
    EXPECT_EQ(
        QDir(prefix + "/bin").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{"kivrel"})
        << "bin holds the program alone";
    const QString pkgdata = prefix + "/share/kivrel";
    for (const char* sound : {"attn", "reqdone", "reqerr", "reqerrs", "shutdown"}) {
        EXPECT_TRUE(QFileInfo::exists(pkgdata + "/sounds/" + sound + ".wav")) << sound;
    }
    for (const char* file : {"help/index.htm", "help/html/tip1.htm", "data/self.pem",
                             "data/ca-bundle.pem", "data/kivrel.ds"}) {
        EXPECT_TRUE(QFileInfo::exists(pkgdata + "/" + file)) << file;
    }
    {
        const QSettings machine(pkgdata + "/kivrel.conf", QSettings::IniFormat);
        EXPECT_EQ(machine.value("Init/MainExe").toString(), program);
        EXPECT_EQ(machine.value("Init/Data").toString(), pkgdata + "/data");
    }
    // Made without the key generation's "..+++" in the build's output, and
    // still under the default pass phrase.
    QFile key(pkgdata + "/data/self.pem");
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_TRUE(key.readAll().startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));

    // The file managers' "Paste from Kivrel here" hands the folder to the
    // running program as a paste of its clipboard.
    const QString folder = "/home/u/My Files";
    const QString service = data_home + "/kio/servicemenus/kivrel-paste.desktop";
    EXPECT_TRUE(QFileInfo(service).isExecutable()) << "KDE runs only executable service menus";
    const QString nemo = data_home + "/nemo/actions/kivrel-paste.nemo_action";
    for (const QString& action : {service, nemo}) {
        SCOPED_TRACE(action.toStdString());
        EXPECT_EQ(EntryValue(action, "Name"), "Paste from Kivrel here");
        const QStringList words = ExecWords(EntryValue(action, "Exec"), folder);
        ASSERT_FALSE(words.isEmpty());
        EXPECT_EQ(words.front(), program);
        QList<QByteArray> argv;
        for (const QString& w : words) {
            argv << w.toUtf8();
        }
        std::vector<KV_String> args;
        ASSERT_TRUE(UnpackCommandLine(PackCommandLine(argv), args));
        const CCmdLineAction action_run = ParseCommandLine(args);
        EXPECT_EQ(action_run.kind, CCmdLineAction::kDrop);
        EXPECT_EQ(std::string(action_run.first.data()), folder.toStdString());
        EXPECT_FALSE(action_run.drag);
        EXPECT_FALSE(action_run.move);
    }
    EXPECT_TRUE(QFileInfo(data_home + "/nautilus/scripts/Paste from Kivrel here").isExecutable());

    // Started from the menu on a real display, as the new user: the first
    // start gets as far as listening for later starts.
    {
        kvtest::XServer x;
        const QString display = x.Start("1024x768x24");
        ASSERT_FALSE(display.isEmpty());
        const QString run = QString::fromStdString(dir / "run");
        ASSERT_TRUE(QDir().mkpath(run));
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
        QProcessEnvironment xenv = kvtest::XcbChildEnv(display, QString::fromStdString(dir.path()));
        for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            xenv.remove(var);
        }
        xenv.insert("HOME", home);
        xenv.insert("XDG_RUNTIME_DIR", run);
        QProcess started;
        started.setProcessEnvironment(xenv);
        started.setProcessChannelMode(QProcess::MergedChannels);
        started.start(program, {});
        ASSERT_TRUE(started.waitForStarted(10000));
        const bool listening = QTest::qWaitFor(
            [&] {
                return QFileInfo::exists(run + "/kivrel/instance.sock") ||
                       started.state() == QProcess::NotRunning;
            },
            60000);
        const bool running = started.state() == QProcess::Running;
        started.kill();
        started.waitForFinished(10000);
        EXPECT_TRUE(listening && running) << started.readAll().constData();
        // Its settings and data went to the new user's folders.
        EXPECT_TRUE(QFileInfo::exists(home + "/.config/kivrel/kivrel.conf"));
        EXPECT_TRUE(QFileInfo::exists(data_home + "/kivrel/kivrel.ds"));
    }

    // Uninstalled: every installed file is gone, the user's settings stay.
    // The manifest is a plain file: lines that lead out of the install, a
    // folder and a relative name remove nothing.
    QFile manifest(prefix + "/lib/kivrel/install_manifest.txt");
    ASSERT_TRUE(manifest.open(QIODevice::ReadWrite));
    const QList<QByteArray> installed = manifest.readAll().trimmed().split('\n');
    EXPECT_GT(installed.size(), 20);
    const QString outside = QString::fromStdString(dir / "outside");
    ASSERT_TRUE(QDir().mkpath(home + "/work"));
    for (const QString& victim : {home + "/victim", home + "/work/mine", outside}) {
        ASSERT_TRUE(kvtest::write_file(victim.toStdString(), "kept"));
    }
    for (const QString& line :
         {prefix + "/../victim", prefix + "/bin/../../work/mine", data_home + "/./../../victim",
          outside, QString("relative/victim"), prefix + "/bin"}) {
        manifest.write("\n" + line.toUtf8());
    }
    manifest.close();
    run_script("uninstall.sh", {});
    for (const QByteArray& file : installed) {
        EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(file))) << file.constData();
    }
    for (const QString& victim : {home + "/victim", home + "/work/mine", outside}) {
        EXPECT_EQ(kvtest::read_file(victim.toStdString()), "kept") << victim.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(prefix + "/lib/kivrel"));
    EXPECT_FALSE(QFileInfo::exists(data_home + "/applications/kivrel-download.desktop"));
    EXPECT_TRUE(QFileInfo::exists(home + "/.config/kivrel/kivrel.conf"));
    // The folders the install made went once empty; the desktop's stay.
    for (const char* folder : {"kio", "nemo", "nautilus", "icons/hicolor/48x48", "kivrel/help",
                               "kivrel/sounds", "kivrel/data"}) {
        EXPECT_FALSE(QFileInfo::exists(data_home + "/" + folder)) << folder;
    }
    EXPECT_TRUE(QFileInfo(prefix + "/bin").isDir());
    EXPECT_TRUE(QFileInfo(data_home + "/applications").isDir());
    // The user's data, kept in the same folder, stays with it.
    EXPECT_TRUE(QFileInfo::exists(data_home + "/kivrel/kivrel.ds"));
    EXPECT_FALSE(QFileInfo::exists(data_home + "/kivrel/kivrel.conf"));
}

} // namespace
