// The resource tables hang together: every picture a toolbar or window asks
// for exists with the size its users cut it into, every command has a name.
#include "res/ids.h"
#include "res/resources.h"

#include <QSet>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Counts only the nonzero ids of the bar, since zero entries take no picture in the strip; items
// {5, 0, 7} give 2.
int Buttons(const kvres::ToolBar& bar)
{
    int n = 0;
    for (uint16_t id : bar.items) {
        n += id != 0 ? 1 : 0;
    }
    return n;
}

// A bar whose buttons are 16 wide with 10 nonzero items needs strips exactly 160 pixels wide and
// as high as the bar.
TEST(Resources, ToolBarStripsHoldOnePicturePerButton)
{
    struct Case
    {
        uint32_t toolbar;
        uint32_t normal;
        uint32_t disabled;
    };
    // The strip of the toolbar's own id, and the normal and disabled strips
    // its window sets (0: none).
    const Case cases[] = {
        {IDR_BROWSE, IDB_BROWSE_TOOLBAR, IDB_BROWSE_TOOLBAR_OFF},
        {IDR_MAIN, IDB_MAIN_TOOLBAR, IDB_MAIN_TOOLBAR_OFF},
        {IDR_MENU_IMAGES, IDB_MENU_IMAGES, IDB_MENU_IMAGES_OFF},
        {IDR_TIPS, 0, 0},
    };
    for (const Case& c : cases) {
        // Puts the toolbar id into every failure message of this pass, so a failure names its bar.
        SCOPED_TRACE(c.toolbar);
        const kvres::ToolBar* bar = kvres::FindToolBar(c.toolbar);
        // ASSERT ends the test here on null, because the bar is dereferenced right below.
        ASSERT_NE(bar, nullptr);
        // The toolbar's own id also names a bitmap, so its strip is checked with the same size
        // rules as the window's two strips.
        for (uint32_t bitmap : {c.toolbar, c.normal, c.disabled}) {
            if (bitmap == 0) {
                continue;
            }
            const QImage strip = kvres::LoadBitmap(bitmap);
            ASSERT_FALSE(strip.isNull()) << bitmap;
            EXPECT_EQ(strip.height(), bar->height) << bitmap;
            EXPECT_EQ(strip.width(), bar->width * Buttons(*bar)) << bitmap;
            // Transparent colour of the strips in the top-left corner.
            EXPECT_EQ(strip.pixel(0, 0) & 0xFFFFFFu, 0xD3D3CEu) << bitmap;
        }
        // CommandName falls back to "cmd_" plus the decimal id for an unknown command (see the end
        // of StringsOfTheShell), so that prefix means the command has no name.
        for (uint16_t id : bar->items) {
            if (id != 0) {
                EXPECT_FALSE(kvres::CommandName(id).startsWith("cmd_")) << id;
            }
        }
    }
    // IDR_BROWSE_POPUPS has a menu (walked below) but no toolbar, so the lookup must give null.
    EXPECT_EQ(kvres::FindToolBar(IDR_BROWSE_POPUPS), nullptr);
}

TEST(Resources, PicturesAndIconsOfTheWindowsExist)
{
    struct Case
    {
        uint32_t id;
        int width;
        int height;
    };
    const Case bitmaps[] = {
        {IDB_DS_FINE, 16, 16},
        {IDB_DS_BUSY, 16, 16},
        {IDB_DS_ERROR, 16, 16},
        {IDB_WORKER_RUNNING, 10, 10},
        {IDB_WORKER_IDLE, 10, 10},
        {IDB_DS_FTP, 16, 16},
        {IDB_DS_HTTP, 16, 16},
        {IDB_DS_LIVE, 16, 16},
        {IDB_DS_SFTP, 16, 16},
        {IDB_REQ_COPY, 16, 12},
        {IDB_REQ_OTHER, 16, 12},
        {IDB_OVERLAY_ERRORS, 16, 12},
        {IDB_REQ_RENAME, 16, 12},
        {IDB_OVERLAY_DONE, 16, 12},
        {IDB_OVERLAY_DONE_FLAGGED, 16, 12},
        {IDB_REQ_OPEN, 16, 12},
        {IDB_REQ_PRINT, 16, 12},
        {IDB_REQ_DELETE, 16, 12},
    };
    for (const Case& c : bitmaps) {
        SCOPED_TRACE(c.id);
        const QImage bmp = kvres::LoadBitmap(c.id);
        ASSERT_FALSE(bmp.isNull());
        EXPECT_EQ(bmp.size(), QSize(c.width, c.height));
    }
    // The splash ids are taken as one unbroken range, first and last included; every id between
    // them must load.
    for (uint32_t id = IDB_SPLASH_FIRST; id <= IDB_SPLASH_LAST; ++id) {
        EXPECT_FALSE(kvres::LoadBitmap(id).isNull()) << id;
    }
    // IDR_MAIN names an icon as well as a toolbar and menu.
    for (uint32_t id :
         {IDI_PROGRAM, IDI_INFO, IDI_QUESTION, IDI_FOLDER, IDI_SETTINGS, IDI_PROPERTIES,
          IDI_QUICK_CONNECT, IDI_LIST, IDI_HELP, IDI_GO, IDI_DONE, IDI_ERROR, IDR_MAIN}) {
        EXPECT_FALSE(kvres::LoadIcon(id).isNull()) << id;
    }
    // An id with no resource gives a null image from both loaders.
    EXPECT_TRUE(kvres::LoadBitmap(4242).isNull());
    EXPECT_TRUE(kvres::LoadIcon(4242).isNull());
}

TEST(Resources, MenusNameEveryCommandAndAcceleratorsPointIntoThem)
{
    // Gathers every command id reachable through the four menus, for the accelerator check below.
    QSet<uint32_t> inMenus;
    // Held in a std::function so the lambda can call itself for nested popups; a plain lambda
    // cannot name itself.
    std::function<void(const kvres::MenuItem&)> walk = [&](const kvres::MenuItem& item) {
        for (const kvres::MenuItem& child : item.items) {
            // A popup must have a caption and is walked in turn; items with id 0 carry no command
            // and are skipped.
            if (child.popup) {
                EXPECT_FALSE(child.text.isEmpty());
                walk(child);
            } else if (child.id != 0) {
                EXPECT_FALSE(kvres::CommandName(child.id).startsWith("cmd_")) << child.id;
                inMenus.insert(child.id);
            }
        }
    };
    for (uint32_t id : {IDR_BROWSE, IDR_BROWSE_POPUPS, IDR_MAIN, IDR_TRAY}) {
        const kvres::MenuItem* menu = kvres::FindMenu(id);
        ASSERT_NE(menu, nullptr) << id;
        walk(*menu);
    }
    const std::vector<kvres::Accelerator>* keys = kvres::FindAccelerators(IDR_BROWSE);
    ASSERT_NE(keys, nullptr);
    // The browse table must hold exactly 22 accelerators.
    EXPECT_EQ(keys->size(), 22u);
    for (const kvres::Accelerator& a : *keys) {
        // Only new and save of the shell's standard commands have no item.
        if (a.command != ID_FILE_NEW && a.command != ID_FILE_SAVE) {
            EXPECT_TRUE(inMenus.contains(a.command)) << a.command;
        }
    }
}

TEST(Resources, StringsOfTheShell)
{
    EXPECT_EQ(kvres::LoadString(IDS_IDLE_MESSAGE), "Ready");
    EXPECT_EQ(kvres::LoadString(IDS_QUIT_QUESTION),
              "Are you sure you want to quit the application?");
    // Relies on the ids from IDS_OPTIONS_HINT to IDS_QUIT_QUESTION being contiguous; each one in
    // between needs text.
    for (uint32_t id = IDS_OPTIONS_HINT; id <= IDS_QUIT_QUESTION; ++id) {
        EXPECT_FALSE(kvres::LoadString(id).isEmpty()) << id;
    }
    EXPECT_TRUE(kvres::LoadString(IDS_UNRELIABLE_SIZES_HINT)
                    .contains("no guarantee that the destination file matches"));
    // Only the lengths of the two indicator texts are pinned.
    EXPECT_EQ(kvres::LoadString(ID_INDICATOR_COUNT).size(), 22);
    EXPECT_EQ(kvres::LoadString(ID_INDICATOR_SIZE).size(), 23);
    // The command's string is a long prompt and a short name joined by a newline.
    EXPECT_EQ(kvres::LoadString(ID_EDIT_COPY),
              "Copy the selection and put it on the Clipboard\nCopy");
    // An unknown id gives an empty string, while CommandName gives "cmd_4242" for it.
    EXPECT_TRUE(kvres::LoadString(4242).isEmpty());
    EXPECT_EQ(kvres::CommandName(ID_EDIT_COPY), "edit_copy");
    EXPECT_EQ(kvres::CommandName(4242), "cmd_4242");
}

} // namespace
