// What has ended leaves nothing behind in a browse window: the part of a
// failed download goes from the local list when the request is deleted from
// the control window's list, and an error goes from the status line with
// the pane's next success that answers it (a login or listing after a
// refused connection, a listing of the folder whose listing failed).
#include "browse_fixture.h"
#include "res/ids.h"

#include "../support/kv_dlgdriver.h"
#include "../support/kv_scale.h"
#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenodeds.h"
#include "dialogs/dlgask.h"
#include "http/kv_xml.h"
#include "menus/commands.h"
#include "monitor/translistview.h"
#include "shell/mainfrm.h"
#include "ssh/kv_sshkeyman.h"
#include "ssh/kv_sshsess.h"
#include "support/kv_apache.h"
#include "support/kv_childproc.h"
#include "support/kv_ftpscript.h"
#include "support/kv_nettest.h"
#include "support/kv_ports.h"
#include "support/kv_sshd.h"
#include "support/kv_vsftpd.h"
#include "views/filelistview.h"

#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

class Leftovers_MT : public kvtest::BrowseFixture
{
protected:
    void TearDown() override
    {
        if (frm != nullptr) {
            app->SetMainFrm(nullptr);
            delete frm;
        }
        kvtest::BrowseFixture::TearDown();
    }

    // The control window, which from now on takes the engine root's
    // notices (the fixture's Until would take them from it).
    CTransListView* ControlWindow()
    {
        frm = new CMainFrm;
        if (!frm->CreateFrame()) {
            return nullptr;
        }
        app->SetMainFrm(frm);
        return frm->findChild<CTransListView*>();
    }

    static CFileListView* List(CBrowseSplt* wnd, uint32_t side)
    {
        CBrowseFrm* pane = wnd->GetPane(side);
        return pane != nullptr ? pane->findChild<CFileListView*>() : nullptr;
    }
    static bool Shows(const CFileListView* list, const std::string& name)
    {
        const CFileListModel* m = list->GetModel();
        for (int row = 0; row < m->rowCount(); ++row) {
            if (m->index(row, 0).data().toString().toStdString() == name) {
                return true;
            }
        }
        return false;
    }

    KV_DsTreeNode* AddFtp(const std::string& dest)
    {
        KV_DsTreeNodeFtp n;
        n.set_name("Mirror");
        n.set_inh_params(false);
        n.params_ftp().set_dst_addr(KV_String(dest.c_str()));
        n.params_ftp().set_anonymous(true);
        return pool->tree().create(pool->tree().find(KV_DS_NODE_FTP, true), &n, 0, true);
    }
    KV_DsTreeNode* AddSftp(const std::string& dest)
    {
        KV_DsTreeNodeSftp n;
        n.set_name("Shell");
        n.set_inh_params(false);
        n.params_sftp().set_dst_addr(KV_String(dest.c_str()));
        n.params_sftp().ldata().set_user(KV_String(kvtest::Sshd::user));
        n.set_pass(KV_String(kvtest::Sshd::pass));
        return pool->tree().create(pool->tree().find(KV_DS_NODE_SFTP, true), &n, 0, true);
    }

    CMainFrm* frm = nullptr;
};

// A download from the server fails part-way and stays in the list with its
// part, which the local lists show once the folder is listed again after the
// request: the one the download went to, and another window's of the same
// folder (another instance of the local disk). The person deletes the
// request from the control window's list: the part goes from the disk, and
// its row from both lists.
TEST_F(Leftovers_MT, AFailedDownloadsPartLeavesTheLocalListWhenTheRequestIsDeleted)
{
    constexpr size_t kSize = 1 << 20;
    kvtest::FtpScript server;
    server.set_listing("/", kvtest::FtpScript::unix_line("big.bin", kSize));
    server.set_hook([](const std::string& cmd, kvtest::FtpScript::Session& s) {
        if (cmd.rfind("RETR", 0) != 0) {
            return false;
        }
        s.transfer(std::string(kSize / 4, 'b'), "426 Connection closed; transfer aborted.");
        return true;
    });
    KV_DsTreeNode* node = AddFtp(server.dest());
    ASSERT_NE(node, nullptr);
    // A failed request stays in the list and is not tried again.
    KV_FileTransManOpts o;
    o.set_auto_rm_req(0);
    o.set_auto_rm_req_st(0);
    o.set_nretries(1);
    o.set_nfretries(0);
    pool->man_trans().set_opts(o);
    QStringList boxes;
    kvtest::DialogDriver<QMessageBox> close([&](QMessageBox& box) {
        boxes << box.text();
        box.done(QMessageBox::Ok);
    });
    CTransListView* requests = ControlWindow();
    ASSERT_NE(requests, nullptr);

    CBrowseSplt* wnd = OpenActive(KV_FileManId(node->id(), 0), KV_FileManId(local, 0),
                                  CBrowseSplt::kList | (CBrowseSplt::kList << 8));
    ASSERT_NE(wnd, nullptr);
    CFileListView* remote = List(wnd, CBrowseSplt::kLeft);
    CFileListView* mine = List(wnd, CBrowseSplt::kRight);
    ASSERT_TRUE(remote != nullptr && mine != nullptr);
    const std::string dst = dir / "work/b";
    CFileManData* data = wnd->GetPane(CBrowseSplt::kRight)->GetData();
    ASSERT_TRUE(kvtest::WaitFor([&] { return !data->GetPath().empty(); }));
    ASSERT_TRUE(data->SetPathText(KV_String(dst.c_str()), false));
    ASSERT_TRUE(kvtest::WaitFor([&] {
        return data->GetPath().last() == "b" && Shows(remote, "big.bin");
    })) << server.cmds().size();
    CBrowseSplt* other = OpenActive(KV_FileManId(local, 0), KV_FileManId(), CBrowseSplt::kList);
    ASSERT_NE(other, nullptr);
    CFileListView* elsewhere = List(other, CBrowseSplt::kLeft);
    CFileManData* other_data = other->GetPane(CBrowseSplt::kLeft)->GetData();
    ASSERT_TRUE(kvtest::WaitFor([&] { return !other_data->GetPath().empty(); }));
    ASSERT_FALSE(other->GetLeftManId() == wnd->GetRightManId());
    ASSERT_TRUE(other_data->SetPathText(KV_String(dst.c_str()), false));
    ASSERT_TRUE(kvtest::WaitFor([&] { return other_data->GetPath().last() == "b"; }));

    KV_PathDef from = wnd->GetPane(CBrowseSplt::kLeft)->GetData()->GetPath();
    KVTL::KV_ListVal<KV_String> names;
    names.add("big.bin");
    ASSERT_TRUE(pool->copy(wnd->GetLeftManId(), wnd->GetRightManId(), from, data->GetPath(), names,
                           KV_FileReqTransParamsCp(), false, false, false));
    ASSERT_TRUE(kvtest::WaitFor([&] { return requests->model()->rowCount() == 1; }));
    const unsigned id = CTransListView::IdOf(requests->model()->index(0, 0));
    ASSERT_TRUE(kvtest::WaitFor([&] {
        const KV_FileReqInfo* info = pool->man_trans().man_info().at(id);
        return info != nullptr && info->status() == KV_REQ_STAT_ERROR;
    }));
    const std::string part = dst + "/.big.bin.kivrel-part";
    ASSERT_TRUE(std::filesystem::exists(part));
    ASSERT_TRUE(kvtest::WaitFor([&] {
        return Shows(mine, ".big.bin.kivrel-part") && Shows(elsewhere, ".big.bin.kivrel-part");
    }));
    EXPECT_TRUE(kvtest::SaveShot(*wnd, QStringLiteral("leftovers"), QStringLiteral("part-shown")));

    // Deleted as the Delete key of the list does.
    frm->show();
    frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm));
    requests->setFocus();
    requests->setCurrentIndex(requests->FindRow(id));
    ASSERT_TRUE(CCommandLayer::Execute(frm, ID_REQ_DELETE));
    ASSERT_TRUE(kvtest::WaitFor([&] { return requests->model()->rowCount() == 0; }));
    EXPECT_TRUE(kvtest::WaitFor([&] { return !std::filesystem::exists(part); }));
    EXPECT_TRUE(kvtest::WaitFor([&] { return !Shows(mine, ".big.bin.kivrel-part"); }, 10000))
        << "the deleted request's part is still listed";
    EXPECT_TRUE(kvtest::WaitFor([&] { return !Shows(elsewhere, ".big.bin.kivrel-part"); }, 10000))
        << "another window still lists the deleted request's part";
    EXPECT_TRUE(kvtest::SaveShot(*wnd, QStringLiteral("leftovers"), QStringLiteral("part-gone")));
}

// The folder a local pane shows goes away and Refresh cannot list it: the
// status line says why. The folder comes back and Refresh lists it: the
// error goes with that listing.
TEST_F(Leftovers_MT, AListingErrorGoesWhenRefreshListsTheFolderAgain)
{
    const std::string shown = dir / "work/a/deep";
    const std::string away = dir / "work/away";
    CBrowseSplt* wnd = OpenActive(KV_FileManId(local, 0), KV_FileManId(), CBrowseSplt::kList);
    ASSERT_NE(wnd, nullptr);
    CFileManData* data = wnd->GetPane(CBrowseSplt::kLeft)->GetData();
    ASSERT_TRUE(Until([&] { return !data->GetPath().empty(); }));
    ASSERT_TRUE(data->SetPathText(KV_String(shown.c_str()), false));
    const auto listed = [&] {
        KV_FileTreeNode* folder = data->GetFileTree()->find(data->GetPath().list());
        return data->GetPath().last() == "deep" && folder != nullptr &&
               folder->valid_items() != 0xFFFFFFFFu && folder->status() == KV_TREE_NODE_STAT_NONE;
    };
    ASSERT_TRUE(Until(listed));
    CCommandLayer* layer = CCommandLayer::Of(wnd);
    const auto refresh = [&] {
        if (!Until([&] {
                layer->UpdateActions();
                return layer->Action(ID_REFRESH)->isEnabled();
            })) {
            return false;
        }
        layer->Action(ID_REFRESH)->trigger();
        return true;
    };
    const auto red = [&] {
        return wnd->StatusText().startsWith(QStringLiteral("\r\n1\r\nNo such file or directory"));
    };

    std::filesystem::rename(shown, away);
    ASSERT_TRUE(refresh());
    ASSERT_TRUE(Until(red)) << wnd->StatusText().toStdString();
    std::filesystem::rename(away, shown);
    ASSERT_TRUE(refresh());
    ASSERT_TRUE(Until(listed));
    EXPECT_TRUE(Until([&] { return !red(); }, 5000)) << wnd->StatusText().toStdString();
}

// The server of a pane refuses connections: the status line says so in red.
// The server comes back on the same address and the person lists the pane's
// folder again (Refresh): the error goes with the pane's login or listing
// that succeeds.
enum class Proto : uint8_t { ftp, sftp, dav };

struct Refusing
{
    const char* what;
    Proto proto;
    const char* error;
};

void PrintTo(const Refusing& r, std::ostream* os)
{
    *os << r.what;
}

class RefusingServer_MT : public Leftovers_MT, public ::testing::WithParamInterface<Refusing>
{
protected:
    void TearDown() override
    {
        Leftovers_MT::TearDown();
        KV_SshSess::man_key().clear();
        KV_File::set_path(KV_PATH_HOST_KEYS, "");
    }

    // The server of the row, stopped; the data source names its address.
    // Null when this machine cannot run it (`why` says why).
    KV_DsTreeNode* Down(Proto proto, std::string& why)
    {
        switch (proto) {
        case Proto::ftp:
            if (!kvtest::vsftpd_usable()) {
                why = "vsftpd is not installed or not run as root (package vsftpd)";
                return nullptr;
            }
            std::filesystem::create_directories(dir / "ftproot/pub");
            return lease.ok() ? AddFtp("127.0.0.1:" + std::to_string(lease.port())) : nullptr;
        case Proto::sftp:
            sshd = std::make_unique<kvtest::Sshd>();
            if (!sshd->ready()) {
                why = sshd->why();
                return nullptr;
            }
            KV_File::set_path(KV_PATH_HOST_KEYS, (dir / "trusted-pks.bin").c_str());
            KV_SshSess::man_key().clear();
            sshd->stop();
            return AddSftp(sshd->addr());
        case Proto::dav: {
            apache = std::make_unique<kvtest::Apache>();
            if (!kvtest::Apache::installed() || !apache->start()) {
                why = "apache2 is not installed or does not start (package apache2)";
                return nullptr;
            }
            // The program's start readies the XML parser that reads listings.
            KV_XmlHelperImpl::init();
            apache->stop();
            KV_DsTreeNodeHttp n;
            n.set_name("Dav");
            n.set_inh_params(false);
            n.params_http().set_dst_addr(KV_String(apache->host().c_str()));
            return pool->tree().create(pool->tree().find(KV_DS_NODE_HTTP, true), &n, 0, true);
        }
        }
        return nullptr;
    }
    // The same server up again on its address.
    bool Up(Proto proto, std::string& log)
    {
        switch (proto) {
        case Proto::ftp:
            vsftpd = kvtest::start_vsftpd(dir.path(), dir / "ftproot", lease.port(), "");
            log = kvtest::log_of(vsftpd);
            return vsftpd != nullptr && vsftpd->wait_port(lease.port());
        case Proto::sftp:
            log = sshd->why();
            return sshd->restart(kvtest::Sshd::Conf(), false);
        case Proto::dav:
            log = apache->log();
            return apache->restart();
        }
        return false;
    }

    kvtest::PortLease lease;
    std::unique_ptr<kvtest::ChildProc> vsftpd;
    std::unique_ptr<kvtest::Sshd> sshd;
    std::unique_ptr<kvtest::Apache> apache;
};

TEST_P(RefusingServer_MT, TheConnectionErrorGoesWithTheNextListingThatSucceeds)
{
    const Refusing& row = GetParam();
    // The server's key is trusted when it is first met.
    kvtest::DialogDriver<CDlgAsk> trust([](CDlgAsk& dlg) {
        auto* button = dlg.findChild<QPushButton*>(QString::number(IDC_YES_ALL));
        ASSERT_NE(button, nullptr) << dlg.Text().toStdString();
        button->click();
    });
    std::string why;
    KV_DsTreeNode* node = Down(row.proto, why);
    if (node == nullptr && !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_NE(node, nullptr);
    CBrowseSplt* wnd = OpenActive(KV_FileManId(node->id(), 0), KV_FileManId(), CBrowseSplt::kList);
    ASSERT_NE(wnd, nullptr);
    const auto red = [&] {
        return wnd->StatusText().startsWith(QStringLiteral("\r\n1\r\n")) &&
               wnd->StatusText().contains(QString::fromUtf8(row.error));
    };
    ASSERT_TRUE(Until(red, 30000)) << wnd->StatusText().toStdString();
    EXPECT_TRUE(kvtest::SaveShot(*wnd, QStringLiteral("leftovers"),
                                 QStringLiteral("%1-refused").arg(row.what)));

    std::string log;
    ASSERT_TRUE(Up(row.proto, log)) << log;
    CFileManData* data = wnd->GetPane(CBrowseSplt::kLeft)->GetData();
    CCommandLayer* layer = CCommandLayer::Of(wnd);
    QStringList seen;
    const auto listed = [&] {
        const QString now = wnd->StatusText();
        if (seen.isEmpty() || seen.last() != now) {
            seen << now;
        }
        KV_FileTree* tree = data->GetFileTree();
        KV_FileTreeNode* folder = tree != nullptr && !data->GetPath().empty()
                                      ? tree->find(data->GetPath().list())
                                      : nullptr;
        return folder != nullptr && folder->valid_items() != 0xFFFFFFFFu &&
               folder->status() == KV_TREE_NODE_STAT_NONE;
    };
    // Refresh, as the person presses it, until the folder is listed.
    ASSERT_TRUE(Until(
        [&] {
            if (listed()) {
                return true;
            }
            layer->UpdateActions();
            if (QAction* refresh = layer->Action(ID_REFRESH); refresh->isEnabled()) {
                refresh->trigger();
            }
            QTest::qWait(200);
            return false;
        },
        60000))
        << seen.join(" | ").toStdString();
    EXPECT_TRUE(Until([&] { return !red(); }, 10000)) << seen.join(" | ").toStdString();
    EXPECT_TRUE(kvtest::SaveShot(*wnd, QStringLiteral("leftovers"),
                                 QStringLiteral("%1-listed").arg(row.what)));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RefusingServer_MT,
    ::testing::Values(
        Refusing{"ftp", Proto::ftp, "Couldn't open the control connection. ( connection refused )"},
        Refusing{"sftp", Proto::sftp, "Connection attempt failed. ( connection refused )"},
        Refusing{"dav", Proto::dav, "Connection attempt failed. ( connection refused )"}));

} // namespace
