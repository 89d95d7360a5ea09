// The control window's "&Quick connect" command opens the quick-connect
// dialog over the window.
#include "res/ids.h"
#include "setup/dlgquickconn.h"

#include "core/settings.h"
#include "foundation/kv_file.h"
#include "menus/commands.h"
#include "res/resources.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "shell/mainfrm.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_settingsdir.h"
#include "support/kv_testdir.h"

#include <QAction>
#include <gtest/gtest.h>

namespace {

// Gives each test a fresh file-manager pool whose settings path and settings store both point at
// the temporary folder. An empty kivrel.ds is loaded into the data-source tree so the main frame
// has a tree to build from.
class MainFrmQuickConn : public kvtest::TempDirTest
{
protected:
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        kvtest::UseSettingsIn(dir);
        app = CKivrelApp::Instance();
        // Deleting first means CreatePool never meets a pool left behind by an earlier test in the
        // same process.
        app->DeletePool();
        ASSERT_TRUE(app->CreatePool());
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SETTINGS, dir.c_str()));
        ASSERT_TRUE(kvtest::write_file(dir / "kivrel.ds", ""));
        ASSERT_TRUE(app->GetPool()->tree().load(app->GetPool()->man_trans()));
    }
    void TearDown() override { app->DeletePool(); }

    CKivrelApp* app = nullptr;
};

TEST_F(MainFrmQuickConn, CommandOpensTheDialog)
{
    auto* frm = new CMainFrm;
    ASSERT_TRUE(frm->CreateFrame());
    QWidget* owner = nullptr;
    // The callback stands in for the user: it records the dialog's parent and rejects the dialog
    // so the command returns. The driver counts each call in handled.
    kvtest::DialogDriver<CDlgQuickConn> driver([&owner](CDlgQuickConn& dlg) {
        owner = dlg.parentWidget();
        dlg.reject();
    });
    QAction* action = CCommandLayer::Of(frm)->Action(ID_QUICK_CONNECT);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->objectName(), kvres::CommandName(ID_QUICK_CONNECT));
    action->trigger();
    EXPECT_EQ(driver.handled, 1);
    // Being parented to the frame is what "opened over the window" means here.
    EXPECT_EQ(owner, frm);
    delete frm;
}

} // namespace
