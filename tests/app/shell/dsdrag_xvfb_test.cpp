// Dragging a data source in the tree: the engine may remove the dragged
// data source while the drag runs (a temporary one whose manager ended); a
// drop then moves nothing and reads nothing freed. A drag runs an event loop
// of its own only on a real platform, so the test runs itself on an Xvfb.
#include "core/settings.h"
#include "datasources/kv_dstreenodeds.h"
#include "foundation/kv_file.h"
#include "root/kv_filemanpool.h"
#include "shell/dsview.h"
#include "shell/kivrelapp.h"
#include "shell/mainfrm.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_testdir.h"
#include "support/kv_testtools.h"
#include "support/kv_xvfb.h"

#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

namespace {

const char kChildVar[] = "KV_DSDRAG_CHILD";

class DsDrag_MT : public kvtest::TempDirTest
{
protected:
    QTreeWidgetItem* ItemOf(CDsView* view, const KV_DsTreeNode* node)
    {
        for (QTreeWidgetItemIterator it(view); *it != nullptr; ++it) {
            if (CDsView::NodeOf(*it) == node) {
                return *it;
            }
        }
        return nullptr;
    }

    void OnScreen()
    {
        CSettingsEnv env;
        env.user_conf = QString::fromStdString(dir / "config/kivrel/kivrel.conf");
        env.tmp = QString::fromUtf8(dir.c_str());
        SetSettingsEnv(env);
        CKivrelApp* app = CKivrelApp::Instance();
        app->DeletePool();
        ASSERT_TRUE(app->CreatePool());
        KV_FileManPool* pool = app->GetPool();
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SETTINGS, dir.c_str()));
        ASSERT_TRUE(kvtest::write_file(dir / "kivrel.ds", ""));
        ASSERT_TRUE(pool->tree().load(pool->man_trans()));
        KV_DsTree& tree = pool->tree();
        KV_DsTreeNode* group = tree.find(KV_DS_NODE_FTP, true);
        ASSERT_NE(group, nullptr);
        KV_DsTreeNodeFtp n;
        n.set_name("going");
        n.params_ftp().set_dst_addr("ftp.example.com");
        KV_DsTreeNode* going = tree.create(group, &n, 0, true);
        ASSERT_NE(going, nullptr);

        auto* frm = new CMainFrm;
        ASSERT_TRUE(frm->CreateFrame());
        frm->resize(800, 600);
        frm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frm));
        auto* view = frm->findChild<CDsView*>();
        ASSERT_NE(view, nullptr);
        view->expandAll();
        QTreeWidgetItem* item = ItemOf(view, going);
        QTreeWidgetItem* target = ItemOf(view, group);
        ASSERT_NE(item, nullptr);
        ASSERT_NE(target, nullptr);
        view->scrollToItem(item);
        const QPoint from = view->visualItemRect(item).center();
        const QPoint onto = view->visualItemRect(target).center();

        // Inside the drag's loop: the data source goes, a drop arrives on
        // the group, then the user presses Escape.
        bool dropped = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QDrag* drag = view->findChild<QDrag*>();
            if (drag == nullptr || dropped) {
                return;
            }
            dropped = true;
            ASSERT_TRUE(tree.remove(going));
            EXPECT_EQ(ItemOf(view, going), nullptr);
            // Let go over the group: the drag's own drop reaches the view.
            QTest::mouseMove(view->viewport(), onto);
            QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, onto);
        });
        poll.start();
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 10 && !dropped; ++step) {
            QTest::mouseMove(view->viewport(), from + QPoint(0, 4 * step));
        }
        EXPECT_TRUE(kvtest::WaitFor([&] { return dropped; }, 10000)) << "no drag started";
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, from);
        poll.stop();
        // The group keeps its other children; nothing was moved.
        EXPECT_EQ(tree.find(KV_String("going")), nullptr);
        EXPECT_NE(tree.find(KV_DS_NODE_FTP, true), nullptr);
        delete frm;
        app->DeletePool();
    }
};

TEST_F(DsDrag_MT, ADataSourceThatGoesDuringItsDragIsNotReadAtTheDrop)
{
    if (qEnvironmentVariableIsSet(kChildVar)) {
        OnScreen();
        return;
    }
    if (kvtest::XServer::Program().isEmpty()) {
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    }
    kvtest::XServer server;
    const QString display = server.Start(QStringLiteral("1024x768x24"));
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    kvtest::RunOnDisplay(display, kChildVar, QStringLiteral("1"), "DsDrag_MT.*", 120000);
}

} // namespace
