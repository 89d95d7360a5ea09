// Frames, dialogs and toolbars of the menu library driven as a person does:
// keys on a shown window, popups opening, toolbar buttons.
#include "menus/commands.h"
#include "menus/kvtoolbar.h"
#include "menus/menufind.h"
#include "menus/newframe.h"
#include "menus/newmenuicons.h"
#include "res/ids.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// FindItemHolder writes the item's index within the menu that holds it into pos, which may be a
// submenu rather than `menu` itself. That index is read from the holder's own data list. Null
// comes back when no menu holds the id.
CNewMenuItemData* DataOf(CNewMenu& menu, quintptr id)
{
    int pos = -1;
    CNewMenu* holder = menu.FindItemHolder(id, pos);
    return holder != nullptr ? holder->ItemDataList()[pos] : nullptr;
}

// 4242 names no menu resource. Loading it fails and leaves no default menu, no menu bar and no
// title behind. The same frame can still load IDR_BROWSE afterwards, so a failed load blocks
// nothing.
TEST(NewFrame, LoadFrameFailsWithoutAMenu)
{
    CNewFrameWnd frame;
    EXPECT_FALSE(frame.LoadFrame(4242));
    EXPECT_EQ(frame.DefaultMenu().GetSafeHmenu(), nullptr);
    EXPECT_EQ(frame.FrameMenuBar(), nullptr);
    EXPECT_TRUE(frame.windowTitle().isEmpty());

    ASSERT_TRUE(frame.LoadFrame(IDR_BROWSE));
    EXPECT_EQ(frame.windowTitle(), "Kivrel browser");
    EXPECT_EQ(frame.HelpId(), 109u);
    ASSERT_NE(frame.FrameMenuBar(), nullptr);
    QStringList bar;
    for (const QAction* a : frame.FrameMenuBar()->actions()) {
        bar << a->text();
    }
    // The bar's titles are the browse menu's popups in resource order, so the "&Data Source"
    // replaced in the next test is the third.
    EXPECT_EQ(bar, (QStringList{"&File", "&Edit", "&Data Source", "&View", "&Help"}));
}

TEST(NewFrame, MenuBarShowsAPopupBorrowedFromAnotherMenu)
{
    CNewFrameWnd frame;
    ASSERT_TRUE(frame.LoadFrame(IDR_BROWSE));
    CNewMenu popups;
    ASSERT_TRUE(popups.LoadMenu(IDR_BROWSE_POPUPS));
    CNewMenu& bar = frame.DefaultMenu();

    // The browse window's swap of its "&Data Source" popup.
    uint32_t pos = 0;
    // pos receives the popup's position in the bar, so the borrowed popup is inserted where the
    // removed one stood.
    ASSERT_NE(FindMenuByText(&bar, QStringLiteral("&Data Source"), &pos, false), nullptr);
    ASSERT_TRUE(bar.RemoveItemById(pos, MF_BYPOSITION));
    CNewMenu* ftp = FindMenuByText(&popups, QStringLiteral("FTP"), nullptr, false);
    ASSERT_NE(ftp, nullptr);
    // The borrowed popup's QMenu handle serves as the item's id, and -1 is the icon index that the
    // toolbar test below reads as "no picture".
    ASSERT_TRUE(bar.InsertItemWithIcon(pos, QStringLiteral("&Data Source"),
                                       MF_POPUP | MF_OWNERDRAW | MF_BYPOSITION,
                                       MenuHandleId(ftp->GetSafeHmenu()), -1));
    // After the redraw, the bar's third action carries the FTP popup's own QMenu, not a copy of
    // it.
    frame.DrawMenuBar();
    const QList<QAction*> shown = frame.FrameMenuBar()->actions();
    ASSERT_EQ(shown.size(), 5);
    EXPECT_EQ(shown[2]->menu(), ftp->GetSafeHmenu());
    EXPECT_EQ(shown[2]->text(), "&Data Source");
    // Looking up ID_MODE_AUTO from the bar reaches the menu found inside `popups` by its
    // "&Transfer mode" title. So the bar searches the borrowed popup in place.
    EXPECT_EQ(FindMenuById(&bar, ID_MODE_AUTO),
              FindMenuByText(&popups, QStringLiteral("&Transfer mode"), nullptr, true));
    QString text;
    ASSERT_TRUE(bar.GetItemText(2, text, MF_BYPOSITION));
    EXPECT_EQ(text, "&Data Source");

    // The bar follows on its own once the event loop runs.
    ASSERT_TRUE(bar.DeleteItemById(3, MF_BYPOSITION)); // "&View"
    QTest::qWait(1);
    EXPECT_EQ(frame.FrameMenuBar()->actions().size(), 4);
}

// A frame of table 109 with a list view inside (the "view").
struct Browser
{
    // The frame is shown and active and the list holds the focus, so keys and command routing
    // start at the view, below the frame.
    Browser()
    {
        EXPECT_TRUE(frame.LoadFrame(IDR_BROWSE));
        view = new QListWidget(&frame);
        frame.setCentralWidget(view);
        frame.show();
        frame.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&frame));
        view->setFocus();
    }
    CNewFrameWnd frame;
    QListWidget* view = nullptr;
};

// Handlers sit on the frame while the keys go to the view inside it, so each key must travel from
// the view up to the window's commands.
TEST(NewFrame, AcceleratorsOfTable109ReachTheirCommands)
{
    Browser b;
    QList<uint32_t> ran;
    for (uint32_t id : {ID_EDIT_COPY, ID_EDIT_PASTE, ID_EDIT_EXT_PASTE, ID_NEW_DIR, ID_REFRESH,
                        ID_EDIT_UNDO, ID_NEXT_PANE}) {
        CCommandLayer::On(&b.frame, id, [&ran](uint32_t cmd) { ran.append(cmd); });
    }
    // The idle update enables the actions whose commands now have handlers. Without it the keys
    // below would find them disabled, as F3 stays at the end.
    QTest::qWait(1); // the idle update
    struct Case
    {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        uint32_t id;
    };
    // Ctrl+C and Ctrl+Insert both lead to copy, which is why the copy action must end up with two
    // shortcuts.
    const Case cases[] = {
        {Qt::Key_C, Qt::ControlModifier, ID_EDIT_COPY},
        {Qt::Key_Insert, Qt::ControlModifier, ID_EDIT_COPY},
        {Qt::Key_Insert, Qt::ShiftModifier, ID_EDIT_PASTE},
        {Qt::Key_V, Qt::ControlModifier | Qt::AltModifier, ID_EDIT_EXT_PASTE},
        {Qt::Key_N, Qt::AltModifier, ID_NEW_DIR},
        {Qt::Key_F5, Qt::NoModifier, ID_REFRESH},
        {Qt::Key_Backspace, Qt::AltModifier, ID_EDIT_UNDO},
        {Qt::Key_Tab, Qt::NoModifier, ID_NEXT_PANE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ran.clear();
        QTest::keyClick(b.view, c.key, c.mods);
        // Exactly one run of exactly that command per key: a second handler or a repeated run
        // would show up as a longer list.
        EXPECT_EQ(ran, QList<uint32_t>{c.id});
    }
    // Every accelerator became a shortcut of the command's named action.
    QAction* copy = b.frame.findChild<QAction*>("edit_copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->shortcuts().size(), 2);
    // A command without handler is disabled and runs nothing.
    ran.clear();
    // F3 has no handler registered in this test, so its command stays disabled and nothing is
    // appended.
    QTest::keyClick(b.view, Qt::Key_F3);
    EXPECT_TRUE(ran.isEmpty());
}

TEST(NewFrame, CommandsRouteFromViewToWindowToApplication)
{
    Browser b;
    QStringList log;
    CCommandLayer::On(&b.frame, ID_REFRESH, [&log](uint32_t) { log << "window"; });
    CCommandLayer::On(b.view, ID_REFRESH, [&log](uint32_t) { log << "view"; });
    // The application's handlers outlive the test: no captures.
    static int appRuns = 0;
    CCommandLayer::On(qApp, ID_HELP_CONTENTS, [](uint32_t) { ++appRuns; });
    QAction* refresh = b.frame.findChild<QAction*>("refresh");
    ASSERT_NE(refresh, nullptr);

    QTest::qWait(1); // the idle update
    // The view and the window both handle refresh; only the view's runs, so routing stops at the
    // first handler found from the focus upward.
    refresh->trigger();
    EXPECT_EQ(log, QStringList{"view"});
    // The focus leaves the view: the window's handler answers.
    auto* edit = new QLineEdit(&b.frame);
    b.frame.setMenuWidget(nullptr);
    b.frame.addToolBar(QStringLiteral("t"))->addWidget(edit);
    edit->setFocus();
    QCoreApplication::processEvents();
    log.clear();
    refresh->trigger();
    EXPECT_EQ(log, QStringList{"window"});
    // Help contents is the application's.
    log.clear();
    const int runsBefore = appRuns;
    // Neither the view nor the window handles help contents, so Execute goes on to qApp and
    // reports that a handler ran.
    EXPECT_TRUE(CCommandLayer::Execute(&b.frame, ID_HELP_CONTENTS));
    EXPECT_EQ(appRuns, runsBefore + 1);
    EXPECT_TRUE(log.isEmpty());

    // An enabler that disables the command stops it, from a menu too.
    CCommandLayer::OnUpdate(&b.frame, ID_REFRESH, [](CCmdUI& ui) { ui.Enable(false); });
    log.clear();
    CNewMenu* file = b.frame.DefaultMenu().GetSubMenu(0);
    QAction* item = file->GetSafeHmenu()->findChild<QAction*>("refresh");
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_TRUE(log.isEmpty());
    CCommandLayer::Of(&b.frame)->UpdateActions();
    EXPECT_FALSE(refresh->isEnabled());
}

TEST(NewDialog, PopupItemsFollowTheDialogsEnablers)
{
    CNewDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLineEdit(&dialog));
    ASSERT_TRUE(dialog.LoadFrameMenu(111));
    bool onTop = true;
    CCommandLayer::On(&dialog, ID_QUICK_CONNECT, [](uint32_t) {});
    CCommandLayer::On(
        &dialog, ID_ALWAYS_ON_TOP, [&onTop](uint32_t) { onTop = !onTop; },
        [&onTop](CCmdUI& ui) { ui.SetCheck(onTop ? 1 : 0); });
    CCommandLayer::OnUpdate(&dialog, ID_EDIT_COPY, [](CCmdUI& ui) { ui.Enable(false); });
    CCommandLayer::OnUpdate(&dialog, ID_VIEW_DATA_SOURCES, [](CCmdUI& ui) {
        ui.Enable(true);
        ui.SetText(QStringLiteral("&Data sources (shown)"));
    });
    dialog.show();

    CNewMenu& menu = dialog.DefaultMenu();
    CNewMenu* file = FindMenuByText(&menu, QStringLiteral("&File"), nullptr, false);
    CNewMenu* edit = FindMenuByText(&menu, QStringLiteral("&Edit"), nullptr, false);
    CNewMenu* view = FindMenuByText(&menu, QStringLiteral("&View"), nullptr, false);
    ASSERT_TRUE(file && edit && view);
    // Opening each popup converts its items and runs the enablers; hiding it again leaves no popup
    // open for the next one.
    for (CNewMenu* popup : {file, edit, view}) {
        popup->GetSafeHmenu()->popup(dialog.mapToGlobal(QPoint(0, 0)));
        popup->GetSafeHmenu()->hide();
    }
    auto item = [](CNewMenu* m, const char* name) {
        return m->GetSafeHmenu()->findChild<QAction*>(name);
    };
    EXPECT_TRUE(item(file, "quick_connect")->isEnabled());
    // The only commands given handlers are quick connect and always-on-top, so close_all_browsers
    // stays disabled.
    EXPECT_FALSE(item(file, "close_all_browsers")->isEnabled()); // no handler
    EXPECT_FALSE(item(edit, "edit_copy")->isEnabled());
    EXPECT_TRUE(item(view, "always_on_top")->isChecked());
    EXPECT_EQ(item(view, "view_data_sources")->text(), "&Data sources (shown)");

    // Running the command from its item, then opening again, follows it.
    item(view, "always_on_top")->trigger();
    EXPECT_FALSE(onTop);
    view->GetSafeHmenu()->popup(dialog.mapToGlobal(QPoint(0, 0)));
    view->GetSafeHmenu()->hide();
    EXPECT_FALSE(item(view, "always_on_top")->isChecked());
    // The text the enabler set is the item's text after the next conversion.
    view->GetSafeHmenu()->popup(dialog.mapToGlobal(QPoint(0, 0)));
    view->GetSafeHmenu()->hide();
    QString text;
    ASSERT_TRUE(menu.GetItemText(ID_VIEW_DATA_SOURCES, text, MF_BYCOMMAND));
    EXPECT_EQ(text, "&Data sources (shown)");
}

TEST(KVToolBar, ButtonsRunCommandsAndLendTheirPicturesOnce)
{
    CNewFrameWnd frame;
    ASSERT_TRUE(frame.LoadFrame(IDR_BROWSE));
    auto* bar = new CKVToolBar(&frame);
    frame.addToolBar(bar);
    ASSERT_TRUE(bar->LoadToolBar(IDR_BROWSE));
    ASSERT_TRUE(bar->SetBitmaps(IDB_BROWSE_TOOLBAR, IDB_BROWSE_TOOLBAR_OFF));
    // The 0 among the button ids is the separator.
    EXPECT_EQ(bar->ButtonIds().mid(0, 5),
              (QList<uint32_t>{ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, 0, ID_FILE_DELETE}));
    EXPECT_FALSE(frame.findChild<QAction*>("edit_cut")->icon().isNull());

    int refreshed = 0;
    CCommandLayer::On(&frame, ID_REFRESH, [&refreshed](uint32_t) { ++refreshed; });
    frame.findChild<QAction*>("refresh")->trigger();
    EXPECT_EQ(refreshed, 1);

    bar->AddMenuImages(&frame.DefaultMenu());
    // Separators take no place among the pictures: the ninth button
    // (parent directory) is the sixth picture.
    EXPECT_EQ(DataOf(frame.DefaultMenu(), ID_EDIT_COPY)->icon_index, 3);
    EXPECT_EQ(DataOf(frame.DefaultMenu(), ID_PARENT_DIR)->icon_index, 15);
    EXPECT_EQ(DataOf(frame.DefaultMenu(), ID_APP_ABOUT)->icon_index, 33);
    // Help contents has no toolbar button, so its menu item gets no picture.
    EXPECT_EQ(DataOf(frame.DefaultMenu(), ID_HELP_CONTENTS)->icon_index, -1);

    // A button added later is not in the description made by the first call.
    bar->addAction(CCommandLayer::Of(&frame)->Action(ID_HELP_CONTENTS));
    CNewMenu other;
    ASSERT_TRUE(other.LoadMenu(IDR_BROWSE));
    bar->AddMenuImages(&other);
    EXPECT_EQ(DataOf(other, ID_EDIT_COPY)->icon_index, 3);
    EXPECT_EQ(DataOf(other, ID_HELP_CONTENTS)->icon_index, -1);
    // Both menus share one icon object.
    EXPECT_EQ(DataOf(other, ID_EDIT_COPY)->icons, DataOf(frame.DefaultMenu(), ID_EDIT_COPY)->icons);
}

} // namespace

namespace {

TEST(NewMenu, IconRefreshFollowsThePaletteAtMostEveryTwoSeconds)
{
    CNewMenu menu;
    ASSERT_TRUE(menu.LoadMenu(IDR_BROWSE));
    const uint16_t toolbar[] = {IDB_MENU_IMAGES, 16, 16, ID_APP_EXIT, ID_HELP_CONTENTS, 0};
    ASSERT_TRUE(menu.AddToolBarIcons(toolbar));
    CNewMenuItemData* contents = DataOf(menu, ID_HELP_CONTENTS);
    ASSERT_NE(contents, nullptr);
    ASSERT_EQ(contents->icon_index, 3);
    CNewMenuIcons* icons = contents->icons;
    // The pixel is read through the shared icons object, so it shows whatever images the last
    // effective RefreshIcons made.
    auto disabledPixel = [icons] { return icons->Image(5).pixel(6, 6); };

    // This refresh starts the two-second window that the next call falls inside.
    CNewMenu::RefreshIcons();
    const QRgb before = disabledPixel();
    const QPalette saved = QApplication::palette();
    QPalette red = saved;
    red.setColor(QPalette::Window, QColor(255, 0, 0));
    QApplication::setPalette(red);
    CNewMenu::RefreshIcons(); // within two seconds of the last: nothing
    EXPECT_EQ(disabledPixel(), before);

    // 2100 ms is just past two seconds, so this refresh rebuilds the images with the red window
    // colour.
    QTest::qWait(2100);
    CNewMenu::RefreshIcons();
    const QRgb after = disabledPixel();
    // The palette is restored before the checks, so a failing check does not leave red as the
    // window colour for later tests.
    QApplication::setPalette(saved);
    // The red window colour pulls the disabled picture's pixel toward red and away from blue.
    EXPECT_GT(qRed(after), qRed(before));
    EXPECT_LT(qBlue(after), qBlue(before));
}

} // namespace
