// Opening a node's sheet over a real engine root: what Cancel, OK and a
// refused change leave in the tree, in a working node and in the file, and
// what inheriting from a group shows.
#include "props/dspropsheets.h"
#include "res/ids.h"

#include "kv_propfixture.h"
#include "menus/commands.h"
#include "shell/dsview.h"
#include "shell/mainfrm.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidgetItemIterator>
#include <memory>

namespace {

using proptest::PoolTest;

// Fixture for tests that run a whole sheet through the shared Edit helper over the pool's real
// tree. It adds a helper that brings a page to the front by index.
class EditProps : public PoolTest
{
protected:
    // Makes the page active before returning it, so it is really shown. As the inheriting test
    // shows, a page loads its values when it is first shown. Tests that only call GetPage on a
    // page never shown would read fields that were never filled.
    static CDsPropPage* Page(CDsProp& s, int index)
    {
        s.SetActivePage(index);
        return s.GetPage(index);
    }
};

TEST_F(EditProps, CancelChangesNeitherTreeNorWorkingNode)
{
    KV_DsTreeNode* node = AddFtp("Mirror");
    ASSERT_NE(node, nullptr);
    // A detached working node, never put into the tree, that stands in for the sheet's target. The
    // loop runs once with no working node, so the sheet edits a clone of the tree node, and once
    // with this one.
    KV_DsTreeNodeFtp work;
    work.set_name("Draft");
    work.params_ftp().set_dst_addr("draft.example.com");
    KV_DsTreeNode* works[] = {nullptr, &work};
    for (KV_DsTreeNode* w : works) {
        SCOPED_TRACE(w != nullptr ? "with a working node" : "the node itself");
        // Edit reports false for Cancel. The lambda changes the name and server on page 0 and the
        // timeout on page 3 before rejecting, so there is a typed value on more than one page to
        // leak.
        EXPECT_FALSE(Edit(node, w, [](CDsProp& s) {
            Type(s.GetPage(0), IDC_NAME, "Renamed");
            Type(s.GetPage(0), IDC_SERVER, "other.example.com");
            Type(Page(s, 3), IDC_TM_COMMAND, "33");
            s.reject();
        }));
        // After Cancel neither the tree node nor the working node takes any typed value. The tree
        // node keeps its name, address and stored command timeout of 90000.
        EXPECT_EQ(node->name(), KV_String("Mirror"));
        auto* ftp = static_cast<KV_DsTreeNodeFtp*>(node);
        EXPECT_EQ(ftp->params_ftp().dst_addr(), KV_String("ftp.example.com"));
        EXPECT_EQ(ftp->params_ftp().opts_ftp().ftp().tmout_cmd_resp(), 90000u);
        EXPECT_EQ(work.name(), KV_String("Draft"));
        EXPECT_EQ(work.params_ftp().dst_addr(), KV_String("draft.example.com"));
    }
    // One sheet per pass of the loop, so two in all.
    EXPECT_EQ(sheets_shown, 2);
}

TEST_F(EditProps, OkCommitsAndTheFileKeepsTheValues)
{
    ASSERT_NE(AddFtp("Mirror"), nullptr);
    // Fetching the node again by name checks that the tree's lookup finds it, not only the pointer
    // AddFtp returned.
    KV_DsTreeNode* node = pool->tree().find(KV_String("Mirror"));
    EXPECT_TRUE(Edit(node, nullptr, [](CDsProp& s) {
        CDsPropPage* main = s.GetPage(0);
        Type(main, IDC_SERVER, "ftp2.example.com:2121");
        Type(main, IDC_DEF_DIR, "/pub");
        main->Item<QPlainTextEdit>(IDC_COMMENT)->setPlainText("Nightly mirror");
        // Index 2 of the security combo is what is saved as KV_FTP_SECURE_EXPLICIT, as the check
        // after Reload expects.
        main->Item<QComboBox>(IDC_SECURITY)->setCurrentIndex(2);
        CDsPropPage* layout = Page(s, 1);
        layout->Item<QCheckBox>(IDC_FIRST_DETAILS)
            ->click(); // details off (new FTP nodes show all three)
        CDsPropPage* adv = Page(s, 2);
        Type(adv, IDC_WORKER_COUNT, "4");
        Type(adv, IDC_WORKERS_LOGGED_IN, "2");
        Type(adv, IDC_MIN_PART, "2048");
        CDsPropPage* det = Page(s, 3);
        Type(det, IDC_TM_COMMAND, "45");
        det->Item<QRadioButton>(IDC_CONN_PORT)->click(); // Normal: PORT
        det->Item<QCheckBox>(IDC_LIST_LINKS)->click();   // -L
        s.accept();
    }));
    // error_texts collects the text of each message box shown during Edit. Empty means no page
    // refused its values on OK.
    EXPECT_TRUE(error_texts.isEmpty()) << error_texts.join("|").toStdString();

    // Reload rereads the tree from its file. Every check below therefore proves the value was
    // written out, not just held in memory.
    Reload(); // everything below comes from the file
    auto* ftp = dynamic_cast<KV_DsTreeNodeFtp*>(pool->tree().find(KV_String("Mirror")));
    ASSERT_NE(ftp, nullptr);
    const KV_FileManParamsFtp& p = ftp->params_ftp();
    EXPECT_EQ(p.dst_addr(), KV_String("ftp2.example.com:2121"));
    EXPECT_EQ(p.def_path(), KV_String("/pub"));
    EXPECT_EQ(ftp->comment(), KV_String("Nightly mirror"));
    EXPECT_EQ(p.security(), KV_FTP_SECURE_EXPLICIT);
    EXPECT_EQ(p.opts_ftp().ntavos(), 4u);
    EXPECT_EQ(p.opts_ftp().ntavos_conn(), 2u);
    // The part-size field is multiplied by 1024 when saved: 2048 typed becomes 2097152.
    EXPECT_EQ(p.opts_ftp().min_frag_size(), 2048 * 1024);
    // The command timeout is typed in seconds and stored times 1000: 45 typed becomes 45000.
    EXPECT_EQ(p.opts_ftp().ftp().tmout_cmd_resp(), 45000u);
    EXPECT_EQ(p.opts_ftp().ftp().conn_mode(), KV_FTP_CONN_ACTIVE);
    EXPECT_EQ(p.opts_ftp().ftp().list_flags(), 2);
    // The empty second side came up with its tree checked, and was saved so.
    EXPECT_EQ(p.opts_ftp().disp_info(), 0x0103);
    // The user field was never touched on the main page, so the stored login user comes back
    // unchanged.
    EXPECT_EQ(p.ldata().user(), KV_String("joe"));
}

TEST_F(EditProps, RefusedUpdateGivesFalseAndLeavesTheWorkingNode)
{
    ASSERT_NE(AddFtp("One"), nullptr);
    // Two nodes in one group, so renaming Two to One collides with a name already used.
    KV_DsTreeNode* two = AddFtp("Two");
    ASSERT_NE(two, nullptr);
    KV_DsTreeNodeFtp work;
    work.set_name("Two");
    work.params_ftp().set_dst_addr("ftp.example.com");
    work.params_ftp().ldata().set_user("joe");
    // When the tree refuses the update, Edit returns false. The working node is not renamed
    // either, so a refused commit reaches neither side.
    EXPECT_FALSE(Edit(two, &work, [](CDsProp& s) {
        Type(s.GetPage(0), IDC_NAME, "One");
        s.accept();
    }));
    // The fixture counts no sheet still open after the refused commit.
    EXPECT_EQ(sheets_left_open, 0);
    EXPECT_EQ(two->name(), KV_String("Two"));
    EXPECT_EQ(work.name(), KV_String("Two"));

    // The same with a name that is free goes through and reaches both.
    EXPECT_TRUE(Edit(two, &work, [](CDsProp& s) {
        Type(s.GetPage(0), IDC_NAME, "Three");
        s.accept();
    }));
    EXPECT_EQ(work.name(), KV_String("Three"));
    EXPECT_NE(pool->tree().find(KV_String("Three")), nullptr);
}

TEST_F(EditProps, InheritingGreysLayoutAndProtocolPagesAndShowsTheGroup)
{
    // A folder inside the FTP group whose own options differ from the
    // node's: the node shows the folder's values while it inherits.
    KV_DsTreeNodeGrpFtp folder_tmpl(pool->tree());
    // The folder keeps options of its own (inh_params false): 7 workers and a timeout of 120. Its
    // values therefore differ visibly from the node's while the node inherits from it.
    folder_tmpl.set_name("Work");
    folder_tmpl.set_inh_params(false);
    folder_tmpl.opts_ftp().set_ntavos(7);
    folder_tmpl.opts_ftp().ftp().set_tmout_cmd_resp(120);
    KV_DsTreeNode* folder = pool->tree().create(FtpGroup(), &folder_tmpl, 0, true);
    ASSERT_NE(folder, nullptr);
    // The node is created inside the folder, so the folder is the parent it inherits from.
    KV_DsTreeNode* node = AddFtp("Mirror", folder, false);
    ASSERT_NE(node, nullptr);
    // The node's own worker count of 3 differs from the folder's 7. The shown number therefore
    // tells which side the page is reading.
    static_cast<KV_DsTreeNodeFtp*>(node)->params_ftp().opts_ftp().set_ntavos(3);

    EXPECT_TRUE(Edit(node, nullptr, [](CDsProp& s) {
        // A new name typed before the toggle is saved into the clone by it;
        // the name field must stay open although the clone's id changed.
        Type(s.GetPage(0), IDC_NAME, "Mirror2");
        // The advanced page (index 2) carries the inherit box checked here.
        CDsPropPage* adv = Page(s, 2);
        auto* box = adv->Item<QCheckBox>(IDC_INHERIT);
        EXPECT_TRUE(box->isVisible());
        // The box's caption names the parent it would inherit from, here the folder Work.
        EXPECT_EQ(box->text(), "Inherit properties from the parent node (Work).");
        // Before the toggle the page shows the node's own 3. After it, it shows the folder's 7,
        // greyed. The box itself stays enabled so inheriting can be switched off again.
        EXPECT_EQ(adv->Item<QLineEdit>(IDC_WORKER_COUNT)->text(), "3");
        box->click();
        EXPECT_EQ(adv->Item<QLineEdit>(IDC_WORKER_COUNT)->text(), "7");
        EXPECT_FALSE(adv->Item(IDC_WORKER_COUNT)->isEnabled());
        EXPECT_TRUE(box->isEnabled());
        // Pages first shown now load the inheriting state.
        CDsPropPage* det = Page(s, 3);
        EXPECT_EQ(det->Item<QLineEdit>(IDC_TM_COMMAND)->text(), "120");
        EXPECT_FALSE(det->Item(IDC_TM_COMMAND)->isEnabled());
        // The layout page is greyed too while inheriting.
        CDsPropPage* layout = Page(s, 1);
        EXPECT_FALSE(layout->Item(IDC_FIRST_TREE)->isEnabled());
        EXPECT_FALSE(layout->Item(IDC_OTHER_DS)->isEnabled());
        // The main page is not the group's.
        CDsPropPage* main = Page(s, 0);
        EXPECT_TRUE(main->Item(IDC_SERVER)->isEnabled());
        EXPECT_TRUE(main->Item(IDC_NAME)->isEnabled());
        // Back to the own values.
        Page(s, 3)->Item<QCheckBox>(IDC_INHERIT)->click();
        EXPECT_EQ(adv->Item<QLineEdit>(IDC_WORKER_COUNT)->text(), "3");
        EXPECT_TRUE(adv->Item(IDC_WORKER_COUNT)->isEnabled());
        EXPECT_EQ(det->Item<QLineEdit>(IDC_TM_COMMAND)->text(), "90");
        // Inheriting once more, and committing that.
        box->click();
        s.accept();
    }));
    // The commit stores the inherit flag and the name typed before the toggles. The node's own
    // worker count stays 3 underneath rather than being overwritten with the folder's 7, and the
    // folder is untouched.
    EXPECT_TRUE(node->inh_params());
    EXPECT_EQ(node->name(), KV_String("Mirror2"));
    auto* ftp = static_cast<KV_DsTreeNodeFtp*>(node);
    EXPECT_EQ(ftp->params_ftp().opts_ftp().ntavos(), 3u) << "the own values are kept";
    EXPECT_EQ(static_cast<KV_DsTreeNodeGrpFtp*>(folder)->opts_ftp().ntavos(), 7u);
}

TEST_F(EditProps, LocalSheetHasNoInheritBoxAndAFixedName)
{
    // The local computer node is looked up by type with false as the second argument, unlike the
    // group lookups, which pass true.
    KV_DsTreeNode* local = pool->tree().find(KV_DS_NODE_STD, false);
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(Edit(local, nullptr, [](CDsProp& s) {
        // The local computer's sheet has only two pages, against four for the FTP sheets above.
        EXPECT_EQ(s.GetPageCount(), 2);
        CDsPropPage* main = s.GetPage(0);
        EXPECT_FALSE(main->Item(IDC_NAME)->isEnabled())
            << "the tree calls the local computer read-only";
        // 21 is outside the accepted range of 1 to 20, so this OK is refused. The sheet stays
        // visible and the same lambda goes on editing it.
        Type(main, IDC_WORKER_COUNT, "21");
        s.accept(); // refused: threads 1 to 20
        EXPECT_TRUE(s.isVisible());
        Type(main, IDC_WORKER_COUNT, "6");
        main->Item<QCheckBox>(IDC_RECYCLE)->setChecked(false);
        CDsPropPage* layout = Page(s, 1);
        EXPECT_FALSE(layout->Item(IDC_INHERIT)->isVisible());
        EXPECT_TRUE(layout->Item(IDC_FIRST_TREE)->isEnabled() ||
                    layout->Item(IDC_FIRST_LIST)->isEnabled());
        // The second OK carries the corrected count and the recycle change through, so Edit
        // reports true.
        s.accept();
    }));
    // Exactly one error box, from the refused first OK.
    EXPECT_EQ(error_texts, QStringList{"Please enter an integer between 1 and 20."});
    // Looked up again through the tree, to read what the commit stored.
    auto* std_node = static_cast<KV_DsTreeNodeStd*>(pool->tree().find(KV_DS_NODE_STD, false));
    EXPECT_EQ(std_node->params_std().opts().ntavos(), 6u);
    EXPECT_FALSE(std_node->params_std().opts_std().recycle());
}

TEST_F(EditProps, NoNodeOpensNothingAndAGroupOpensItsSheet)
{
    // No node at all: EditProperties returns false and shows no sheet.
    EXPECT_FALSE(app->EditProperties(nullptr, nullptr, nullptr));
    EXPECT_EQ(sheets_shown, 0);
    // A protocol group has its own sheet; Cancel commits nothing.
    EXPECT_FALSE(Edit(FtpGroup(), nullptr, [](CDsProp& s) { s.reject(); }));
    EXPECT_EQ(sheets_shown, 1);
}

TEST_F(EditProps, TreePropertiesCommandsOpenTheSelectedNode)
{
    KV_DsTreeNode* node = AddFtp("Mirror");
    // A real main frame is created, shown and made active. The test waits for activation before
    // touching the tree view.
    auto frm = std::make_unique<CMainFrm>();
    ASSERT_TRUE(frm->CreateFrame());
    auto* view = frm->findChild<CDsView*>();
    ASSERT_NE(view, nullptr);
    frm->show();
    frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));
    // Walks every item of the tree view and selects the one whose node is the one just added.
    for (QTreeWidgetItemIterator it(view); *it != nullptr; ++it) {
        if (CDsView::NodeOf(*it) == node) {
            view->setCurrentItem(*it);
        }
    }
    // Both commands act on the selected node, so the selection must be in place before the loop.
    ASSERT_EQ(view->SelectedNode(), node);
    // The menu's command and the toolbar's.
    for (uint32_t id : {ID_TREE_PROPERTIES, ID_ITEM_PROPERTIES}) {
        SCOPED_TRACE(id);
        // Activation and view focus are set again on each pass, before the command's state is
        // queried.
        frm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));
        view->setFocus();
        // Update fills the CCmdUI for this command. With a node selected, the command must report
        // itself enabled.
        CCmdUI ui(id);
        frm->Commands()->Update(ui, true);
        EXPECT_TRUE(ui.enabled);
        QString caption;
        // Answers the sheet the command opens: it records the caption, changes the server and
        // presses OK.
        kvtest::DialogDriver<CDsProp> sheets([&](CDsProp& s) {
            caption = s.windowTitle();
            Type(s.GetPage(0), IDC_SERVER, "ftp3.example.com");
            s.accept();
        });
        // The caption is the node's name followed by " properties".
        EXPECT_TRUE(CCommandLayer::Execute(frm.get(), id));
        EXPECT_EQ(caption, "Mirror properties");
    }
    // The address typed by the sheet of the last pass is the one in the tree node.
    EXPECT_EQ(static_cast<KV_DsTreeNodeFtp*>(node)->params_ftp().dst_addr(),
              KV_String("ftp3.example.com"));
}

} // namespace

// Every sheet opened with the values a new user has, each of its pages
// looked at, then OK: nothing may be refused, as the user never typed
// anything.
TEST_F(EditProps, EveryPageTakesItsOwnDefaults)
{
    // Templates for the three protocols. FTP and SFTP get a user so their main pages, which need a
    // login unless anonymous, accept on OK.
    KV_DsTreeNodeFtp ftp;
    ftp.set_name("Ftp");
    ftp.params_ftp().set_dst_addr("ftp.example.com");
    // Who logs in is the user's to say, not a default.
    ftp.params_ftp().ldata().set_user("joe");
    KV_DsTreeNodeHttp http;
    http.set_name("Http");
    http.params_http().set_dst_addr("www.example.com");
    KV_DsTreeNodeSftp sftp;
    sftp.set_name("Sftp");
    sftp.params_sftp().set_dst_addr("ssh.example.com");
    sftp.params_sftp().ldata().set_user("joe");
    KV_DsTree& tree = pool->tree();
    struct Row
    {
        const char* what;
        KV_DsTreeNode* node;
    };
    // The rows start with the root group, the three protocol groups and the local computer.
    std::vector<Row> rows = {
        {"Options (the root group)", tree.find(KV_DS_NODE_GRP_DS, true)},
        {"FTP group", tree.find(KV_DS_NODE_FTP, true)},
        {"HTTP group", tree.find(KV_DS_NODE_HTTP, true)},
        {"SFTP group", tree.find(KV_DS_NODE_SFTP, true)},
        {"local computer", tree.find(KV_DS_NODE_STD, false)},
    };
    // Each template is created twice, once inheriting and once with its own options. The name is
    // built from "Inheriting " or "Own " plus the numeric node type, so no name repeats within the
    // tree.
    for (const bool inherit : {true, false}) {
        for (KV_DsTreeNode* tmpl :
             {static_cast<KV_DsTreeNode*>(&ftp), static_cast<KV_DsTreeNode*>(&http),
              static_cast<KV_DsTreeNode*>(&sftp)}) {
            tmpl->set_inh_params(inherit);
            tmpl->set_name(KV_String(
                (std::string(inherit ? "Inheriting " : "Own ") + std::to_string(tmpl->type()))
                    .c_str()));
            // The parent is the protocol group that find returns for the template's type.
            KV_DsTreeNode* made = tree.create(tree.find(tmpl->type(), true), tmpl, 0, true);
            ASSERT_NE(made, nullptr);
            rows.push_back({inherit ? "data source inheriting" : "data source of its own", made});
        }
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_NE(r.node, nullptr);
        SCOPED_TRACE(r.node->name().data());
        // Both counters are reset for each row, so a refusal or an open sheet is charged to the
        // sheet that caused it.
        error_texts.clear();
        sheets_left_open = 0;
        int pages = 0;
        EXPECT_TRUE(Edit(r.node, nullptr, [&pages](CDsProp& s) {
            pages = s.GetPageCount();
            // Showing every page makes each one load its values. OK then checks and saves all
            // pages, not only the first.
            for (int i = 0; i < pages; ++i) {
                Page(s, i);
            }
            s.accept();
        }));
        EXPECT_GT(pages, 0);
        EXPECT_EQ(sheets_left_open, 0);
        // Joined into one string so a failure prints every refused text.
        EXPECT_EQ(error_texts.join(QLatin1Char('|')).toStdString(), "");
    }
}
