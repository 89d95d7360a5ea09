/*
 * Tests the browse window's caption bar: its height, its first status text, and the folder popup
 * it builds from a volume list, whose item ids run from ID_FOLDER_FIRST to ID_FOLDER_LAST and map
 * back to folders.
 */
#include "browse/browserbar.h"
#include "res/ids.h"

#include "menus/newmenu.h"
#include "res/resources.h"

#include <QAction>
#include <gtest/gtest.h>

TEST(BrowserBar, FolderMenuHoldsTheIdsTheWindowHandles)
{
    CBrowserBar bar(nullptr);
    EXPECT_EQ(bar.sizeHint().height(), 26);
    EXPECT_EQ(bar.StatusText(), "Disconnected");

    std::vector<PaneBarVolume> volumes;
    for (int i = 0; i < 150; ++i) {
        volumes.push_back({QString("/mnt/v%1").arg(i), QString("v%1").arg(i)});
    }
    QMenu* menu = bar.BuildFolderMenu(volumes);
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    // The 150 volumes yield 101 items, one per folder id, so v0 through v100 appear and v101
    // onward are dropped.
    ASSERT_EQ(items.size(), 101);
    EXPECT_EQ(items.front()->objectName(), kvres::CommandName(ID_FOLDER_FIRST));
    EXPECT_EQ(items.back()->objectName(), kvres::CommandName(ID_FOLDER_LAST));
    EXPECT_EQ(bar.FolderOf(ID_FOLDER_LAST), "/mnt/v100");
    // An id past the range maps to no folder.
    EXPECT_EQ(bar.FolderOf(ID_FOLDER_LAST + 1), QString());
    // An owner-drawn popup in the program's menu look, as every menu is.
    CNewMenu* popup = CNewMenu::FromHandle(menu);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->ItemDataList().size(), 101);
    CNewMenu other;
    ASSERT_TRUE(other.LoadMenu(IDR_MAIN));
    // Compared against the main menu's style.
    EXPECT_EQ(menu->style(), other.GetSafeHmenu()->style());

    // A refill replaces the items and their folders.
    menu = bar.BuildFolderMenu({{"/", "root"}});
    EXPECT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(bar.FolderOf(ID_FOLDER_FIRST), "/");
    // The refill clears the old mapping, so the id that held v1 now maps to nothing.
    EXPECT_EQ(bar.FolderOf(ID_FOLDER_FIRST + 1), QString());
}
