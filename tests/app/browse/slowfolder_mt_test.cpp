// A folder on a slow server, opened as a person opens it: a click on the
// folder's row, already selected, then Enter. A click on a selected name
// starts a rename once the time of a double click has passed without a
// second click; Enter before that opens the folder instead, and no name box
// may come up over the old listing while the folder's listing is on its way.
// The commands a listing greys come back once it ends, with no key or click
// to wake them.
#include "browse_fixture.h"
#include "res/ids.h"

#include "../support/kv_dlgdriver.h"
#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenodeds.h"
#include "support/kv_ftpscript.h"
#include "views/filelistview.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

class SlowFolder_MT : public kvtest::BrowseFixture
{
protected:
    void SetUp() override
    {
        kvtest::BrowseFixture::SetUp();
        server = std::make_unique<kvtest::FtpScript>();
        server->set_listing("/", kvtest::FtpScript::unix_line("pub", 0, true) +
                                     kvtest::FtpScript::unix_line("readme.txt", 6));
        server->set_listing("/pub", kvtest::FtpScript::unix_line("inside.txt", 3));
        // The folder's listing takes longer than a double click; so does
        // every listing once `slow_lists` is set.
        server->set_hook([this](const std::string& cmd, kvtest::FtpScript::Session&) {
            const bool listing = cmd.rfind("LIST", 0) == 0 || cmd.rfind("MLSD", 0) == 0;
            if (cmd.find("pub") != std::string::npos || (listing && slow_lists)) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(QApplication::doubleClickInterval() * 3));
            }
            return false;
        });
        KV_DsTreeNodeFtp n;
        n.set_name("Slow");
        n.params_ftp().set_dst_addr(KV_String(server->dest().c_str()));
        n.params_ftp().set_anonymous(true);
        node = pool->tree().create(pool->tree().find(KV_DS_NODE_FTP, true), &n, 0, true);
        ASSERT_NE(node, nullptr);
    }
    void TearDown() override
    {
        kvtest::BrowseFixture::TearDown();
        server.reset();
    }

    static QModelIndex RowNamed(const QAbstractItemModel* model, const QString& name)
    {
        for (int i = 0; i < model->rowCount(); ++i) {
            if (model->index(i, 0).data().toString() == name) {
                return model->index(i, 0);
            }
        }
        return {};
    }

    static bool NameBoxShown(const QAbstractItemView* view)
    {
        for (const QLineEdit* box : view->findChildren<QLineEdit*>()) {
            if (box->isVisible()) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<kvtest::FtpScript> server;
    KV_DsTreeNode* node = nullptr;
    std::atomic<bool> slow_lists{false};
};

TEST_F(SlowFolder_MT, EnterRightAfterAClickOnTheSelectedFolderOpensItAndStartsNoRename)
{
    CBrowseSplt* wnd = Open(KV_FileManId(node->id(), 0), KV_FileManId(local, 0),
                            CBrowseSplt::kList | (CBrowseSplt::kList << 8));
    ASSERT_NE(wnd, nullptr);
    wnd->resize(900, 600);
    wnd->show();
    CBrowseFrm* pane = wnd->GetPane(CBrowseSplt::kLeft);
    auto* list = pane->findChild<CFileListView*>();
    ASSERT_NE(list, nullptr);
    QAbstractItemView* items = list->GetItemView();
    const QAbstractItemModel* model = items->model();
    ASSERT_TRUE(Until([&] { return RowNamed(model, "pub").isValid(); }));
    wnd->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(wnd));

    // The first click selects the row; the second, after the time of a
    // double click, is a click on a selected name.
    QTest::mouseClick(items->viewport(), Qt::LeftButton, {},
                      items->visualRect(RowNamed(model, "pub")).center());
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    ASSERT_TRUE(items->selectionModel()->isSelected(RowNamed(model, "pub")));
    QTest::mouseClick(items->viewport(), Qt::LeftButton, {},
                      items->visualRect(RowNamed(model, "pub")).center());
    QTest::keyClick(items, Qt::Key_Return);

    // While the folder is on its way, the name the click was on gets no
    // box: Enter took the click for the first half of opening it.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_FALSE(NameBoxShown(items)) << "rows " << model->rowCount();
    EXPECT_TRUE(Until([&] { return RowNamed(model, "inside.txt").isValid(); }))
        << "the pane shows " << kvtest::Text(pane->GetData()->GetPath());
    EXPECT_FALSE(NameBoxShown(items));

    // A rename asked for afterwards still opens the box.
    items->edit(RowNamed(model, "inside.txt"));
    EXPECT_TRUE(NameBoxShown(items));
}

TEST_F(SlowFolder_MT, RefreshComesBackWhenTheListingEndsWithNothingPressed)
{
    CBrowseSplt* wnd = Open(KV_FileManId(node->id(), 0), KV_FileManId(local, 0),
                            CBrowseSplt::kList | (CBrowseSplt::kList << 8));
    ASSERT_NE(wnd, nullptr);
    wnd->show();
    CBrowseFrm* pane = wnd->GetPane(CBrowseSplt::kLeft);
    auto* list = pane->findChild<CFileListView*>();
    ASSERT_NE(list, nullptr);
    QAbstractItemView* items = list->GetItemView();
    ASSERT_TRUE(Until([&] { return RowNamed(items->model(), "pub").isValid(); }));
    wnd->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(wnd));
    items->setFocus();
    QAction* refresh = wnd->Commands()->FindAction(ID_REFRESH);
    ASSERT_NE(refresh, nullptr);
    ASSERT_TRUE(kvtest::WaitFor([refresh] { return refresh->isEnabled(); }));

    // F5 lists the folder again, slowly; Refresh is greyed meanwhile.
    slow_lists = true;
    QTest::keyClick(items, Qt::Key_F5);
    ASSERT_TRUE(kvtest::WaitFor([refresh] { return !refresh->isEnabled(); }));
    ASSERT_TRUE(Until([&] { return pane->GetData()->CanRefresh(); }));
    EXPECT_TRUE(kvtest::WaitFor([refresh] { return refresh->isEnabled(); }))
        << "the toolbar's Refresh stays grey until the next key or click";
}

} // namespace
