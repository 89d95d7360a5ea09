// A later start's command line runs in the control window of the running
// one, as a person meets it: the dialog of the command opens there while the
// later start still waits for its answer, and a copy confirmed in the
// transfer dialog arrives whole (from vsftpd). The running instance is this
// test process, with a live engine root; the later start is the program.
// A file manager's "paste here" finishes the program's copy or cut there.
#include "core/fileclip.h"
#include "core/settings.h"
#include "datasources/kv_dstreenodeds.h"
#include "dialogs/checkcombo.h"
#include "dialogs/dlgappinfo.h"
#include "dialogs/dlgask.h"
#include "dialogs/dlgfilereg.h"
#include "dialogs/dlgfiletrans.h"
#include "forward/cmdlinerun.h"
#include "foundation/kv_file.h"
#include "res/ids.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "shell/mainfrm.h"
#include "startup/singleinst.h"
#include "startup/starthooks.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_filedigest.h"
#include "support/kv_nettest.h"
#include "support/kv_testdir.h"
#include "support/kv_testtools.h"
#include "support/kv_vsftpd.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(KV_TEST_BUILD_DIR "/../../app/kivrel");

class CmdLineServe_MT : public kvtest::TempDirTest
{
protected:
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        ASSERT_TRUE(QFileInfo(kProgram).isExecutable()) << kProgram.toStdString();
        CSettingsEnv env;
        env.user_conf = QString::fromStdString(dir / "config/kivrel.conf");
        env.tmp = QString::fromUtf8(dir.c_str());
        SetSettingsEnv(env);
        app = CKivrelApp::Instance();
        app->GetBridge().InstallHooks();
        app->DeletePool();
        ASSERT_TRUE(app->CreatePool());
        pool = app->GetPool();
        for (const char* sub : {"settings", "tmp", "got", "run"}) {
            std::filesystem::create_directories(dir / sub);
        }
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SETTINGS, (dir / "settings").c_str()));
        ASSERT_TRUE(KV_File::set_path(KV_PATH_TMP, (dir / "tmp").c_str()));
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SYS_TMP, (dir / "tmp").c_str()));
        ASSERT_TRUE(kvtest::write_file(dir / "settings/kivrel.ds", ""));
        ASSERT_TRUE(pool->load_ds());
        ASSERT_TRUE(pool->man_trans().start());
        frm = new CMainFrm;
        ASSERT_TRUE(frm->CreateFrame());
        app->SetMainFrm(frm);

        first = std::make_unique<CSingleInstance>(QString::fromStdString(dir / "run/kivrel"));
        QString error;
        ASSERT_EQ(first->Acquire(error), CSingleInstance::kFirst) << error.toStdString();
        ASSERT_TRUE(first->Listen(error)) << error.toStdString();
        first->EndStartUp();
        ServeCommandLines(*first);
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
        first.reset();
        app->SetMainFrm(nullptr);
        delete frm;
        if (pool != nullptr) {
            EXPECT_TRUE(kvtest::WaitFor([this] { return pool->term(); }, 30000));
        }
        app->DeletePool();
        SetSettingsEnv(CSettingsEnv());
    }
    // The program started again by the user, with `args`.
    QProcess* Start(const QStringList& args)
    {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir / "run"));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir / "config"));
        env.insert("XDG_DATA_HOME", QString::fromStdString(dir / "data"));
        env.insert("HOME", QString::fromStdString(dir.path()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(kProgram, args);
        children << p;
        return p;
    }
    bool Ended(QProcess* p, int ms = 60000)
    {
        return kvtest::WaitFor([p] { return p->state() == QProcess::NotRunning; }, ms);
    }

    CKivrelApp* app = nullptr;
    KV_FileManPool* pool = nullptr;
    CMainFrm* frm = nullptr;
    std::unique_ptr<CSingleInstance> first;
    QList<QProcess*> children;
};

TEST_F(CmdLineServe_MT, TheCommandsDialogOpensInTheControlWindowWhileTheLaterStartWaits)
{
    struct Case
    {
        QStringList args;
        const char* dialog;
    } const cases[] = {
        {{"CP", "/no/such/f.bin"}, "CDlgFileTrans"},
        {{"reg", "http://127.0.0.1/doc.txt"}, "CDlgFileReg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        frm->hide();
        QProcess* later = Start(c.args);
        QString shown;
        bool over_control_window = false;
        bool raised = false;
        bool later_waits = false;
        kvtest::DialogDriver<QDialog> answer([&](QDialog& dlg) {
            shown = dlg.metaObject()->className();
            over_control_window = dlg.parentWidget() == frm;
            raised = frm->isVisible();
            QTest::qWait(300);
            later_waits = later->state() == QProcess::Running;
            dlg.reject();
        });
        ASSERT_TRUE(Ended(later));
        EXPECT_EQ(later->exitCode(), 0) << later->readAll().constData();
        EXPECT_EQ(shown, c.dialog);
        EXPECT_TRUE(over_control_window);
        EXPECT_TRUE(raised);
        EXPECT_TRUE(later_waits);
        EXPECT_EQ(answer.handled, 1);
    }
}

// Options are the terminal's business: with a copy running, -h and -v still
// answer on the terminal and anything else that looks like an option is
// refused there; none reaches the running copy as a command.
TEST_F(CmdLineServe_MT, OptionsAnswerOnTheTerminalAndNeverReachTheRunningCopy)
{
    int arrived = 0;
    QObject::connect(first.get(), &CSingleInstance::CommandLine, first.get(),
                     [&arrived](const QByteArray&) { ++arrived; });
    // What the running copy said about a command it did not know.
    QStringList errors;
    kvtest::DialogDriver<QMessageBox> boxes([&](QMessageBox& box) {
        errors << box.text();
        box.close();
    });
    kvtest::DialogDriver<CDlgFileTrans> transfers([&](CDlgFileTrans& dlg) {
        errors << dlg.windowTitle();
        dlg.reject();
    });
    struct Case
    {
        QStringList args;
        int code;
        const char* says;
    } const cases[] = {
        {{"-h"}, 0, "Usage: kivrel"},          {{"-v"}, 0, "kivrel 1."},
        {{"--foo"}, 2, "Usage: kivrel"},       {{"-H"}, 2, "Usage: kivrel"},
        {{"CP", "--foo"}, 2, "Usage: kivrel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess* later = Start(c.args);
        ASSERT_TRUE(Ended(later));
        const QByteArray said = later->readAll();
        EXPECT_EQ(later->exitCode(), c.code) << said.constData();
        EXPECT_TRUE(said.contains(c.says)) << said.constData();
    }
    // A command that does reach it, so that a forwarded option would have
    // been counted before it.
    QProcess* next = Start({"WEXPL_DROP", "/tmp", "XX", "YY"});
    ASSERT_TRUE(Ended(next));
    EXPECT_EQ(next->exitCode(), 0) << next->readAll().constData();
    EXPECT_EQ(arrived, 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(CmdLineServe_MT, ALaterStartThatEndsWhileItsDialogIsOpenLeavesTheRunningOneServing)
{
    QProcess* later = Start({"CP", "/no/such/f.bin"});
    kvtest::DialogDriver<CDlgFileTrans> answer([&](CDlgFileTrans& dlg) {
        later->kill();
        later->waitForFinished();
        // Its socket learns of the end while the dialog is still open.
        QTest::qWait(300);
        dlg.reject();
    });
    ASSERT_TRUE(Ended(later));
    ASSERT_TRUE(kvtest::WaitFor(
        [&] { return answer.handled == 1 && QApplication::activeModalWidget() == nullptr; }));
    // A drop of an unknown kind runs nothing: the answer comes at once.
    QProcess* next = Start({"WEXPL_DROP", "/tmp", "XX", "YY"});
    ASSERT_TRUE(Ended(next));
    EXPECT_EQ(next->exitCode(), 0) << next->readAll().constData();
}

TEST_F(CmdLineServe_MT, AFileOfVsftpdConfirmedInTheTransferDialogArrivesByteForByte)
{
    if (!kvtest::vsftpd_usable()) {
        GTEST_SKIP() << "vsftpd is not installed or not run as root (package vsftpd)";
    }
    const std::string root = dir / "ftproot";
    std::filesystem::create_directories(root);
    // Not a multiple of any block size, so a lost or doubled tail shows.
    kvtest::write_random(root + "/f.bin", (3u << 20) + 4097, 34);
    kvtest::PortLease lease;
    std::unique_ptr<kvtest::ChildProc> server;
    ASSERT_TRUE(kvtest::serve_vsftpd(server, lease, dir.path(), root, ""))
        << kvtest::log_of(server);
    const uint16_t port = lease.port();

    const std::string target = dir / "got/f.bin";
    // The note that the request joined the list, closed as the user would.
    kvtest::DialogDriver<CDlgAppInfo> note([](CDlgAppInfo& dlg) { dlg.accept(); });
    QProcess* later = Start({"CP", QStringLiteral("ftp://127.0.0.1:%1/f.bin").arg(port)});
    bool later_waits = false;
    QString source_ds;
    QString source_file;
    kvtest::DialogDriver<CDlgFileTrans> answer([&](CDlgFileTrans& dlg) {
        auto* src_box = dlg.Item<CComboDs>(IDC_DS);
        auto* dst_box = dlg.Item<CComboDs>(IDC_DST_DS);
        source_ds = src_box->currentText();
        source_file = dlg.Item<QLineEdit>(IDC_FILE)->text();
        for (int i = 0; i < dst_box->count(); ++i) {
            const KV_DsTreeNode* node = dst_box->GetItemNode(i);
            if (node != nullptr && node->type() == KV_DS_NODE_STD) {
                dst_box->setCurrentIndex(i);
                break;
            }
        }
        dlg.Item<QLineEdit>(IDC_DST_FILE)->setText(QString::fromStdString(target));
        later_waits = later->state() == QProcess::Running;
        dlg.accept();
    });
    ASSERT_TRUE(Ended(later));
    EXPECT_EQ(later->exitCode(), 0) << later->readAll().constData();
    ASSERT_EQ(answer.handled, 1);
    EXPECT_TRUE(later_waits);
    EXPECT_TRUE(source_ds.contains("127.0.0.1")) << source_ds.toStdString();
    EXPECT_EQ(source_file, "/f.bin");

    const std::string want = kvtest::sha256(root + "/f.bin");
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(kvtest::WaitFor(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(target, ec) ==
                       std::filesystem::file_size(root + "/f.bin") &&
                   kvtest::sha256(target) == want;
        },
        60000))
        << server->log();
}

// Whatever a link with a password asks for, the data sources offered are
// named by the server alone, and a link that cannot be used is quoted
// without its password.
TEST_F(CmdLineServe_MT, ALinksPasswordIsNoPartOfWhatIsShown)
{
    QStringList shown;
    const auto offered = [&shown](QDialog& dlg) {
        for (CComboDs* box : dlg.findChildren<CComboDs*>()) {
            for (int i = 0; i < box->count(); ++i) {
                shown << box->itemText(i);
            }
        }
        for (QLineEdit* edit : dlg.findChildren<QLineEdit*>()) {
            shown << edit->text();
        }
        dlg.reject();
    };
    kvtest::DialogDriver<CDlgFileTrans> transfer([&](CDlgFileTrans& dlg) { offered(dlg); });
    kvtest::DialogDriver<CDlgFileReg> reg([&](CDlgFileReg& dlg) { offered(dlg); });
    kvtest::DialogDriver<QMessageBox> boxes([&](QMessageBox& box) {
        shown << box.text();
        box.close();
    });
    const QStringList commands[] = {
        {"CP", "ftp://u:s%65cret@127.0.0.1:2121/pub/f.bin"},
        {"REG", "sftp://u:secret@127.0.0.1:2222/doc.txt"},
        {"CP", "gopher://u:secret@127.0.0.1/f.bin"},
    };
    for (const QStringList& args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess* later = Start(args);
        ASSERT_TRUE(Ended(later));
        EXPECT_EQ(later->exitCode(), 0) << later->readAll().constData();
    }
    ASSERT_TRUE(kvtest::WaitFor([&] { return boxes.handled == 1; }));
    EXPECT_EQ(transfer.handled, 1);
    EXPECT_EQ(reg.handled, 1);
    EXPECT_TRUE(shown.contains("127.0.0.1:2121 [ New ]")) << shown.join('|').toStdString();
    EXPECT_TRUE(shown.contains("127.0.0.1:2222 [ New ]")) << shown.join('|').toStdString();
    EXPECT_TRUE(shown.contains("Invalid URI gopher://127.0.0.1/f.bin."))
        << shown.join('|').toStdString();
    for (const QString& text : shown) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(text.contains("secret"));
        EXPECT_FALSE(text.contains("s%65cret"));
    }
}

// A link with a user and password, as a browser hands it over: the
// connection logs in with them (vsftpd's local login), and no name shown or
// stored carries the password.
TEST_F(CmdLineServe_MT, ALinksUserAndPasswordAreTheLoginAndNoName)
{
    const std::string user = "kvfwdcp";
    const std::string pass = "kv-Fw@d.7";
    const std::string pass_escaped = "kv-Fw%40d.7";
    const auto made = [&] {
        if (std::system(("id -u " + user + " >/dev/null 2>&1").c_str()) != 0 &&
            std::system(("useradd -m -s /bin/sh " + user + " >/dev/null 2>&1").c_str()) != 0) {
            return false;
        }
        return std::system(("echo '" + user + ":" + pass + "' | chpasswd").c_str()) == 0;
    };
    if (!kvtest::vsftpd_usable() || !made()) {
        GTEST_SKIP() << "vsftpd is not installed or not run as root (package vsftpd)";
    }
    const passwd* pw = ::getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    const std::string home = dir / "ftphome";
    const std::string anon = dir / "anon";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(anon);
    kvtest::write_random(home + "/f.bin", (1u << 20) + 3, 36);
    ASSERT_EQ(::chown(home.c_str(), pw->pw_uid, pw->pw_gid), 0);
    ASSERT_EQ(::chown((home + "/f.bin").c_str(), pw->pw_uid, pw->pw_gid), 0);
    kvtest::PortLease lease;
    std::unique_ptr<kvtest::ChildProc> server;
    ASSERT_TRUE(kvtest::serve_vsftpd(server, lease, dir.path(), anon,
                                     "anonymous_enable=NO\nlocal_enable=YES\nlocal_root=" + home +
                                         "\npam_service_name=vsftpd\n"))
        << kvtest::log_of(server);
    const uint16_t port = lease.port();

    const std::string target = dir / "got/f.bin";
    kvtest::DialogDriver<CDlgAppInfo> note([](CDlgAppInfo& dlg) { dlg.accept(); });
    const QString uri = QStringLiteral("ftp://%1:%2@127.0.0.1:%3%4/f.bin")
                            .arg(QString::fromStdString(user), QString::fromStdString(pass_escaped))
                            .arg(port)
                            .arg(QString::fromStdString(home));
    QProcess* later = Start({"CP", uri});
    QStringList shown;
    QString source_file;
    kvtest::DialogDriver<CDlgFileTrans> answer([&](CDlgFileTrans& dlg) {
        auto* src_box = dlg.Item<CComboDs>(IDC_DS);
        auto* dst_box = dlg.Item<CComboDs>(IDC_DST_DS);
        for (int i = 0; i < src_box->count(); ++i) {
            shown << src_box->itemText(i);
        }
        source_file = dlg.Item<QLineEdit>(IDC_FILE)->text();
        shown << source_file << dlg.windowTitle();
        for (int i = 0; i < dst_box->count(); ++i) {
            const KV_DsTreeNode* node = dst_box->GetItemNode(i);
            if (node != nullptr && node->type() == KV_DS_NODE_STD) {
                dst_box->setCurrentIndex(i);
                break;
            }
        }
        dlg.Item<QLineEdit>(IDC_DST_FILE)->setText(QString::fromStdString(target));
        dlg.accept();
    });
    ASSERT_TRUE(Ended(later));
    EXPECT_EQ(later->exitCode(), 0) << later->readAll().constData();
    ASSERT_EQ(answer.handled, 1);
    EXPECT_EQ(source_file.toStdString(), home + "/f.bin");
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.front().toStdString(), "127.0.0.1:" + std::to_string(port) + " [ New ]");

    const std::string want = kvtest::sha256(home + "/f.bin");
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(kvtest::WaitFor([&] { return kvtest::sha256(target) == want; }, 60000))
        << server->log();

    // Every name the tree holds, as shown and as saved.
    std::vector<const KV_DsTreeNode*> nodes;
    const std::function<void(const KV_DsTreeNode*)> walk = [&](const KV_DsTreeNode* node) {
        nodes.push_back(node);
        for (uint32_t i = 0; i < node->list().size(); ++i) {
            walk(node->list().at(i));
        }
    };
    const KV_DsTreeNode* ftp_group = pool->tree().find(KV_DS_NODE_FTP, true);
    ASSERT_NE(ftp_group, nullptr);
    walk(ftp_group);
    EXPECT_GT(nodes.size(), 1u) << "the new data source joined the tree";
    for (const KV_DsTreeNode* node : nodes) {
        shown << QString::fromUtf8(node->name().data()) << QString::fromUtf8(node->srv().data());
    }
    ASSERT_TRUE(pool->tree().save());
    shown << QString::fromStdString(kvtest::read_file(dir / "settings/kivrel.ds"));
    for (const QString& text : shown) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(text.contains(QString::fromStdString(pass)));
        EXPECT_FALSE(text.contains(QString::fromStdString(pass_escaped)));
    }
}

// A file manager's paste asks the running program for the files it offered:
// those on its clipboard are copied or moved into the folder the later start
// names; those of its last drag likewise; with nothing offered nothing runs.
TEST_F(CmdLineServe_MT, AFileManagersPasteFinishesTheProgramsCopyOrCut)
{
    const KV_DsTreeNode* local = pool->tree().find(KV_DS_NODE_STD, false);
    ASSERT_NE(local, nullptr);
    const std::string src = dir / "src";
    std::filesystem::create_directories(src);
    CFileClipData clip;
    clip.src = local->id();
    ASSERT_TRUE(local->opts()->man_path().split_path(KV_String(src.c_str()), clip.dir, false));
    clip.names.add(KV_String("a b.txt"));
    clip.names.add(KV_String("c.txt"));

    QApplication::clipboard()->clear();
    EXPECT_FALSE(DropFromExplorer(KV_String((dir / "got").c_str()), false, false))
        << "nothing on the clipboard";
    app->SetDragExchange({});
    EXPECT_FALSE(DropFromExplorer(KV_String((dir / "got").c_str()), true, false)) << "no drag";

    kvtest::DialogDriver<CDlgAppInfo> note([](CDlgAppInfo& dlg) { dlg.accept(); });
    struct Case
    {
        const char* name;
        QStringList words; // mode and operation as the file manager's side sends them
        bool drag;
        bool cut; // what the user did in the program
        bool moved;
    } const cases[] = {
        {"clipboard copy", {"CL", "CP"}, false, false, false},
        {"clipboard move", {"cl", "mv"}, false, false, true},
        {"drag copy", {"DD", "CP"}, true, false, false},
        // "Paste from Kivrel here" always says CP: a cut still moves.
        {"clipboard cut pasted", {"CL", "CP"}, false, true, true},
        {"clipboard cut moved", {"CL", "MV"}, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir / "got/" + c.name;
        std::filesystem::create_directories(target);
        for (const char* f : {"a b.txt", "c.txt"}) {
            ASSERT_TRUE(kvtest::write_file(src + "/" + f, std::string(c.name) + f));
        }
        clip.move = c.cut;
        if (c.drag) {
            QApplication::clipboard()->clear();
            app->SetDragExchange(clip.Write());
        } else {
            app->SetDragExchange({});
            QApplication::clipboard()->setMimeData(
                MakeFileMimeData(clip, CKivrelApp::GetClipFormatBrCl(), true));
        }
        QProcess* later =
            Start(QStringList{"WEXPL_DROP", QString::fromStdString(target)} + c.words);
        ASSERT_TRUE(Ended(later));
        EXPECT_EQ(later->exitCode(), 0) << later->readAll().constData();
        for (const char* f : {"a b.txt", "c.txt"}) {
            SCOPED_TRACE(f);
            EXPECT_TRUE(kvtest::WaitFor(
                [&] {
                    return kvtest::read_file(target + "/" + f) == std::string(c.name) + f &&
                           std::filesystem::exists(src + "/" + f) != c.moved;
                },
                30000));
        }
    }
    QApplication::clipboard()->clear();
    app->SetDragExchange({});
}

// Files cut in an FTP pane and pasted by a file manager: a rename cannot
// bring them to the local disk, so each is copied and its source deleted
// once its copy arrived.
TEST_F(CmdLineServe_MT, ServerFilesCutAndPastedByAFileManagerMove)
{
    if (!kvtest::vsftpd_usable()) {
        GTEST_SKIP() << "vsftpd is not installed or not run as root (package vsftpd)";
    }
    const std::string root = dir / "ftproot";
    const std::string pub = root + "/pub";
    std::filesystem::create_directories(pub);
    kvtest::write_random(pub + "/big.bin", (1u << 20) + 4097, 35);
    ASSERT_TRUE(kvtest::write_file(pub + "/small.txt", "small\n"));
    ASSERT_TRUE(kvtest::write_file(pub + "/kept.txt", "not cut\n"));
    const std::string want = kvtest::sha256(pub + "/big.bin");
    // The anonymous user deletes in the folder it owns.
    const passwd* pw = ::getpwnam("ftp");
    ASSERT_NE(pw, nullptr);
    for (const std::string& p : {pub, pub + "/big.bin", pub + "/small.txt", pub + "/kept.txt"}) {
        ASSERT_EQ(::chown(p.c_str(), pw->pw_uid, pw->pw_gid), 0) << p;
    }
    kvtest::PortLease lease;
    std::unique_ptr<kvtest::ChildProc> server;
    ASSERT_TRUE(kvtest::serve_vsftpd(server, lease, dir.path(), root, ""))
        << kvtest::log_of(server);
    const uint16_t port = lease.port();

    KV_DsTreeNodeFtp n;
    n.set_name("Loopback");
    n.set_inh_params(false);
    n.params_ftp().set_dst_addr(KV_String(("127.0.0.1:" + std::to_string(port)).c_str()));
    n.params_ftp().set_anonymous(true);
    KV_DsTreeNode* ftp = pool->tree().create(pool->tree().find(KV_DS_NODE_FTP, true), &n, 0, true);
    ASSERT_NE(ftp, nullptr);
    ASSERT_NE(ftp->opts(), nullptr);

    CFileClipData clip;
    clip.src = KV_FileManId(ftp->id(), 0);
    const KV_PathMan syntax = ftp->opts()->man_path();
    ASSERT_TRUE(syntax.split_path(KV_String("/pub"), clip.dir, true));
    ASSERT_TRUE(clip.dir.prepend(syntax.dir_pre()));
    clip.names.add(KV_String("big.bin"));
    clip.names.add(KV_String("small.txt"));
    clip.move = true;
    QApplication::clipboard()->setMimeData(
        MakeFileMimeData(clip, CKivrelApp::GetClipFormatBrCl(), false));

    kvtest::DialogDriver<CDlgAppInfo> note([](CDlgAppInfo& dlg) { dlg.accept(); });
    // The server's files go only once the user said so, as any delete of
    // theirs does.
    QStringList asked;
    kvtest::DialogDriver<CDlgAsk> question([&](CDlgAsk& dlg) {
        asked << dlg.windowTitle();
        dlg.Item<QPushButton>(IDC_YES_ALL)->click();
    });
    const std::string target = dir / "got";
    QProcess* later = Start({"WEXPL_DROP", QString::fromStdString(target), "CL", "CP"});
    ASSERT_TRUE(Ended(later));
    EXPECT_EQ(later->exitCode(), 0) << later->readAll().constData();
    EXPECT_TRUE(kvtest::WaitFor(
        [&] {
            return kvtest::sha256(target + "/big.bin") == want &&
                   kvtest::read_file(target + "/small.txt") == "small\n" &&
                   !std::filesystem::exists(pub + "/big.bin") &&
                   !std::filesystem::exists(pub + "/small.txt");
        },
        60000))
        << server->log();
    EXPECT_EQ(question.handled, 1) << asked.join('|').toStdString();
    EXPECT_TRUE(std::filesystem::exists(pub + "/kept.txt"));
    EXPECT_FALSE(std::filesystem::exists(target + "/kept.txt"));
    QApplication::clipboard()->clear();
}

} // namespace
