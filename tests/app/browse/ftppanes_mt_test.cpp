// Browse windows with an FTP pane against a real vsftpd on loopback: the
// FTP side lists beside the local one with permissions and owners, the tree
// lists a folder once when it is expanded, closing hides the window until
// the control window hears that nothing holds its manager, and windows with
// live FTP sides come back at the next start.
#include "browse_fixture.h"

#include "../support/kv_dlgdriver.h"
#include "datasources/kv_dstreenodeds.h"
#include "shell/mainfrm.h"
#include "support/kv_nettest.h"
#include "support/kv_vsftpd.h"
#include "views/filelistview.h"
#include "views/filetreeview.h"

#include <filesystem>
#include <fstream>

namespace {

// Each test gets its own vsftpd on a leased loopback port serving a fresh folder tree, plus a
// data-source node that logs in to it anonymously; `ftp` and `port` are set only when SetUp gets
// through, and every test uses them.
class FtpPanes_MT : public kvtest::BrowseFixture
{
protected:
    void SetUp() override
    {
        // The check comes before BrowseFixture::SetUp, so a machine without a usable vsftpd skips
        // the test before any browse fixture is built.
        if (!kvtest::vsftpd_usable()) {
            GTEST_SKIP() << "vsftpd is not installed or not run as root (package vsftpd)";
        }
        kvtest::BrowseFixture::SetUp();
        namespace fs = std::filesystem;
        const std::string root = dir / "ftproot";
        // This makes pub hold readme.txt and the folder sub, and sub hold in.txt and the single
        // folder deeper; the expand test counts on exactly one subfolder and one file in sub.
        fs::create_directories(root + "/pub/sub/deeper");
        std::ofstream(root + "/pub/readme.txt") << "hello";
        std::ofstream(root + "/pub/sub/in.txt") << "x";
        // serve_vsftpd fills `server` and `lease`; when it fails, the server's log goes into the
        // message.
        ASSERT_TRUE(kvtest::serve_vsftpd(server, lease, dir.path(), root, ""))
            << kvtest::log_of(server);
        port = lease.port();

        KV_DsTreeNodeFtp n;
        n.set_name("Loopback");
        n.set_inh_params(false);
        n.params_ftp().set_dst_addr(KV_String(("127.0.0.1:" + std::to_string(port)).c_str()));
        n.params_ftp().set_anonymous(true);
        // The node is created under the tree's FTP group, which find(KV_DS_NODE_FTP, true)
        // returns.
        ftp = pool->tree().create(pool->tree().find(KV_DS_NODE_FTP, true), &n, 0, true);
        ASSERT_NE(ftp, nullptr);
    }

    // Shows the FTP folder `path` (absolute) in the side's pane; true once
    // the engine listed it.
    bool ShowFtp(CBrowseSplt* wnd, uint32_t side, const char* path)
    {
        CFileManData* data = wnd->GetPane(side)->GetData();
        if (!data->SetPathText(KV_String(path), false)) {
            return false;
        }
        // Success needs the path text to read back exactly as `path`, so a `path` with a closing
        // slash never matches. It also needs a tree node at the current path whose valid_items has
        // moved off the all-ones value; the node is looked up again on each poll because it may
        // appear only after the engine answers.
        return Until([data, path] {
            KV_String shown;
            KV_FileTreeNode* node = data->GetFileTree()->find(data->GetPath().list());
            return data->GetPathText(shown, data->GetPath(), false, 0) &&
                   std::string(shown.data(), shown.length()) == path && node != nullptr &&
                   node->valid_items() != 0xFFFFFFFFu;
        });
    }
    // Returns the cells of the first row whose column 0 text equals `name`, in column order, or an
    // empty vector when no row matches; callers check the size before indexing.
    static std::vector<std::string> Row(const CFileListView* list, const char* name)
    {
        const CFileListModel* m = list->GetModel();
        for (int r = 0; r < m->rowCount(); ++r) {
            if (m->index(r, 0).data().toString() == name) {
                std::vector<std::string> cells;
                for (int c = 0; c < m->columnCount(); ++c) {
                    cells.push_back(m->index(r, c).data().toString().toStdString());
                }
                return cells;
            }
        }
        return {};
    }

    kvtest::PortLease lease;
    uint16_t port = 0;
    std::unique_ptr<kvtest::ChildProc> server;
    KV_DsTreeNode* ftp = nullptr;
};

TEST_F(FtpPanes_MT, AnFtpPaneBesideALocalOneListsPermissionsAndOwners)
{
    // FTP lists show name, permissions, user and group.
    WriteProfileString("UI", "FileListCols2", "0456");
    // Local disk on the left, the FTP node on the right.
    CBrowseSplt* wnd = Open(KV_FileManId(local, 0), KV_FileManId(ftp->id(), 0), 0x0202);
    ASSERT_NE(wnd, nullptr);
    wnd->resize(900, 500);
    wnd->show();
    ASSERT_TRUE(Bound(wnd, CBrowseSplt::kLeft));
    ASSERT_TRUE(Bound(wnd, CBrowseSplt::kRight)) << server->log();
    EXPECT_EQ(wnd->GetPane(CBrowseSplt::kRight)->GetData()->GetFileMan()->type(),
              KV_FILE_MAN_TYPE_FTP);
    ASSERT_TRUE(ShowFtp(wnd, CBrowseSplt::kRight, "/pub"));

    auto* list = wnd->GetPane(CBrowseSplt::kRight)->findChild<CFileListView*>();
    ASSERT_NE(list, nullptr);
    // These are the column codes the profile string above asks for, in its order.
    EXPECT_EQ(list->GetColumns(), (std::vector<int>{0, 4, 5, 6}));
    // Two rows are readme.txt and sub, the entries the fixture put in pub.
    ASSERT_TRUE(Until([&] { return list->GetModel()->rowCount() >= 2; }));
    const std::vector<std::string> file = Row(list, "readme.txt");
    const std::vector<std::string> folder = Row(list, "sub");
    ASSERT_EQ(file.size(), 4u);
    ASSERT_EQ(folder.size(), 4u);
    // The file's mode is checked whole; the folder's only by its leading "d" and its length, since
    // the rest can differ.
    EXPECT_EQ(file[1], "-rw-r--r--");
    EXPECT_EQ(folder[1].substr(0, 1), "d");
    EXPECT_EQ(folder[1].size(), 10u);
    // User and group are only checked as non-empty, because the names come from the server's
    // account.
    for (int c : {2, 3}) {
        EXPECT_FALSE(file[static_cast<size_t>(c)].empty()) << c;
    }

    // The local side lists its own folder meanwhile.
    auto* local_list = wnd->GetPane(CBrowseSplt::kLeft)->findChild<CFileListView*>();
    ASSERT_NE(local_list, nullptr);
    EXPECT_TRUE(Until([&] { return local_list->GetModel()->rowCount() > 0; }));
    // The local side keeps its own columns, apart from the FTP profile setting.
    EXPECT_EQ(local_list->GetColumns(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(FtpPanes_MT, ExpandingAnFtpSubfolderListsItOnce)
{
    // Only the left side gets a manager; the default KV_FileManId leaves the right side without
    // one.
    CBrowseSplt* wnd = Open(KV_FileManId(ftp->id(), 0), KV_FileManId(), 0x0003);
    ASSERT_NE(wnd, nullptr);
    wnd->show();
    ASSERT_TRUE(Bound(wnd, CBrowseSplt::kLeft)) << server->log();
    ASSERT_TRUE(ShowFtp(wnd, CBrowseSplt::kLeft, "/pub"));
    CFileManData* data = wnd->GetPane(CBrowseSplt::kLeft)->GetData();
    auto* tree = wnd->GetPane(CBrowseSplt::kLeft)->findChild<CFileTreeView*>();
    ASSERT_NE(tree, nullptr);
    KV_PathDef sub;
    sub = data->GetPath();
    sub.append("sub");
    // The tree gets an item for sub only after /pub has been listed, so this waits for it.
    ASSERT_TRUE(Until([&] { return tree->ItemOf(sub) != nullptr; }));

    // Counts the engine's scan-end notices for `path` alone, so listings of other folders don't
    // count.
    struct Counter : KV_FileTreeNtfRecv
    {
        KV_FileTree* tree = nullptr;
        KV_PathDef path;
        int listed = 0;
        ~Counter() override
        {
            // `tree` is set only after reg succeeds, so the destructor unregisters only a receiver
            // that was registered.
            if (tree != nullptr) {
                tree->unreg(this);
            }
        }
        void on_tree_ntf(const KV_MsgTreeNtf* msg) override
        {
            listed += msg->ntf == KV_TREE_NTF_SCAN_END && msg->path == path ? 1 : 0;
        }
        // Node notices don't matter for the count and are ignored.
        void on_node_ntf(KV_FileTreeNode*, KV_TREE_NODE_NTF, const KV_PathDef&, uint32_t) override
        {
        }
    } counter;
    counter.path = sub;
    ASSERT_TRUE(data->GetFileTree()->reg(&counter));
    counter.tree = data->GetFileTree();
    CFileTreeData* item = tree->ItemOf(sub);
    // An FTP listing cannot tell whether a folder has content, so the
    // folder is opened by choosing it; it lists once and then expands.
    EXPECT_TRUE(item->children.empty());
    // Making the item current is what asks the engine to list sub.
    tree->setFocus();
    tree->selectionModel()->setCurrentIndex(tree->GetModel()->IndexOf(item),
                                            QItemSelectionModel::ClearAndSelect);
    // Waiting on both the count and the children means the single listing has also reached the
    // tree view.
    ASSERT_TRUE(Until([&] { return counter.listed == 1 && !item->children.empty(); }))
        << server->log();
    // Only deeper shows, since the tree view holds folders while the list is shown.
    EXPECT_EQ(item->children.size(), 1u) << "folders only while the list is shown";
    EXPECT_EQ(kvtest::Q(item->children[0]->node->name()), "deeper");
    tree->collapse(tree->GetModel()->IndexOf(item));
    tree->expand(tree->GetModel()->IndexOf(item));
    // Until returning false after a second means the count stayed at one, so collapsing and
    // expanding again did not list the folder a second time.
    EXPECT_FALSE(Until([&] { return counter.listed != 1; }, 1000));
    KV_FileTreeNode* node = data->GetFileTree()->find(sub.list());
    ASSERT_NE(node, nullptr);
    // The file tree still holds in.txt, though the tree view shows only folders.
    EXPECT_NE(data->GetFileTree()->find(node, KV_String("in.txt")), nullptr);
}

// A typed URL opens at its folder, with or without a closing slash, in a
// data source of its own.
TEST_F(FtpPanes_MT, AUrlOpensAtItsFolder)
{
    const std::string base = "ftp://127.0.0.1:" + std::to_string(port);
    // The second path has a closing slash; both should land on a folder without one.
    for (const char* path : {"/pub", "/pub/sub/"}) {
        SCOPED_TRACE(path);
        QList<QWidget*> before;
        app->ListBrowseWnds(before);
        app->OpenUriBrowseWnd(KV_String(), KV_String(), KV_String((base + path).c_str()),
                              KV_String(), KV_String(), true, true);
        QList<QWidget*> after;
        app->ListBrowseWnds(after);
        CBrowseSplt* wnd = nullptr;
        for (QWidget* w : after) {
            // The loop leaves `wnd` at the last window that was not open before.
            wnd = before.contains(w) ? wnd : qobject_cast<CBrowseSplt*>(w);
        }
        ASSERT_NE(wnd, nullptr);
        const KV_DsId& made = wnd->GetLeftManId();
        // The URL makes a data source of its own instead of reusing the fixture's node.
        EXPECT_FALSE(made == static_cast<const KV_DsId&>(ftp->id())) << "a data source of its own";
        CFileManData* data = nullptr;
        std::string shown;
        std::string want = path;
        // The closing slash is dropped from the expected text, and the check below accepts the
        // shown path with or without one.
        if (want.back() == '/') {
            want.pop_back();
        }
        EXPECT_TRUE(Until([&] {
            data = wnd->GetPane(CBrowseSplt::kLeft)->GetData();
            KV_String text;
            if (data == nullptr || !data->GetPathText(text, data->GetPath(), false, 0)) {
                return false;
            }
            shown = std::string(text.data(), text.length());
            return shown == want || shown == want + "/";
        })) << "shows "
            << shown << "\n"
            << server->log();
        // Each window goes before the next URL, so the next before/after comparison finds one new
        // window.
        delete wnd;
    }
}

// A URL to keep makes a data source that stays temporary until its server
// answers: one that never reached it goes once unused, and is no permanent
// entry the user must delete.
TEST_F(FtpPanes_MT, AUrlToKeepIsKeptOnlyOnceItsServerAnswered)
{
    // closed_port gives a port where nobody listens; `kept` says whether the data source should
    // stop being temporary.
    struct Case
    {
        const char* what;
        uint16_t port;
        bool kept;
    } const cases[] = {
        {"nobody listens", kvtest::closed_port(), false},
        {"the server answers", port, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string addr = "127.0.0.1:" + std::to_string(c.port);
        app->OpenUriBrowseWnd(KV_String(), KV_String(), KV_String(("ftp://" + addr).c_str()),
                              KV_String(), KV_String(), true, false);
        QList<QWidget*> wnds;
        app->ListBrowseWnds(wnds);
        ASSERT_FALSE(wnds.isEmpty());
        // The newest browse window is taken to be the one the URL just opened.
        auto* wnd = qobject_cast<CBrowseSplt*>(wnds.back());
        const KV_FileManId id(wnd->GetLeftManId(), 0);
        ASSERT_NE(pool->tree().find(id), nullptr);
        EXPECT_TRUE(pool->tree().find(id)->opts()->temporary()) << "before the server answers";
        if (c.kept) {
            EXPECT_TRUE(Until([&] { return !pool->tree().find(id)->opts()->temporary(); }))
                << server->log();
        } else {
            // The unreachable case can only be shown by waiting: after half a second the source
            // must still be temporary.
            QTest::qWait(500);
            EXPECT_TRUE(pool->tree().find(id)->opts()->temporary());
        }
        delete wnd;
    }
}

TEST_F(FtpPanes_MT, ClosingHidesUntilTheControlWindowHearsTheManagerIsFree)
{
    // The control window hears the engine's notices here.
    auto* frm = new CMainFrm;
    ASSERT_TRUE(frm->CreateFrame());
    app->SetMainFrm(frm);
    CBrowseSplt* wnd = Open(KV_FileManId(ftp->id(), 0), KV_FileManId(), 0x0002);
    ASSERT_NE(wnd, nullptr);
    wnd->show();
    // Null-checks pane and data, since the pane may not have its manager bound yet; pwd_done marks
    // the server's first answer.
    const auto bound = [wnd] {
        CBrowseFrm* pane = wnd->GetPane(CBrowseSplt::kLeft);
        KV_FileMan* m = pane && pane->GetData() ? pane->GetData()->GetFileMan() : nullptr;
        return m != nullptr && m->pwd_done();
    };
    ASSERT_TRUE(kvtest::WaitFor([&] { return bound(); }, 20000)) << server->log();
    const KV_FileManId id = wnd->GetLeftManId();
    QPointer<CBrowseSplt> alive(wnd);
    // A request holds the manager.
    KV_FileMan* man = pool->man(id);
    // Locking stands in for a request in progress, so the manager cannot be freed.
    man->lock(true);
    wnd->close();
    EXPECT_FALSE(wnd->isVisible()) << "closing hides";
    // Deferred deletions are flushed first, so a window queued for deletion on close would already
    // be gone here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(alive, nullptr) << "kept while a request holds its manager";
    // The request ends: the control window hears that the manager is free,
    // the hidden window goes, and the manager with it.
    man->unlock(true);
    // The window is deleted through a posted event, so each poll flushes deferred deletions before
    // checking the guard.
    EXPECT_TRUE(kvtest::WaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return alive == nullptr;
        },
        30000));
    // Once the window is gone the pool drops the manager, so looking up its id gives null.
    EXPECT_TRUE(kvtest::WaitFor([&] { return pool->man(id) == nullptr; }, 10000));
    // The main frame is cleared in the app before it is deleted.
    app->SetMainFrm(nullptr);
    delete frm;
}

TEST_F(FtpPanes_MT, WindowsWithLiveFtpSidesComeBackAndALiveInstanceIsRaised)
{
    CBrowseSplt* one = Open(KV_FileManId(local, 0), KV_FileManId(ftp->id(), 0), 0x0202);
    CBrowseSplt* two = Open(KV_FileManId(ftp->id(), 0), KV_FileManId(), 0x0003);
    ASSERT_TRUE(one && two);
    ASSERT_TRUE(Bound(one, CBrowseSplt::kRight)) << server->log();
    ASSERT_TRUE(Bound(two, CBrowseSplt::kLeft)) << server->log();
    one->show();
    two->show();
    const KV_FileManId a = one->GetRightManId();
    const KV_FileManId b = two->GetLeftManId();
    // Each window's FTP side gets its own instance id, though both come from the same node.
    EXPECT_FALSE(a == b) << "each window has its own FTP instance";

    // A live instance opened from the data-source tree raises its window.
    QList<QWidget*> before;
    app->ListBrowseWnds(before);
    // Minimising first lets the test see that opening the node raises this window.
    two->showMinimized();
    KV_DsTreeNode* node = pool->tree().find(b);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(app->OpenDsBrowseWnd(node));
    QList<QWidget*> after;
    app->ListBrowseWnds(after);
    // Opening a live instance's node reuses its window, so the window count is unchanged.
    EXPECT_EQ(after.size(), before.size()) << "no second window";
    EXPECT_TRUE(two->isVisible());
    EXPECT_FALSE(two->isMinimized());

    // Quit: both are saved; requests keep their FTP instances alive until
    // the next start, where both come back shown.
    ASSERT_TRUE(app->SaveBrowseWnds());
    // Both windows are recorded by the save.
    ASSERT_EQ(app->GetBrWndMan().count(), 2u);
    KV_FileMan* ma = pool->man(a);
    KV_FileMan* mb = pool->man(b);
    // Locks keep both FTP instances in the pool after their windows are deleted, so the restore
    // can bind to the same ids.
    ma->lock(true);
    mb->lock(true);
    delete one;
    delete two;
    ASSERT_TRUE(app->RestoreBrowseWnds());
    QList<QWidget*> wnds;
    app->ListBrowseWnds(wnds);
    ASSERT_EQ(wnds.size(), 2);
    std::vector<std::pair<KV_FileManId, KV_FileManId>> ids;
    for (QWidget* w : wnds) {
        auto* bw = qobject_cast<CBrowseSplt*>(w);
        EXPECT_TRUE(bw->isVisible()) << "restored windows are shown";
        ids.emplace_back(bw->GetLeftManId(), bw->GetRightManId());
    }
    // Exactly one restored window has `a` on the right beside a valid left side, and exactly one
    // has `b` on the left with no right side.
    EXPECT_EQ(std::count_if(ids.begin(), ids.end(),
                            [&](auto& p) { return p.second == a && p.first.valid(); }),
              1);
    EXPECT_EQ(std::count_if(ids.begin(), ids.end(),
                            [&](auto& p) { return p.first == b && !p.second.valid(); }),
              1);
    // The restored windows are deleted before the locks are released.
    for (QWidget* w : wnds) {
        delete w;
    }
    ma->unlock(true);
    mb->unlock(true);
}

} // namespace
