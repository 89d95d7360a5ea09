// Everything the program writes for the user is the user's alone, tried as
// a hostile local user would look at it: the program starts for the first
// time with a fresh home under a umask of 022, the user saves a server with
// a password and views a file of it; then every file and folder the program
// made is looked at. Another user has planted a part file in the shared
// temporary folder under the name a download there would write through.
// Start-up starts the engine library once per process, so each case runs
// in a process of its own: the test runs itself again.
#include "core/settings.h"
#include "datasources/kv_dstreenode.h"
#include "datasources/kv_filereqtransparams.h"
#include "dialogs/dlgask.h"
#include "root/kv_filemanpool.h"
#include "shell/dsview.h"
#include "shell/kivrelapp.h"
#include "shell/mainfrm.h"
#include "startup/dlginit.h"
#include "startup/starthooks.h"
#include "support/kv_apprun.h"
#include "support/kv_childenv.h"
#include "support/kv_ftpscript.h"
#include "support/kv_testdir.h"

#include <QApplication>
#include <QDialog>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char kChildVar[] = "KV_PRIVATE_CHILD";
const char kPortVar[] = "KV_PRIVATE_PORT";
const char kServer[] = "Secret server";
const char kPass[] = "s3cret-pass";
const char kBytes[] = "quarterly figures\n";

// The child: the first start (its setups declined), a server saved with a
// password, and one of its files opened for viewing.
void StartInThisProcess()
{
    StartHooks().error = [](const QString& text) {
        std::printf("start error: %s\n", text.toUtf8().constData());
    };
    StartHooks().last_picture_ms = 0;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<QDialog*>(w);
            if (dlg == nullptr || !dlg->isVisible() || qobject_cast<CDlgInit*>(dlg) != nullptr) {
                continue;
            }
            // The view asks to overwrite the empty file that reserved the
            // copy's name; every other dialog is declined.
            if (qobject_cast<CDlgAsk*>(dlg) != nullptr) {
                for (QPushButton* b : dlg->findChildren<QPushButton*>()) {
                    if (b->text() == QStringLiteral("&Yes")) {
                        b->click();
                        return;
                    }
                }
            }
            dlg->reject();
            return;
        }
    });
    answer.start();
    CKivrelApp& app = *CKivrelApp::Instance();
    app.setQuitOnLastWindowClosed(false);
    ASSERT_TRUE(app.InitInstance());
    // The viewer: one that is surely there and shows nothing.
    ASSERT_TRUE(WriteProfileString("Init", "DefEd", "/bin/true"));
    const std::string uri = "ftp://127.0.0.1:" + qEnvironmentVariable(kPortVar).toStdString() + "/";
    app.OpenUriBrowseWnd(kServer, "", uri.c_str(), "alice", kPass, false, false);
    KV_FileManPool& pool = *app.GetPool();
    const KV_DsTreeNode* server = nullptr;
    auto* view = app.GetMainFrm()->findChild<CDsView*>();
    ASSERT_NE(view, nullptr);
    for (QTreeWidgetItemIterator it(view); *it != nullptr; ++it) {
        const KV_DsTreeNode* node = CDsView::NodeOf(*it);
        if (node != nullptr && node->name() == kServer) {
            server = node;
        }
    }
    ASSERT_NE(server, nullptr) << "the server was not saved";
    ASSERT_TRUE(pool.save());
    // As the browse window's View command asks it.
    const KV_FileManId id(server->id(), 0);
    ASSERT_TRUE(
        pool.fileop(id, "/pub/report.txt", pool.tree().params_fileop(id), KV_FILEOP_VIEW, nullptr));
    kvtest::RunUntilRequestEnds(app);
    std::printf("viewed: 1\n");
}

// What of `root` others may read, write or enter, one line each; `skip`
// are names the test made itself.
void CollectOpen(const fs::path& root, const std::vector<fs::path>& skip, QStringList& open,
                 int& seen)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
        if (std::find(skip.begin(), skip.end(), it->path()) != skip.end()) {
            if (it->is_directory()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        struct stat st
        {
        };
        if (lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISSOCK(st.st_mode)) {
            continue; // the instance socket's mode means nothing; its folder's does
        }
        ++seen;
        if ((st.st_mode & 077) != 0) {
            open << QString::asprintf("%o %s", st.st_mode & 07777, it->path().c_str());
        }
    }
}

TEST(PrivateFiles_MT, NothingTheProgramWritesIsOpenToOthers)
{
    if (qEnvironmentVariableIsSet(kChildVar)) {
        StartInThisProcess();
        return;
    }
    for (const bool runtime : {true, false}) {
        SCOPED_TRACE(runtime ? "with a runtime folder" : "without a runtime folder");
        kvtest::TempDir dir;
        ASSERT_TRUE(dir.ok());
        const fs::path home = dir / "home";
        const fs::path tmp = dir / "tmp";
        const fs::path run = dir / "run";
        fs::create_directories(home);
        fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        ASSERT_EQ(mkdir(tmp.c_str(), 0777), 0);
        ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
        ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
        ASSERT_TRUE(kvtest::WriteInstalledConf(dir));
        // Another user's trap: the part file a download of report.txt into
        // the shared folder would write through.
        const fs::path planted = tmp / ".report.txt.kivrel-part";
        ASSERT_TRUE(kvtest::write_file(planted, ""));
        ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
        if (const passwd* nobody = getpwnam("nobody"); nobody != nullptr) {
            (void)!chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid);
        }

        kvtest::FtpScript srv;
        srv.set_listing("/", kvtest::FtpScript::unix_line("pub", 0, true));
        srv.set_listing("/pub", kvtest::FtpScript::unix_line("report.txt", sizeof(kBytes) - 1));
        srv.set_file("/pub/report.txt", kBytes);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* var :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
            env.remove(var);
        }
        env.insert(kChildVar, "1");
        env.insert(kPortVar, QString::number(srv.port()));
        env.insert("GTEST_FILTER", "PrivateFiles_MT.*");
        env.insert("HOME", QString::fromStdString(home));
        env.insert("TMPDIR", QString::fromStdString(tmp));
        env.insert("XDG_CONFIG_DIRS", QString::fromStdString(dir / "etc"));
        if (runtime) {
            env.insert("XDG_RUNTIME_DIR", QString::fromStdString(run));
        }
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // A fresh Debian account's umask, which the child inherits.
        const mode_t old_mask = umask(022);
        child.start(QStringLiteral("/proc/self/exe"), {});
        umask(old_mask);
        ASSERT_TRUE(child.waitForFinished(180000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.constData();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
        EXPECT_TRUE(output.contains("viewed: 1\n")) << output.constData();
        EXPECT_FALSE(output.contains("start error")) << output.constData();

        // What the run must have made, where a person would look for it.
        const fs::path data = home / ".local/share/kivrel";
        EXPECT_NE(kvtest::read_file(data / "kivrel.ds").find("alice"), std::string::npos);
        EXPECT_TRUE(fs::exists(home / ".config/kivrel/kivrel.conf"));
        EXPECT_TRUE(fs::exists(data / "self.pem"));
        fs::path copies = run / "kivrel/tmp";
        if (!runtime) {
            EXPECT_TRUE(fs::is_directory(home / ".cache/kivrel")) << "the single instance";
            copies.clear();
            for (const fs::directory_entry& e : fs::directory_iterator(tmp)) {
                if (e.path().filename().string().rfind("kivrel-", 0) == 0) {
                    copies = e.path();
                }
            }
        }
        EXPECT_EQ(kvtest::read_file(copies / "report.txt"), kBytes) << copies;
        EXPECT_TRUE(fs::exists(planted) && kvtest::read_file(planted).empty())
            << "the planted file was written or taken";

        // Nothing of it open to group or others: the home and the shared
        // temporary folder are the test's, the planted file the other
        // user's, and Qt's own runtime folder (made when there is none) Qt's.
        // The download folder is the user's, made as mkdir makes it.
        EXPECT_TRUE(fs::is_directory(home / "Downloads"));
        QStringList open;
        int seen = 0;
        CollectOpen(home, {home / "Downloads"}, open, seen);
        CollectOpen(run, {}, open, seen);
        CollectOpen(tmp, {planted, tmp / ("runtime-" + std::string(getpwuid(getuid())->pw_name))},
                    open, seen);
        EXPECT_GE(seen, 12);
        EXPECT_TRUE(open.isEmpty()) << open.join('\n').toStdString();
    }
}

} // namespace
