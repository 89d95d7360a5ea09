/*
 * Provides the program's built-in resources as code: menus, accelerator tables, toolbars, strings
 * and command names, plus bitmaps and icons read from a compiled-in Qt resource file. The private
 * helpers C, S and P assemble menu items, and the Build functions assemble whole tables keyed by
 * resource id. Each public Find function builds its table once, into a function-local static, on
 * the first call. It then hands out pointers into that table, or null for an id the table lacks.
 * Strings and command names are hashes filled by lambdas on first use, and images are found by id
 * under a fixed path pattern after the resource file is registered.
 */
#include "res/resources.h"

#include "res/ids.h"

#include <QFile>
#include <QHash>
#include <map>

// The images live in a resource file of this static library; the linker
// keeps its registration only when something names it.
static void InitArtResources()
{
    // A function-local static runs its initializer once, so the resource registration happens on
    // the first call only, and C++ makes that first run thread-safe.
    static const bool done = [] {
        // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this helper lives
        // outside kvres.
        Q_INIT_RESOURCE(art);
        return true;
    }();
    (void)done;
}

namespace kvres {
namespace {

// A command item: the text carries the & mnemonic and, after a tab, the shortcut shown in the
// menu; the id is the command, the popup flag is off and there are no children.
MenuItem C(const char* text, uint32_t id)
{
    return MenuItem{QString::fromUtf8(text), id, false, {}};
}

// A default MenuItem, placed in the lists wherever a separator belongs.
MenuItem S()
{
    return MenuItem{};
}

// A popup carries id 0 and the popup flag, with its children moved in. The top-level entries of
// BuildMenus are popups with empty text, whose children are the entries of a menu bar or of a
// popup collection.
MenuItem P(const char* text, std::vector<MenuItem> items)
{
    return MenuItem{QString::fromUtf8(text), 0, true, std::move(items)};
}

// The browse window's and the control window's menu bars both end with this popup, so their Help
// menus are the same.
MenuItem HelpPopup()
{
    return P("&Help",
             {C("&Contents\tF1", ID_HELP_CONTENTS), C("&Index", ID_HELP_INDEX),
              C("&Search", ID_HELP_SEARCH), S(),
              P("Wi&zards", {C("&Connect to a server", ID_WIZARD_CONNECT),
                             C("&Network setup", ID_WIZARD_NETWORK)}),
              S(), C("Kivrel &Website", ID_WEBSITE), C("Submit a &bug", ID_SUBMIT_BUG),
              C("&Online support", ID_ONLINE_SUPPORT), S(), C("&About Kivrel", ID_APP_ABOUT)});
}

// Each map value is a nameless popup standing for one menu resource, found by its IDR_ id. The
// shortcut after a tab is only text in the item; the browse window's key bindings themselves are
// listed in BuildAccelerators. Several commands appear in more than one menu under the same id,
// such as ID_DS_OPTIONS in the browse bar and in each protocol popup. A handler therefore serves
// all of them.
std::map<uint32_t, MenuItem> BuildMenus()
{
    std::map<uint32_t, MenuItem> m;
    // Browse window menu bar. The "&Data Source" popup is replaced at run
    // time by the popup of the focused pane's protocol (IDR_BROWSE_POPUPS); the one
    // here is what a local pane shows.
    m[IDR_BROWSE] = P(
        "",
        {P("&File",
           {C("&Open\tEnter", ID_FILE_OPEN), C("&View\tF3", ID_FILE_VIEW),
            C("&Edit\tF4", ID_FILE_EDIT), C("&Print", ID_FILE_PRINT), S(),
            C("&Delete\tDel", ID_FILE_DELETE), C("E&xt. Delete\tAlt+Del", ID_FILE_EXT_DELETE),
            C("&New directory\tAlt+N", ID_NEW_DIR), C("&Rename", ID_FILE_RENAME), S(),
            C("Re&fresh\tF5", ID_REFRESH), C("P&arent directory", ID_PARENT_DIR),
            C("C&hange directory", ID_CHANGE_DIR), C("Proper&ties", ID_FILE_PROPERTIES), S(),
            C("&Close\tAlt+F4", ID_FILE_CLOSE)}),
         P("&Edit", {C("&Undo\tCtrl+Z", ID_EDIT_UNDO), S(), C("Cu&t\tCtrl+X", ID_EDIT_CUT),
                     C("&Copy\tCtrl+C", ID_EDIT_COPY), C("&Paste\tCtrl+V", ID_EDIT_PASTE),
                     C("E&xt. Paste\tCtrl+Alt+V", ID_EDIT_EXT_PASTE), S(),
                     C("Select &all\tCtrl+A", ID_EDIT_SELECT_ALL)}),
         P("&Data Source", {C("&Options\tF2", ID_DS_OPTIONS), C("&Find this data src.", ID_DS_FIND),
                            C("&Set as default dir.", ID_DS_SET_DEFAULT_DIR)}),
         P("&View",
           {C("&Toolbar", ID_VIEW_TOOLBAR), C("&Status Bar", ID_VIEW_STATUS_BAR), S(),
            C("&Next pane\tTab", ID_NEXT_PANE), C("&Prev. pane\tShift+Tab", ID_PREV_PANE), S(),
            P("&List view", {C("&Large icons", ID_VIEW_LARGE_ICONS),
                             C("&Small icons", ID_VIEW_SMALL_ICONS), C("L&ist", ID_VIEW_LIST),
                             C("&Details", ID_VIEW_DETAILS), S(), C("&Columns", ID_LIST_COLUMNS)}),
            S(),
            P("L&eft pane",
              {C("&Tree", ID_LEFT_TREE), C("&List", ID_LEFT_LIST), C("&Details", ID_LEFT_DETAILS)}),
            P("&Right pane", {C("&Tree", ID_RIGHT_TREE), C("&List", ID_RIGHT_LIST),
                              C("&Details", ID_RIGHT_DETAILS)})}),
         HelpPopup()});
    // The popup collection of the browse windows: the context menu of the
    // file views, the per-protocol "&Data Source" popups and the context
    // menus of the details view.
    m[IDR_BROWSE_POPUPS] = P(
        "",
        {P("&File", {C("&Open\tEnter", ID_FILE_OPEN),
                     C("&View\tF3", ID_FILE_VIEW),
                     C("&Edit\tF4", ID_FILE_EDIT),
                     C("&Print", ID_FILE_PRINT),
                     S(),
                     C("C&ut\tCtrl+X", ID_EDIT_CUT),
                     C("&Copy\tCtrl+C", ID_EDIT_COPY),
                     C("P&aste\tCtrl+V", ID_EDIT_PASTE),
                     C("Ext. Pa&ste\tCtrl+Alt+V", ID_EDIT_EXT_PASTE),
                     S(),
                     C("&Delete\tDel", ID_FILE_DELETE),
                     C("E&xt. Delete\tAlt+Del", ID_FILE_EXT_DELETE),
                     S(),
                     C("&New directory", ID_NEW_DIR),
                     C("&Rename", ID_FILE_RENAME),
                     C("Select a&ll\tCtrl+A", ID_EDIT_SELECT_ALL),
                     S(),
                     C("Re&fresh\tF5", ID_REFRESH),
                     C("Parent d&irectory", ID_PARENT_DIR),
                     C("C&hange directory", ID_CHANGE_DIR),
                     S(),
                     C("Proper&ties", ID_FILE_PROPERTIES)}),
         P("FTP", {C("&Connect", ID_CONN_CONNECT), C("&Disconnect", ID_CONN_DISCONNECT), S(),
                   C("Disconnect &all", ID_CONN_DISCONNECT_ALL), S(),
                   C("C&ustom command", ID_CUSTOM_COMMAND), S(),
                   P("&Transfer mode", {C("&Automatic", ID_MODE_AUTO), C("A&SCII", ID_MODE_ASCII),
                                        C("&Binary", ID_MODE_BINARY)}),
                   C("&Options\tF2", ID_DS_OPTIONS), C("&Find this data src.", ID_DS_FIND),
                   C("&Set as default dir.", ID_DS_SET_DEFAULT_DIR)}),
         P("HTTP", {C("&Connect", ID_CONN_CONNECT), C("&Disconnect", ID_CONN_DISCONNECT), S(),
                    C("Disconnect &all", ID_CONN_DISCONNECT_ALL), S(),
                    C("&Options\tF2", ID_DS_OPTIONS), C("&Find this data src.", ID_DS_FIND),
                    C("&Set as default dir.", ID_DS_SET_DEFAULT_DIR)}),
         P("SFTP", {C("&Connect", ID_CONN_CONNECT), C("&Disconnect", ID_CONN_DISCONNECT), S(),
                    C("Disconnect &all", ID_CONN_DISCONNECT_ALL), S(),
                    C("&Options\tF2", ID_DS_OPTIONS), C("&Find this data src.", ID_DS_FIND),
                    C("&Set as default dir.", ID_DS_SET_DEFAULT_DIR)}),
         P("STD", {C("&Options\tF2", ID_DS_OPTIONS), C("&Find this data src.", ID_DS_FIND),
                   C("&Set as default dir.", ID_DS_SET_DEFAULT_DIR)}),
         P("FTP Connection", {C("&Connect", ID_CONN_CONNECT), C("&Disconnect", ID_CONN_DISCONNECT),
                              S(), C("Disconnect &all", ID_CONN_DISCONNECT_ALL), S(),
                              C("C&ustom command", ID_CUSTOM_COMMAND)}),
         P("HTTP Connection", {C("&Connect", ID_CONN_CONNECT), C("&Disconnect", ID_CONN_DISCONNECT),
                               S(), C("Disconnect &all", ID_CONN_DISCONNECT_ALL)}),
         P("SFTP Connection", {C("&Connect", ID_CONN_CONNECT), C("&Disconnect", ID_CONN_DISCONNECT),
                               S(), C("Disconnect &all", ID_CONN_DISCONNECT_ALL)})});
    // The control window's menu bar. "&Tree" is also the data-source view's
    // context menu and "Re&quest" the transfer list's.
    m[IDR_MAIN] = P(
        "",
        {P("&File", {C("&Quick connect", ID_QUICK_CONNECT), C("&Options", ID_OPTIONS), S(),
                     C("&Close all browsers", ID_CLOSE_ALL_BROWSERS), S(),
                     C("Auto &exit", ID_AUTO_EXIT), C("Auto &shutdown", ID_AUTO_SHUTDOWN),
                     C("Auto s&uspend", ID_AUTO_SUSPEND), S(), C("E&xit", ID_APP_EXIT)}),
         P("&Edit",
           {C("&Undo", ID_EDIT_UNDO), S(), C("Cu&t", ID_EDIT_CUT), C("&Copy", ID_EDIT_COPY),
            C("&Paste", ID_EDIT_PASTE), S(), C("Select &all", ID_EDIT_SELECT_ALL)}),
         P("&View",
           {C("&Data sources", ID_VIEW_DATA_SOURCES), C("T&ransfer listing", ID_VIEW_TRANSFERS),
            S(), C("&Toolbar", ID_VIEW_TOOLBAR), C("&Status Bar", ID_VIEW_STATUS_BAR), S(),
            C("&Always on top", ID_ALWAYS_ON_TOP)}),
         P("&Tree",
           {C("&Open\tEnter", ID_TREE_OPEN), C("&Close", ID_TREE_CLOSE), S(),
            C("&New data source", ID_FILE_NEW),
            P("N&ew", {C("&FTP", ID_TREE_NEW_FTP), C("&HTTP/WebDAV", ID_TREE_NEW_HTTP),
                       C("&SFtp", ID_TREE_NEW_SFTP), S(), C("F&older", ID_TREE_NEW_FOLDER)}),
            S(), C("&Delete\tDel", ID_TREE_DELETE), C("&Rename", ID_TREE_RENAME), S(),
            C("Te&mporary", ID_TREE_TEMPORARY), S(), C("&Properties", ID_TREE_PROPERTIES)}),
         P("Re&quest",
           {C("&Cancel", ID_REQ_CANCEL), C("&Pause", ID_REQ_PAUSE), C("C&ontinue", ID_REQ_CONTINUE),
            C("&Restart", ID_REQ_RESTART), C("&Skip erroneous", ID_REQ_SKIP_ERRORS), S(),
            C("&Delete\tDel", ID_REQ_DELETE), S(), C("&Browse", ID_REQ_BROWSE),
            C("View &Info\tEnter", ID_REQ_INFO), C("Para&meters", ID_REQ_PARAMETERS), S(),
            P("&All requests", {C("&Cancel", ID_ALL_CANCEL), C("&Pause", ID_ALL_PAUSE),
                                C("C&ontinue", ID_ALL_CONTINUE), C("&Restart", ID_ALL_RESTART),
                                C("&Delete", ID_ALL_DELETE)})}),
         HelpPopup()});
    // The tray icon's menu.
    m[IDR_TRAY] =
        P("",
          {P("&File", {C("S&how Kivrel", ID_TRAY_SHOW), S(), C("&Quick connect", ID_QUICK_CONNECT),
                       C("&Options", ID_OPTIONS), C("&About ...", ID_APP_ABOUT), S(),
                       C("Auto &exit", ID_AUTO_EXIT), C("Auto &shutdown", ID_AUTO_SHUTDOWN),
                       C("Auto s&uspend", ID_AUTO_SUSPEND), S(), C("E&xit", ID_APP_EXIT)})});
    // FindMenu calls this once and keeps the result in its static.
    return m;
}

// Pairs modifiers with a key under a short name, so that each binding below fits on one line.
QKeyCombination K(Qt::KeyboardModifiers mods, Qt::Key key)
{
    return QKeyCombination(mods, key);
}

// Only the browse window gets a table, so FindAccelerators gives null for every other id. Several
// keys may lead to one command: Ctrl+C and Ctrl+Insert both copy, and Shift+Insert pastes like
// Ctrl+V. F6 and Tab go to the next pane, Shift+F6 and Shift+Backtab to the previous one, and
// Ctrl+Z and Alt+Backspace both undo.
std::map<uint32_t, std::vector<Accelerator>> BuildAccelerators()
{
    const auto ctrl = Qt::ControlModifier;
    const auto shift = Qt::ShiftModifier;
    const auto alt = Qt::AltModifier;
    const auto none = Qt::NoModifier;
    std::map<uint32_t, std::vector<Accelerator>> t;
    // Shift+Tab arrives as Key_Backtab with Shift held, so the previous-pane binding is written
    // that way rather than as Shift plus Key_Tab.
    t[IDR_BROWSE] = {
        {K(ctrl, Qt::Key_A), ID_EDIT_SELECT_ALL},
        {K(ctrl, Qt::Key_C), ID_EDIT_COPY},
        {K(ctrl, Qt::Key_Insert), ID_EDIT_COPY},
        {K(ctrl, Qt::Key_X), ID_EDIT_CUT},
        {K(ctrl, Qt::Key_V), ID_EDIT_PASTE},
        {K(shift, Qt::Key_Insert), ID_EDIT_PASTE},
        {K(ctrl | alt, Qt::Key_V), ID_EDIT_EXT_PASTE},
        {K(ctrl, Qt::Key_Z), ID_EDIT_UNDO},
        {K(alt, Qt::Key_Backspace), ID_EDIT_UNDO},
        {K(alt, Qt::Key_N), ID_NEW_DIR},
        {K(alt, Qt::Key_Delete), ID_FILE_EXT_DELETE},
        {K(none, Qt::Key_F2), ID_DS_OPTIONS},
        {K(none, Qt::Key_F3), ID_FILE_VIEW},
        {K(none, Qt::Key_F4), ID_FILE_EDIT},
        {K(none, Qt::Key_F5), ID_REFRESH},
        {K(none, Qt::Key_F6), ID_NEXT_PANE},
        {K(none, Qt::Key_Tab), ID_NEXT_PANE},
        {K(shift, Qt::Key_F6), ID_PREV_PANE},
        {K(shift, Qt::Key_Backtab), ID_PREV_PANE},
        {K(ctrl, Qt::Key_F1), ID_APP_ABOUT},
        {K(ctrl, Qt::Key_N), ID_FILE_NEW},
        {K(ctrl, Qt::Key_S), ID_FILE_SAVE},
    };
    return t;
}

// Each bar names its own id first, then lists its command ids in button order, with zeros
// splitting them into groups. The control window's bar uses ID_ITEM_DELETE and ID_ITEM_PROPERTIES,
// which none of the menus here carries.
std::map<uint32_t, ToolBar> BuildToolBars()
{
    std::map<uint32_t, ToolBar> t;
    // Browse window.
    t[IDR_BROWSE] = {IDR_BROWSE,
                     16,
                     16,
                     {ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, 0, ID_FILE_DELETE, 0, ID_REFRESH, 0,
                      ID_PARENT_DIR, ID_CHANGE_DIR, 0, ID_FILE_OPEN, ID_FILE_PRINT,
                      ID_FILE_PROPERTIES, 0, ID_LIST_VIEW_MENU, 0, ID_APP_ABOUT}};
    // Control window: connecting, the data-source view and the transfer list.
    t[IDR_MAIN] = {IDR_MAIN,
                   16,
                   16,
                   {ID_QUICK_CONNECT, ID_OPTIONS, 0, ID_FILE_NEW, ID_TREE_OPEN, ID_ITEM_DELETE,
                    ID_ITEM_PROPERTIES, 0, ID_REQ_CANCEL, ID_REQ_PAUSE, ID_REQ_CONTINUE}};
    // Never shown: it lends the menus the pictures of commands that no
    // visible toolbar carries.
    t[IDR_MENU_IMAGES] = {IDR_MENU_IMAGES,
                          16,
                          16,
                          {ID_APP_EXIT, ID_HELP_CONTENTS, ID_HELP_INDEX, ID_HELP_SEARCH,
                           ID_APP_ABOUT, 0, ID_WEBSITE, ID_SUBMIT_BUG, ID_ONLINE_SUPPORT, 0,
                           ID_CONN_CONNECT, ID_CONN_DISCONNECT, ID_CONN_DISCONNECT_ALL, 0,
                           ID_WIZARD_CONNECT, ID_WIZARD_NETWORK}};
    // Start tips.
    t[IDR_TIPS] = {IDR_TIPS, 16, 16, {ID_TIP_CLOSE, ID_TIP_BACK, ID_TIP_NEXT}};
    return t;
}

const QHash<uint32_t, QString>& Strings()
{
    // Built once on the first call; a later call returns the same hash.
    static const QHash<uint32_t, QString> s = [] {
        QHash<uint32_t, QString> h;
        // fromUtf8 keeps any non-ASCII text of the literals. Adding an id a second time would
        // replace its first text, as QHash::insert does.
        auto add = [&h](uint32_t id, const char* text) { h.insert(id, QString::fromUtf8(text)); };
        // Frame titles (the part before "\n").
        add(IDR_BROWSE, "Kivrel browser\n");
        // Both frame titles end with "\n", so the part after it is empty.
        add(IDR_MAIN, "Kivrel\n");
        // Texts of the information and question boxes.
        add(IDS_OPTIONS_HINT,
            "Please remember that the following dialog displays the main options only. All "
            "application settings are stored in the data source tree and you can access them "
            "by opening the properties dialog for the appropriate item (e.g. \"Ftp\" for the "
            "FTP-related settings, \"Kivrel\" for the main application options, ...).");
        add(IDS_REQ_ADDED_HINT,
            "Your request has been successfully registered by Kivrel. You can now simply close "
            "the browse window(s) if you don't want to start another request on this data "
            "source. The status of the request processing will be displayed in this small "
            "control window, whereby the corresponding browse windows can be re-opened at any "
            "time by choosing the \"browse\" menu item in the context menu.\n");
        add(IDS_EDIT_UPLOAD_HINT,
            "The file(s) you want to edit were downloaded and can be changed now. Please "
            "resume the request processing as soon as you'll wish to upload the changes back "
            "to the server.\n");
        add(IDS_DS_IN_USE_HINT,
            "This data source is currently involved in at least one request. You can't change "
            "a few data source properties until you delete these requests. ( When resuming an "
            "interrupted request Kivrel must be able to identify the involved data sources "
            "according to their name, server addresses, ...).\n");
        add(IDS_REQ_ERRORS_HINT,
            "Errors occurred during the request processing and some of the selected "
            "files/directories were skipped. Please open the request info dialog for details "
            "( use the context menu or double-click on the request ).");
        add(IDS_UNRELIABLE_SIZES_HINT,
            "Please turn this option on only if the server doesn't report correct file sizes "
            "as a response to the LIST command. In such case, Kivrel will not check the sizes "
            "of transferred files (there is no guarantee that the destination file matches "
            "the source file exactly).");
        add(IDS_QUIT_QUESTION, "Are you sure you want to quit the application?");
        // Status bars: the idle text and the runs of blanks that size panes.
        add(IDS_IDLE_MESSAGE, "Ready");
        add(ID_INDICATOR_MAIN, "          ");
        // The count and size panes are sized by runs of 22 and 23 blanks, against the main pane's
        // 10.
        add(ID_INDICATOR_COUNT, "                      ");
        add(ID_INDICATOR_SIZE, "                       ");
        // The lock-key indicators carry their visible text rather than blanks.
        add(ID_INDICATOR_CAPS, "CAP");
        add(ID_INDICATOR_NUM, "NUM");
        add(ID_INDICATOR_SCRL, "SCRL");
        // Command prompts: the status-bar text, then after "\n" the tooltip.
        add(ID_EDIT_COPY, "Copy the selection and put it on the Clipboard\nCopy");
        add(ID_EDIT_CUT, "Cut the selection and put it on the Clipboard\nCut");
        add(ID_EDIT_PASTE, "Insert Clipboard contents\nPaste");
        add(ID_EDIT_EXT_PASTE,
            "Insert Clipboard contents using additional parameters (schedule, mirroring, "
            "...)\nPaste");
        add(ID_EDIT_UNDO, "Undo the last action\nUndo");
        add(ID_EDIT_SELECT_ALL, "Select the entire text or all files\nSelect All");
        add(ID_FILE_DELETE, "Delete the file\nDelete");
        add(ID_FILE_EXT_DELETE,
            "Delete the file using additional parameters (schedule, ...)\nExtended delete");
        add(ID_NEW_DIR, "Create a new directory\nNew directory");
        add(ID_FILE_RENAME, "Rename the file\nRename");
        add(ID_REFRESH, "Refresh the content\nRefresh");
        add(ID_FILE_PROPERTIES, "Display file properties\nProperties");
        add(ID_PARENT_DIR, "Switch to the parent directory\nParent directory");
        add(ID_CHANGE_DIR, "Change the current directory\nChange directory");
        add(ID_FILE_OPEN, "Open the file\nOpen");
        add(ID_FILE_VIEW, "View the file\nView");
        add(ID_FILE_EDIT, "Edit the file\nEdit");
        add(ID_FILE_PRINT, "Print the file\nPrint");
        add(ID_FILE_CLOSE, "Close the browser\nClose");
        add(ID_CONN_CONNECT, "(Re)open the selected connection\nConnect");
        add(ID_CONN_DISCONNECT, "Close the selected connection\nDisconnect");
        add(ID_CONN_DISCONNECT_ALL, "Close all connections\nClose all connections");
        add(ID_CUSTOM_COMMAND, "Send a user defined command\nSend command");
        add(ID_MODE_AUTO, "Select the transfer mode automatically\nAutomatic transfer mode");
        add(ID_MODE_ASCII,
            "Use the ASCII transfer mode for the file transfers\nASCII transfer mode");
        add(ID_MODE_BINARY,
            "Use the binary transfer mode for the file transfers\nBinary transfer mode");
        add(ID_DS_OPTIONS, "Change the data source options\nChange options");
        // Adjacent string literals are joined at compile time, so the "\n" still separates the
        // status-bar text from the tooltip.
        add(ID_DS_FIND, "Find and select this data source in the data source view\nFind this data "
                        "source");
        add(ID_DS_SET_DEFAULT_DIR,
            "Set the selected directory as default\nSet as default directory");
        // The left and right pane commands share one prompt, since neither text names a side.
        add(ID_LEFT_TREE, "Show or hide the tree pane\nToggle tree pane");
        add(ID_RIGHT_TREE, "Show or hide the tree pane\nToggle tree pane");
        add(ID_LEFT_LIST, "Show or hide the list pane\nToggle list pane");
        add(ID_RIGHT_LIST, "Show or hide the list pane\nToggle list pane");
        add(ID_LEFT_DETAILS, "Show or hide the details pane\nToggle details pane");
        add(ID_RIGHT_DETAILS, "Show or hide the details pane\nToggle details pane");
        add(ID_LIST_COLUMNS, "Select the columns displayed in the list\nSelect columns");
        add(ID_LIST_VIEW_MENU, "Select the style for the listing\nList View");
        add(ID_VIEW_SMALL_ICONS, "Display items by using small icons.\nSmall Icons");
        add(ID_VIEW_LARGE_ICONS, "Display items by using large icons.\nLarge Icons");
        add(ID_VIEW_LIST, "Displays items in a list.\nList");
        add(ID_VIEW_DETAILS,
            "Displays detailed information about each item in the window.\nDetails");
        // These two prompts have no "\n" part, so no tooltip text follows their status-bar text.
        add(ID_VIEW_ARRANGE, "Arranges icons in a grid.");
        add(ID_VIEW_BY_NAME, "Sorts the icons alphabetically.");
        add(ID_NEXT_PANE, "Switch to the next window pane\nNext Pane");
        add(ID_PREV_PANE, "Switch back to the previous window pane\nPrevious Pane");
        add(ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar");
        add(ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar");
        add(ID_APP_ABOUT, "Display program information, version number and copyright\nAbout");
        return h;
    }();
    return s;
}

const QHash<uint32_t, QString>& CommandNames()
{
    // Maps command ids to fixed lower-case names; an id missing here gets a name made in
    // CommandName.
    static const QHash<uint32_t, QString> n = [] {
        // The order of the entries is free, since they go into a hash keyed by id; a repeated id
        // would keep the later name.
        static const struct
        {
            uint32_t id;
            const char* name;
        } table[] = {
            {ID_TIP_CLOSE, "tip_close"},
            {ID_AUTO_EXIT, "auto_exit"},
            {ID_AUTO_SHUTDOWN, "auto_shutdown"},
            {ID_AUTO_SUSPEND, "auto_suspend"},
            {ID_TIP_BACK, "tip_back"},
            {ID_CHANGE_DIR, "change_dir"},
            {ID_CLOSE_ALL_BROWSERS, "close_all_browsers"},
            {ID_CUSTOM_COMMAND, "custom_command"},
            {ID_LIST_COLUMNS, "list_columns"},
            {ID_CONN_CONNECT, "conn_connect"},
            {ID_ITEM_DELETE, "item_delete"},
            {ID_CONN_DISCONNECT, "conn_disconnect"},
            {ID_CONN_DISCONNECT_ALL, "conn_disconnect_all"},
            {ID_DS_OPTIONS, "ds_options"},
            {ID_DS_FIND, "ds_find"},
            {ID_TREE_OPEN, "tree_open"},
            {ID_TREE_CLOSE, "tree_close"},
            {ID_TREE_DELETE, "tree_delete"},
            {ID_TREE_NEW_FOLDER, "tree_new_folder"},
            {ID_TREE_NEW_FTP, "tree_new_ftp"},
            {ID_TREE_NEW_HTTP, "tree_new_http"},
            {ID_TREE_NEW_SFTP, "tree_new_sftp"},
            {ID_TREE_PROPERTIES, "tree_properties"},
            {ID_TREE_RENAME, "tree_rename"},
            {ID_TREE_TEMPORARY, "tree_temporary"},
            {ID_VIEW_DATA_SOURCES, "view_data_sources"},
            {ID_EDIT_EXT_PASTE, "edit_ext_paste"},
            {ID_PARENT_DIR, "parent_dir"},
            {ID_FILE_DELETE, "file_delete"},
            {ID_FILE_EXT_DELETE, "file_ext_delete"},
            {ID_FILE_EDIT, "file_edit"},
            {ID_NEW_DIR, "new_dir"},
            {ID_FILE_PROPERTIES, "file_properties"},
            {ID_REFRESH, "refresh"},
            {ID_FILE_RENAME, "file_rename"},
            {ID_FILE_VIEW, "file_view"},
            {ID_HELP_CONTENTS, "help_contents"},
            {ID_LIST_VIEW_MENU, "list_view_menu"},
            {ID_LEFT_LIST, "left_list"},
            {ID_LEFT_TREE, "left_tree"},
            {ID_LEFT_DETAILS, "left_details"},
            {ID_TIP_NEXT, "tip_next"},
            {ID_OPTIONS, "options"},
            {ID_ITEM_PROPERTIES, "item_properties"},
            {ID_QUICK_CONNECT, "quick_connect"},
            {ID_REQ_BROWSE, "req_browse"},
            {ID_REQ_CANCEL, "req_cancel"},
            {ID_ALL_CANCEL, "all_cancel"},
            {ID_REQ_CONTINUE, "req_continue"},
            {ID_ALL_CONTINUE, "all_continue"},
            {ID_REQ_DELETE, "req_delete"},
            {ID_ALL_DELETE, "all_delete"},
            {ID_REQ_INFO, "req_info"},
            {ID_REQ_PARAMETERS, "req_parameters"},
            {ID_REQ_PAUSE, "req_pause"},
            {ID_ALL_PAUSE, "all_pause"},
            {ID_REQ_RESTART, "req_restart"},
            {ID_ALL_RESTART, "all_restart"},
            {ID_REQ_SKIP_ERRORS, "req_skip_errors"},
            {ID_RIGHT_LIST, "right_list"},
            {ID_RIGHT_TREE, "right_tree"},
            {ID_RIGHT_DETAILS, "right_details"},
            {ID_DS_SET_DEFAULT_DIR, "ds_set_default_dir"},
            {ID_SUBMIT_BUG, "submit_bug"},
            {ID_ONLINE_SUPPORT, "online_support"},
            {ID_LAMP_GREEN, "lamp_green"},
            {ID_LAMP_RED, "lamp_red"},
            {ID_LAMP_YELLOW, "lamp_yellow"},
            {ID_MODE_ASCII, "mode_ascii"},
            {ID_MODE_AUTO, "mode_auto"},
            {ID_MODE_BINARY, "mode_binary"},
            {ID_ALWAYS_ON_TOP, "always_on_top"},
            {ID_VIEW_TRANSFERS, "view_transfers"},
            {ID_WEBSITE, "website"},
            {ID_WIZARD_CONNECT, "wizard_connect"},
            {ID_WIZARD_NETWORK, "wizard_network"},
            {ID_TRAY_SHOW, "tray_show"},
            {ID_FILE_NEW, "file_new"},
            {ID_FILE_OPEN, "file_open"},
            {ID_FILE_CLOSE, "file_close"},
            {ID_FILE_SAVE, "file_save"},
            {ID_FILE_PRINT, "file_print"},
            {ID_EDIT_COPY, "edit_copy"},
            {ID_EDIT_CUT, "edit_cut"},
            {ID_EDIT_PASTE, "edit_paste"},
            {ID_EDIT_SELECT_ALL, "edit_select_all"},
            {ID_EDIT_UNDO, "edit_undo"},
            {ID_APP_ABOUT, "app_about"},
            {ID_APP_EXIT, "app_exit"},
            {ID_HELP_INDEX, "help_index"},
            {ID_HELP_SEARCH, "help_search"},
            {ID_NEXT_PANE, "next_pane"},
            {ID_PREV_PANE, "prev_pane"},
            {ID_VIEW_TOOLBAR, "view_toolbar"},
            {ID_VIEW_STATUS_BAR, "view_status_bar"},
            {ID_VIEW_SMALL_ICONS, "view_small_icons"},
            {ID_VIEW_LARGE_ICONS, "view_large_icons"},
            {ID_VIEW_LIST, "view_list"},
            {ID_VIEW_DETAILS, "view_details"},
            {ID_VIEW_ARRANGE, "view_arrange"},
            {ID_VIEW_BY_NAME, "view_by_name"},
        };
        QHash<uint32_t, QString> h;
        for (const auto& e : table) {
            // Every name in the table is plain ASCII, so fromLatin1 reads them unchanged.
            h.insert(e.id, QString::fromLatin1(e.name));
        }
        return h;
    }();
    return n;
}

} // namespace

// The menus are built on the first call and kept for the program's life, so the pointer stays
// valid. The result is null for any id other than IDR_BROWSE, IDR_BROWSE_POPUPS, IDR_MAIN and
// IDR_TRAY.
const MenuItem* FindMenu(uint32_t id)
{
    static const std::map<uint32_t, MenuItem> menus = BuildMenus();
    const auto it = menus.find(id);
    return it == menus.end() ? nullptr : &it->second;
}

// The table stays alive for the program's life; the result is null for every id but IDR_BROWSE.
const std::vector<Accelerator>* FindAccelerators(uint32_t id)
{
    static const std::map<uint32_t, std::vector<Accelerator>> tables = BuildAccelerators();
    const auto it = tables.find(id);
    return it == tables.end() ? nullptr : &it->second;
}

// Known ids are IDR_BROWSE, IDR_MAIN, IDR_MENU_IMAGES and IDR_TIPS; any other gives null. The
// pointer stays valid once returned.
const ToolBar* FindToolBar(uint32_t id)
{
    static const std::map<uint32_t, ToolBar> bars = BuildToolBars();
    const auto it = bars.find(id);
    return it == bars.end() ? nullptr : &it->second;
}

QString LoadString(uint32_t id)
{
    // An id never added gives an empty QString, since QHash::value returns a default-constructed
    // value for a missing key.
    return Strings().value(id);
}

QImage LoadBitmap(uint32_t id)
{
    // The registration must come before the existence check, or the path could not be found.
    InitArtResources();
    // The file name is the resource id in decimal; for example, id 130 gives :/kivrel/bmp/130.png.
    const QString path = QStringLiteral(":/kivrel/bmp/%1.png").arg(id);
    // A missing image yields a null QImage instead of a failed load, so the caller can test
    // isNull().
    if (!QFile::exists(path)) {
        return QImage();
    }
    // Converted to 32-bit ARGB, so every bitmap comes back in the same format with an alpha
    // channel, whatever the PNG stored.
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

QIcon LoadIcon(uint32_t id)
{
    InitArtResources();
    // Icons follow the same naming as bitmaps, under the ico folder instead of bmp.
    const QString path = QStringLiteral(":/kivrel/ico/%1.png").arg(id);
    if (!QFile::exists(path)) {
        // A missing icon gives a null QIcon.
        return QIcon();
    }
    return QIcon(path);
}

QString CommandName(uint32_t id)
{
    const QString name = CommandNames().value(id);
    // A known id gives its table name, and any other gives cmd_ plus the decimal id; for example,
    // 57600 gives cmd_57600, a form no name in the table takes.
    return name.isEmpty() ? QStringLiteral("cmd_%1").arg(id) : name;
}

} // namespace kvres
