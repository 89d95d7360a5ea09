// The menu look the program starts with: started as main starts it, the
// menus draw in the XP look with coloured pictures, and every item whose
// command has a toolbar picture (the frame's own toolbar or the hidden
// command-icon toolbar) shows it, in the control window, its tray menu and a
// browse window. Start-up starts the engine library once per process, so the
// start runs in a process of its own.
#include "browse/browsesplt.h"
#include "menus/newmenu.h"
#include "res/ids.h"
#include "res/resources.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "shell/mainfrm.h"
#include "startup/starthooks.h"
#include "support/kv_childenv.h"
#include "support/kv_testdir.h"

#include <QApplication>
#include <QProcess>
#include <QSet>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

const char kChildVar[] = "KV_MENU_LOOK_CHILD";

QSet<uint32_t> ToolBarIds(std::initializer_list<uint32_t> bars)
{
    QSet<uint32_t> ids;
    for (uint32_t bar : bars) {
        const kvres::ToolBar* t = kvres::FindToolBar(bar);
        EXPECT_NE(t, nullptr) << bar;
        for (uint16_t id : t != nullptr ? t->items : std::vector<uint16_t>{}) {
            if (id != 0) {
                ids << id;
            }
        }
    }
    return ids;
}

// Every item of `menu` and its submenus whose command is in `ids`; those
// without a picture are listed in `missing`.
int CheckPictures(CNewMenu* menu, const QSet<uint32_t>& ids, QStringList& missing)
{
    int seen = 0;
    for (int pos = 0; pos < menu->GetMenuItemCount(); ++pos) {
        if (CNewMenu* sub = menu->GetSubMenu(pos)) {
            seen += CheckPictures(sub, ids, missing);
            continue;
        }
        const uint32_t id = menu->GetMenuItemID(pos);
        if (!ids.contains(id)) {
            continue;
        }
        ++seen;
        QAction* action = menu->ItemAction(pos);
        const CNewMenuItemData* data = nullptr;
        for (const CNewMenuItemData* d : menu->ItemDataList()) {
            data = d->id == id ? d : data;
        }
        if (data == nullptr || data->icons == nullptr || data->icon_index < 0 ||
            action == nullptr || action->icon().isNull()) {
            missing << QStringLiteral("%1 %2").arg(id).arg(action ? action->text() : QString());
        }
    }
    return seen;
}

void StartInThisProcess()
{
    StartHooks().error = [](const QString& text) {
        std::printf("start error: %s\n", text.toUtf8().constData());
    };
    StartHooks().last_picture_ms = 0;
    CKivrelApp& app = *CKivrelApp::Instance();
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(CNewMenu::GetDrawStyle(), 3);
    EXPECT_EQ(CNewMenu::GetSelectionMode(), 0);
    EXPECT_NE(app.GetCmdIconBar(), nullptr);

    CMainFrm* frm = app.GetMainFrm();
    ASSERT_NE(frm, nullptr);
    QStringList missing;
    const QSet<uint32_t> main_ids = ToolBarIds({IDR_MAIN, IDR_MENU_IMAGES});
    EXPECT_GE(CheckPictures(&frm->DefaultMenu(), main_ids, missing), 10);
    ASSERT_NE(frm->TrayMenu(), nullptr);
    EXPECT_GE(CheckPictures(frm->TrayMenu(), main_ids, missing), 2); // About, Exit
    EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();

    missing.clear();
    auto* wnd = new CBrowseSplt(app.GetPool()->tree().find(KV_DS_NODE_STD, false)->id(),
                                KV_FileManId(), 0x0003);
    ASSERT_TRUE(wnd->CreateFrame());
    const QSet<uint32_t> browse_ids = ToolBarIds({IDR_BROWSE, IDR_MENU_IMAGES});
    EXPECT_GE(CheckPictures(&wnd->DefaultMenu(), browse_ids, missing), 10);
    EXPECT_GE(CheckPictures(&wnd->PopupCollection(), browse_ids, missing), 10);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
    delete wnd;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.ExitInstance();
}

TEST(MenuLook_MT, TheProgramStartsInItsLookWithEveryToolbarPictureInItsMenus)
{
    if (qEnvironmentVariableIsSet(kChildVar)) {
        StartInThisProcess();
        return;
    }
    kvtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "prog");
    ASSERT_TRUE(kvtest::WriteInstalledConf(dir));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVar, "1");
    env.insert("GTEST_FILTER", "MenuLook_MT.*");
    kvtest::SetPrivateDirs(env, dir);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // A command line that runs nothing: no setups, no tips.
    child.start(QStringLiteral("/proc/self/exe"), {"WEXPL_DROP", "/tmp", "XX", "YY"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    EXPECT_FALSE(output.contains("start error")) << output.constData();
}

} // namespace
