// Files dragged within one server's pane, as a mouse drags them on a real X
// server: onto a folder row of the list, onto "..", onto the list's own
// folder and onto a folder of the tree, and a folder of the tree onto
// another, over FTP and FTPS (vsftpd, explicit TLS), SFTP (OpenSSH's sshd)
// and WebDAV (Apache). A drag moves and Ctrl copies; the SFTP pane copies
// by default and moves with Ctrl. What the drop did is read on the
// server's own disk. The drag runs a loop of its own only on a real
// platform, so each test runs itself again on an Xvfb; Ctrl is held by the
// mouse events themselves, which is where the drag reads it.
#include "kv_viewfixture.h"
#include "res/ids.h"

#include "../support/kv_dlgdriver.h"
#include "core/fileclip.h"
#include "datasources/kv_dstreenodeds.h"
#include "dialogs/dlgask.h"
#include "http/kv_xml.h"
#include "ssh/kv_sshkeyman.h"
#include "ssh/kv_sshsess.h"
#include "support/kv_apache.h"
#include "support/kv_nettest.h"
#include "support/kv_sshd.h"
#include "support/kv_tlstest.h"
#include "support/kv_vsftpd.h"
#include "support/kv_xvfb.h"

#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char kChildVar[] = "KV_SRVDROP_CHILD";

class ServerDrop_MT : public kvtest::ViewFixture
{
protected:
    // The server's folder the table works in, as the pane spells it and as
    // it lies on this machine's disk; `copies` the pane copies by default.
    struct Place
    {
        KV_DsTreeNode* node = nullptr;
        std::string remote;
        std::string disk;
        bool copies = false;
    };

    // Fills the server's folder: the files the table drags, the folder
    // "dst" they go into, "sub" with a file for ".." and "fold", which the
    // tree drags.
    static void Fill(const std::string& disk)
    {
        fs::create_directories(disk + "/dst");
        fs::create_directories(disk + "/sub");
        for (const char* name : {"a.txt", "b.txt", "c.txt", "e.txt"}) {
            ASSERT_TRUE(kvtest::write_file(disk + "/" + name, name));
        }
        ASSERT_TRUE(kvtest::write_file(disk + "/sub/d.txt", "d.txt"));
        fs::create_directories(disk + "/fold");
        ASSERT_TRUE(kvtest::write_file(disk + "/fold/f.txt", "f.txt"));
    }
    static void Own(const std::string& disk, const char* user)
    {
        const passwd* pw = ::getpwnam(user);
        ASSERT_NE(pw, nullptr) << user;
        for (const auto& e : fs::recursive_directory_iterator(disk)) {
            ASSERT_EQ(::chown(e.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
        }
        ASSERT_EQ(::chown(disk.c_str(), pw->pw_uid, pw->pw_gid), 0);
    }

    static QModelIndex Row(const CFileListView* list, const std::string& name)
    {
        for (int r = 0; r < list->GetModel()->rowCount(); ++r) {
            const QModelIndex i = list->GetModel()->index(r, 0);
            if (i.data().toString().toStdString() == name) {
                return i;
            }
        }
        return {};
    }

    // Drags the list's row `name` to `to` in `port` and lets go there, Ctrl
    // held while over it when `ctrl`; returns once the drag has ended.
    void Drag(CFileListView* list, const std::string& name, QWidget* port, const QPoint& to,
              bool ctrl)
    {
        ASSERT_TRUE(SetCurrentRow(list, name)) << name;
        QAbstractItemView* items = list->GetItemView();
        DragFrom(list, items->viewport(), items->visualRect(Row(list, name)).center(), port, to,
                 ctrl);
    }
    // The same from the point `from` of `from_port`, a viewport of the view
    // `source`, which owns the drag.
    void DragFrom(QObject* source, QWidget* from_port, const QPoint& from, QWidget* port,
                  const QPoint& to, bool ctrl)
    {
        ASSERT_TRUE(Until([&] { return source->findChild<QDrag*>() == nullptr; }));
        const Qt::KeyboardModifiers keys = ctrl ? Qt::ControlModifier : Qt::NoModifier;
        bool released = false;
        int moves = 0;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (released || source->findChild<QDrag*>() == nullptr) {
                return;
            }
            if (++moves > 4) {
                released = true;
                QTest::mouseRelease(port, Qt::LeftButton, keys, to);
                return;
            }
            QTest::mouseEvent(QTest::MouseMove, port, Qt::NoButton, keys,
                              to + QPoint(moves % 2, 0));
        });
        // The drag starts where the X server has the pointer, which the
        // test's mouse events do not move: it is put on the press, as a
        // person's hand would have it, so that the drag enters over the
        // dragged entry itself.
        const QPoint pressed = from_port->mapToGlobal(from);
        QCursor::setPos(pressed);
        ASSERT_TRUE(Until([&] { return QCursor::pos() == pressed; }));
        poll.start();
        QTest::mousePress(from_port, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 10 && !released; ++step) {
            QTest::mouseMove(from_port, from + QPoint(3 * step, 0));
        }
        EXPECT_TRUE(kvtest::WaitFor([&] { return released; }, 10000)) << "no drag started";
        if (!released) {
            QTest::mouseRelease(from_port, Qt::LeftButton, {}, from);
        }
        poll.stop();
        EXPECT_TRUE(Until([&] { return source->findChild<QDrag*>() == nullptr; }));
    }

    size_t Requests() const { return pool->man_trans().man_info().map().entries(); }

    // The window on the server, its list in the table's folder.
    void OpenOn(const Place& place)
    {
        wnd = std::make_unique<CBrowseSplt>(KV_FileManId(place.node->id(), 0), KV_FileManId(),
                                            CBrowseSplt::kTree | CBrowseSplt::kList);
        ASSERT_TRUE(wnd->CreateFrame());
        wnd->setGeometry(0, 0, 900, 600);
        wnd->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd.get()));
        CFileManData* data = Data();
        ASSERT_TRUE(Until(
            [&] {
                KV_FileMan* m = data->GetFileMan();
                return m != nullptr && m->pwd_done() && data->GetFileTree() != nullptr &&
                       data->GetFileTree()->root() != nullptr;
            },
            30000));
        ASSERT_TRUE(Show(place.remote));
    }

    // The table: each drag, and where its file is afterwards.
    void RunTable(const Place& place)
    {
        OpenOn(place);
        ASSERT_FALSE(HasFatalFailure());
        CFileListView* list = List();
        QAbstractItemView* items = list->GetItemView();
        const auto listed = [&](const char* name) { return Row(list, name).isValid(); };
        ASSERT_TRUE(Until([&] { return listed("dst") && listed("e.txt"); }));
        const std::string& d = place.disk;
        const auto moved = [&](const std::string& from, const std::string& to) {
            return !fs::exists(from) && kvtest::read_file(to) == fs::path(to).filename().string();
        };
        const auto copied = [&](const std::string& from, const std::string& to) {
            return fs::exists(from) && kvtest::read_file(to) == fs::path(to).filename().string();
        };

        struct
        {
            const char* what;
            const char* file;
            const char* onto; // a row of the list
            bool ctrl;
        } const rows[] = {
            {"onto a folder row", "a.txt", "dst", false},
            {"onto a folder row, Ctrl held", "b.txt", "dst", true},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            // Ctrl swaps the pane's default.
            const bool move = row.ctrl == place.copies;
            Drag(list, row.file, items->viewport(), items->visualRect(Row(list, row.onto)).center(),
                 row.ctrl);
            const std::string from = d + "/" + row.file;
            const std::string to = d + "/" + row.onto + "/" + row.file;
            EXPECT_TRUE(Until([&] { return move ? moved(from, to) : copied(from, to); }))
                << (move ? "moved" : "copied") << " " << from << " exists " << fs::exists(from)
                << ", " << to << " exists " << fs::exists(to);
            EXPECT_TRUE(Until([&] { return listed(row.file) == !move; }));
        }

        {
            SCOPED_TRACE("onto the list's own folder");
            const size_t before = Requests();
            const QPoint empty(20, items->viewport()->height() - 5);
            ASSERT_FALSE(items->indexAt(empty).isValid());
            Drag(list, "c.txt", items->viewport(), empty, false);
            EXPECT_EQ(Requests(), before) << "a drop where the files are asks nothing";
            EXPECT_TRUE(fs::exists(d + "/c.txt"));
        }

        {
            SCOPED_TRACE("onto a folder of the tree");
            CFileTreeView* tree = Tree();
            KV_PathDef dst_path;
            dst_path = Data()->GetPath();
            dst_path.append("dst");
            ASSERT_TRUE(Until([&] { return tree->ItemOf(dst_path) != nullptr; }));
            const QModelIndex at = tree->GetModel()->IndexOf(tree->ItemOf(dst_path));
            tree->scrollTo(at);
            Drag(list, "e.txt", tree->viewport(), tree->visualRect(at).center(), false);
            const bool move = !place.copies;
            EXPECT_TRUE(Until([&] {
                return move ? moved(d + "/e.txt", d + "/dst/e.txt")
                            : copied(d + "/e.txt", d + "/dst/e.txt");
            }));
        }

        {
            SCOPED_TRACE("onto \"..\"");
            ASSERT_TRUE(Show(place.remote + "/sub"));
            ASSERT_TRUE(Until([&] { return listed("..") && listed("d.txt"); }));
            Drag(list, "d.txt", items->viewport(), items->visualRect(Row(list, "..")).center(),
                 place.copies);
            EXPECT_TRUE(Until([&] { return moved(d + "/sub/d.txt", d + "/d.txt"); }));

            // Files of the parent dropped onto ".." stay where they are: it
            // is their own folder.
            CFileClipData clip;
            clip.src = Data()->GetManId();
            clip.dir = Data()->GetPath();
            clip.dir.remove_last();
            clip.names.add("c.txt");
            const std::unique_ptr<QMimeData> mime(
                MakeFileMimeData(clip, CKivrelApp::GetClipFormatBrDd(), false));
            const size_t before = Requests();
            EXPECT_EQ(list->OnDrop(mime.get(), items->visualRect(Row(list, "..")).center(),
                                   place.copies ? Qt::ControlModifier : Qt::NoModifier),
                      0);
            EXPECT_EQ(Requests(), before);
        }

        {
            SCOPED_TRACE("a folder of the tree onto another");
            CFileTreeView* tree = Tree();
            KV_PathDef base;
            base = Data()->GetPath();
            base.remove_last();
            KV_PathDef fold_path;
            fold_path = base;
            fold_path.append("fold");
            KV_PathDef dst_path;
            dst_path = base;
            dst_path.append("dst");
            ASSERT_TRUE(Until([&] {
                return tree->ItemOf(fold_path) != nullptr && tree->ItemOf(dst_path) != nullptr;
            }));
            const QModelIndex fold = tree->GetModel()->IndexOf(tree->ItemOf(fold_path));
            const QModelIndex dst = tree->GetModel()->IndexOf(tree->ItemOf(dst_path));
            tree->scrollTo(fold);
            tree->setFocus();
            tree->selectionModel()->setCurrentIndex(fold, QItemSelectionModel::ClearAndSelect);
            // Selecting it shows it in the list.
            ASSERT_TRUE(Until([&] { return Data()->GetPath() == fold_path; }));
            DragFrom(tree, tree->viewport(), tree->visualRect(fold).center(), tree->viewport(),
                     tree->visualRect(dst).center(), place.copies);
            EXPECT_TRUE(Until([&] {
                return !fs::exists(d + "/fold") &&
                       kvtest::read_file(d + "/dst/fold/f.txt") == "f.txt";
            }));
        }
        wnd.reset();
    }

    // Runs the test `filter` again on an Xvfb of its own (the parent's
    // part: the child sees kChildVar).
    static void RunChild(const char* filter)
    {
        if (kvtest::XServer::Program().isEmpty()) {
            GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
        }
        kvtest::XServer server;
        const QString display = server.Start(QStringLiteral("1600x900x24"));
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
        kvtest::RunOnDisplay(display, kChildVar, QStringLiteral("1"), filter, 180000);
    }
    static bool Child() { return qEnvironmentVariableIsSet(kChildVar); }

    // The server's key, new to this run, is trusted.
    kvtest::DialogDriver<CDlgAsk> person{[](CDlgAsk& dlg) {
        auto* button = dlg.findChild<QPushButton*>(QString::number(IDC_YES_ALL));
        ASSERT_NE(button, nullptr) << dlg.Text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }};

    // vsftpd serving the table's folder to anonymous logins, over explicit
    // TLS when `tls` (its certificate self-signed for the run, the
    // connections' TLS sessions reused as vsftpd demands by default).
    void RunFtp(bool tls)
    {
        const std::string root = tmp / "ftproot";
        Fill(root + "/pub");
        Own(root + "/pub", "ftp");
        ASSERT_FALSE(HasFatalFailure());
        std::string extra;
        if (tls) {
            const kvtest::CertKey cert =
                kvtest::make_cert(tmp, "self-signed", {"127.0.0.1", "IP:127.0.0.1"});
            ASSERT_TRUE(cert.cert);
            // TLS as the program's start readies it: a CA bundle (which
            // did not sign the server's certificate, so its identity is
            // asked about) and a store of trusted certificates of the
            // run's own.
            const kvtest::CertKey ca =
                kvtest::make_cert(tmp, "ca", {"kvtest CA", "", -3600, 86400, true});
            ASSERT_TRUE(ca.cert);
            KV_String err;
            ASSERT_TRUE(pool->ssl_ctx().init(KV_String(), KV_String(),
                                             KV_String(ca.cert_file.c_str()), KV_String(), &err))
                << err.data();
            ASSERT_TRUE(KV_File::set_path(KV_PATH_SRV_CERTS, (tmp / "trusted-certs.bin").c_str()));
            KV_SSLSess::man_cert.clear();
            extra = "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                    "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nrsa_cert_file=" +
                    cert.cert_file + "\nrsa_private_key_file=" + cert.key_file + "\n" +
                    kvtest::vsftpd_protocol_log(tmp / "vsftpd-protocol.log");
        }
        kvtest::PortLease lease;
        std::unique_ptr<kvtest::ChildProc> server;
        ASSERT_TRUE(kvtest::serve_vsftpd(server, lease, tmp.path(), root, extra))
            << kvtest::log_of(server);
        KV_DsTreeNodeFtp n;
        n.set_name("Loopback");
        n.set_inh_params(false);
        n.params_ftp().set_dst_addr(
            KV_String(("127.0.0.1:" + std::to_string(lease.port())).c_str()));
        n.params_ftp().set_anonymous(true);
        if (tls) {
            n.params_ftp().set_security(KV_FTP_SECURE_EXPLICIT);
        }
        Place place;
        place.node = pool->tree().create(pool->tree().find(KV_DS_NODE_FTP, true), &n, 0, true);
        ASSERT_NE(place.node, nullptr);
        place.remote = "/pub";
        place.disk = root + "/pub";
        RunTable(place);
        if (tls) {
            // "Always trust" answered the one question for every connection.
            EXPECT_EQ(person.handled, 1);
            EXPECT_EQ(KV_SSLSess::man_cert.entries(), 1u);
            if (HasFailure()) {
                std::printf("vsftpd's protocol log:\n%s\n",
                            kvtest::read_file(tmp / "vsftpd-protocol.log").c_str());
            }
            KV_SSLSess::man_cert.clear();
            KV_File::set_path(KV_PATH_SRV_CERTS, "");
        }
    }
};

TEST_F(ServerDrop_MT, Ftp)
{
    if (!kvtest::vsftpd_usable()) {
        GTEST_SKIP() << "vsftpd is not installed or not run as root (package vsftpd)";
    }
    if (!Child()) {
        RunChild("ServerDrop_MT.Ftp");
        return;
    }
    RunFtp(false);
}

TEST_F(ServerDrop_MT, Ftps)
{
    if (!kvtest::vsftpd_usable()) {
        GTEST_SKIP() << "vsftpd is not installed or not run as root (package vsftpd)";
    }
    if (!Child()) {
        RunChild("ServerDrop_MT.Ftps");
        return;
    }
    RunFtp(true);
}

TEST_F(ServerDrop_MT, Sftp)
{
    kvtest::Sshd sshd;
    if (!sshd.ready()) {
        GTEST_SKIP() << sshd.why();
    }
    if (!Child()) {
        RunChild("ServerDrop_MT.Sftp");
        return;
    }
    ASSERT_TRUE(KV_File::set_path(KV_PATH_HOST_KEYS, (tmp / "trusted-pks.bin").c_str()));
    KV_SshSess::man_key().clear();
    const std::string remote =
        std::string("/home/") + kvtest::Sshd::user + "/kvdrop-" + std::to_string(::getpid());
    fs::remove_all(remote);
    const std::unique_ptr<const std::string, void (*)(const std::string*)> cleanup(
        &remote, [](const std::string* path) {
            std::error_code ec;
            fs::remove_all(*path, ec);
        });
    Fill(remote);
    Own(remote, kvtest::Sshd::user);
    ASSERT_FALSE(HasFatalFailure());
    KV_DsTreeNodeSftp n;
    n.set_name("Shell");
    n.set_inh_params(false);
    n.params_sftp().set_dst_addr(KV_String(sshd.addr().c_str()));
    n.params_sftp().ldata().set_user(KV_String(kvtest::Sshd::user));
    n.set_pass(KV_String(kvtest::Sshd::pass));
    Place place;
    place.node = pool->tree().create(pool->tree().find(KV_DS_NODE_SFTP, true), &n, 0, true);
    ASSERT_NE(place.node, nullptr);
    place.remote = remote;
    place.disk = remote;
    place.copies = true;
    RunTable(place);
    KV_SshSess::man_key().clear();
    KV_File::set_path(KV_PATH_HOST_KEYS, "");
}

TEST_F(ServerDrop_MT, WebDav)
{
    if (!kvtest::Apache::installed()) {
        GTEST_SKIP() << "apache2 is not installed (package apache2)";
    }
    if (!Child()) {
        RunChild("ServerDrop_MT.WebDav");
        return;
    }
    // The program's start readies the XML parser that reads listings.
    ASSERT_TRUE(KV_XmlHelperImpl::init());
    kvtest::Apache apache;
    ASSERT_TRUE(apache.start()) << apache.log();
    Fill(apache.path("up"));
    Own(apache.path("up"), "www-data");
    ASSERT_FALSE(HasFatalFailure());
    KV_DsTreeNodeHttp n;
    n.set_name("Dav");
    n.set_inh_params(false);
    n.params_http().set_dst_addr(KV_String(apache.host().c_str()));
    Place place;
    place.node = pool->tree().create(pool->tree().find(KV_DS_NODE_HTTP, true), &n, 0, true);
    ASSERT_NE(place.node, nullptr);
    place.remote = "/up";
    place.disk = apache.path("up");
    RunTable(place);
}

} // namespace
