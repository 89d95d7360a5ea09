// The browse window's file commands over live local file managers: which
// commands a focused name editor, a view and the clipboard enable, and what
// running them does on the disk.
#include "../views/kv_viewfixture.h"
#include "foundation/kv_filedata.h"
#include "res/ids.h"

#include "core/fileclip.h"
#include "dialogs/dlgappinfo.h"
#include "dialogs/dlgask.h"
#include "dialogs/dlgchdir.h"
#include "dialogs/dlgfileprop.h"
#include "menus/commands.h"
#include "requests/kv_sessinfo.h"
#include "res/resources.h"
#include "shell/wndutil.h"
#include "support/kv_xvfb.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kvtest::write_file;

// Set in the copy of a test that runs on an Xvfb of its own.
const char kXvfbChildVar[] = "KV_FILECMDS_XVFB";

enum : uint32_t {
    kCopy = ID_EDIT_COPY,
    kCut = ID_EDIT_CUT,
    kPaste = ID_EDIT_PASTE,
    kExtPaste = ID_EDIT_EXT_PASTE,
    kUndo = ID_EDIT_UNDO,
    kSelectAll = ID_EDIT_SELECT_ALL,
    kDelete = ID_FILE_DELETE,
    kExtDelete = ID_FILE_EXT_DELETE,
    kNewDir = ID_NEW_DIR,
    kRename = ID_FILE_RENAME,
    kRefresh = ID_REFRESH,
    kProperties = ID_FILE_PROPERTIES,
    kParent = ID_PARENT_DIR,
    kChdir = ID_CHANGE_DIR,
    kOpen = ID_FILE_OPEN,
    kView = ID_FILE_VIEW,
    kEdit = ID_FILE_EDIT,
    kPrint = ID_FILE_PRINT,
    kClose = ID_FILE_CLOSE,
};

class FileCmds_MT : public kvtest::ViewFixture
{
protected:
    // Whether `list` shows `name`. A folder listed again once a request
    // ended also shows "..", which its first listing may not: tests look
    // for names, not for a count.
    static bool Shows(const CFileListView* list, const std::string& name)
    {
        const std::vector<std::string> names = Names(list);
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    void OpenShown(uint16_t flags, bool two = false)
    {
        Open(flags, two);
        wnd->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(wnd.get()));
    }

    // The ids of `ids` that are enabled, for a readable failure.
    std::string EnabledOf(std::initializer_list<uint32_t> ids)
    {
        std::string out;
        for (uint32_t id : ids) {
            if (Enabled(id)) {
                out += (out.empty() ? "" : " ") + kvres::CommandName(id).toStdString();
            }
        }
        return out;
    }

    static void SelectRow(CFileListView* list, const std::string& name)
    {
        list->setFocus();
        list->clearSelection();
        if (!SetCurrentRow(list, name)) {
            ADD_FAILURE() << name << " is not listed";
        }
    }

    static QLineEdit* Editor(QWidget* view)
    {
        for (QLineEdit* e : view->findChildren<QLineEdit*>()) {
            if (e->isVisible()) {
                return e;
            }
        }
        return nullptr;
    }

    static void SetClipText(const QString& text) { QApplication::clipboard()->setText(text); }

    static bool ClipHasFiles()
    {
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        return mime != nullptr && mime->hasFormat(CKivrelApp::GetClipFormatBrCl());
    }

    static mode_t Mode(const std::string& path)
    {
        struct stat st
        {
        };
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    void EscapeOutOfTheMenusAfterARename(bool keys);

    void MakeFiles()
    {
        ASSERT_TRUE(write_file(work + "/a.txt", "a"));
        ASSERT_TRUE(write_file(work + "/c.dat", "cc"));
        ASSERT_TRUE(KV_File::mkdir((work + "/b").c_str()));
    }
};

TEST_F(FileCmds_MT, TheNameEditorTakesTheEditCommands)
{
    MakeFiles();
    OpenShown(CBrowseSplt::kList);
    ASSERT_TRUE(Show(work));
    CFileListView* list = List();
    ASSERT_TRUE(Until([&] { return Names(list).size() == 3; }));
    SelectRow(list, "a.txt");
    SetClipText("before");
    ASSERT_TRUE(Run(kRename));
    QLineEdit* editor = Editor(list);
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), editor);
    editor->setSelection(0, 1);

    // Ctrl+C copies the selected text, not the entry.
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "a");
    EXPECT_FALSE(ClipHasFiles());
    // The same through the command.
    editor->setSelection(2, 3);
    ASSERT_TRUE(Run(kCopy));
    EXPECT_EQ(QApplication::clipboard()->text(), "txt");
    EXPECT_FALSE(ClipHasFiles());

    // Text on the clipboard pastes into the editor; the extended paste is
    // the files' only.
    EXPECT_EQ(EnabledOf({kCopy, kCut, kPaste, kExtPaste, kUndo, kSelectAll}),
              "edit_copy edit_cut edit_paste edit_select_all");
    editor->deselect();
    EXPECT_EQ(EnabledOf({kCopy, kCut}), "");
    ASSERT_TRUE(Run(kPaste));
    EXPECT_EQ(editor->text(), "a.txttxt");
    EXPECT_TRUE(Enabled(kUndo));
    ASSERT_TRUE(Run(kUndo));
    EXPECT_EQ(editor->text(), "a.txt");
    ASSERT_TRUE(Run(kSelectAll));
    EXPECT_EQ(editor->selectedText(), "a.txt");
    EXPECT_FALSE(Enabled(kSelectAll)) << "all of it is selected already";
    // A read-only field takes no text: Paste follows the files, and there
    // are none on the clipboard.
    editor->setReadOnly(true);
    EXPECT_EQ(EnabledOf({kPaste, kExtPaste, kUndo}), "");
    editor->setReadOnly(false);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(Until([&] { return Editor(list) == nullptr; }));
    EXPECT_TRUE(std::filesystem::exists(work + "/a.txt"));
}

// A listing that updates the entry being renamed (as the one that follows a
// transfer's end does) leaves what the user typed in the editor.
TEST_F(FileCmds_MT, AListingUnderAnOpenNameEditorKeepsTheTypedName)
{
    MakeFiles();
    OpenShown(CBrowseSplt::kList);
    ASSERT_TRUE(Show(work));
    CFileListView* list = List();
    ASSERT_TRUE(Until([&] { return Names(list).size() == 3; }));
    SelectRow(list, "a.txt");
    ASSERT_TRUE(Run(kRename));
    QLineEdit* editor = Editor(list);
    ASSERT_NE(editor, nullptr);
    editor->setText("typed.txt");

    ASSERT_TRUE(write_file(work + "/a.txt", "grown by another program"));
    KV_PathDef path = Data()->GetPath();
    ASSERT_TRUE(path.append("a.txt"));
    ASSERT_TRUE(Data()->Scan(Data()->GetPath(), false));
    ASSERT_TRUE(Until([&] {
        const KV_FileTreeNode* node = Data()->GetFileTree()->find(path.list());
        return node != nullptr && node->fdc().size(false) == 24;
    }));
    ASSERT_EQ(Editor(list), editor);
    EXPECT_EQ(editor->text().toStdString(), "typed.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(Until([&] { return std::filesystem::exists(work + "/typed.txt"); }));
}

TEST_F(FileCmds_MT, EnablingFollowsTheSelectionAndTheFolder)
{
    MakeFiles();
    OpenShown(CBrowseSplt::kTree | CBrowseSplt::kList);
    ASSERT_TRUE(Show(work));
    CFileListView* list = List();
    ASSERT_TRUE(Until([&] { return Names(list).size() == 3; }));
    SetClipText("words");

    struct Case
    {
        const char* select; // null: nothing selected
        const char* enabled;
    };
    const Case cases[] = {
        {"a.txt", "edit_copy edit_cut edit_select_all file_delete file_ext_delete new_dir "
                  "file_rename refresh file_properties parent_dir change_dir file_open "
                  "file_view file_edit file_print file_close"},
        // A folder: copied, cut, deleted and renamed as a file is; it cannot
        // be opened as a file.
        {"b", "edit_copy edit_cut edit_select_all file_delete file_ext_delete new_dir "
              "file_rename refresh file_properties parent_dir change_dir file_close"},
        {nullptr, "edit_select_all new_dir refresh parent_dir change_dir file_close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select != nullptr ? c.select : "nothing");
        if (c.select != nullptr) {
            SelectRow(list, c.select);
        } else {
            list->clearSelection();
        }
        EXPECT_EQ(EnabledOf({kCopy, kCut, kPaste, kExtPaste, kUndo, kSelectAll, kDelete, kExtDelete,
                             kNewDir, kRename, kRefresh, kProperties, kParent, kChdir, kOpen, kView,
                             kEdit, kPrint, kClose}),
                  c.enabled);
    }

    // Select all selects every entry.
    ASSERT_TRUE(Run(kSelectAll));
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 3);

    // Outside the window only Close is on.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    EXPECT_EQ(EnabledOf({kCopy, kPaste, kSelectAll, kDelete, kRefresh, kParent, kOpen, kClose}),
              "file_close");
}

TEST_F(FileCmds_MT, PasteFollowsWhatTheClipboardHolds)
{
    ASSERT_TRUE(KV_File::mkdir((work + "/src").c_str()));
    ASSERT_TRUE(KV_File::mkdir((work + "/dst").c_str()));
    ASSERT_TRUE(write_file(work + "/src/a.txt", "a"));
    OpenShown(CBrowseSplt::kList | (CBrowseSplt::kList << 8), true);
    ASSERT_TRUE(Show(work + "/src", CBrowseSplt::kLeft));
    ASSERT_TRUE(Show(work + "/dst", CBrowseSplt::kRight));
    CFileListView* left = List(CBrowseSplt::kLeft);
    CFileListView* right = List(CBrowseSplt::kRight);
    ASSERT_TRUE(Until([&] { return Names(left).size() == 1; }));

    // Text: nothing to paste into a view.
    SetClipText("not files");
    right->setFocus();
    EXPECT_EQ(EnabledOf({kPaste, kExtPaste}), "");

    // Files copied in one pane paste into the other.
    SelectRow(left, "a.txt");
    ASSERT_TRUE(Run(kCopy));
    ASSERT_TRUE(ClipHasFiles());
    EXPECT_FALSE(Enabled(kPaste)) << "into their own folder";
    right->setFocus();
    EXPECT_EQ(EnabledOf({kPaste, kExtPaste}), "edit_paste edit_ext_paste");

    // Cut files are moved: into their own folder there is no move, into the
    // other folder there is.
    SelectRow(left, "a.txt");
    ASSERT_TRUE(Run(kCut));
    // A paste in the desktop's file managers moves them too.
    const QMimeData* cut = QApplication::clipboard()->mimeData();
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(cut->data("x-special/gnome-copied-files").startsWith("cut\nfile:///"));
    EXPECT_EQ(cut->data("application/x-kde-cutselection"), "1");
    EXPECT_FALSE(Enabled(kPaste));
    right->setFocus();
    EXPECT_TRUE(Enabled(kPaste));
    ASSERT_TRUE(Run(kPaste));
    ASSERT_TRUE(Until([&] { return std::filesystem::exists(work + "/dst/a.txt"); }));
    EXPECT_TRUE(Until([&] { return !std::filesystem::exists(work + "/src/a.txt"); }));
}

TEST_F(FileCmds_MT, ParentAndChangeDirectoryStopAtTheRoot)
{
    ASSERT_TRUE(KV_File::mkdir((work + "/a").c_str()));
    ASSERT_TRUE(KV_File::mkdir((work + "/a/deep").c_str()));
    OpenShown(CBrowseSplt::kList);
    ASSERT_TRUE(Show("/"));
    // Above "/" stands the computer, which lists the one drive "/": that
    // is the data source's root.
    List()->setFocus();
    ASSERT_TRUE(Run(kParent));
    ASSERT_TRUE(Until([&] { return Data()->GetPath().entries() == 1; }));
    EXPECT_EQ(Data()->GetPath().first_ind(), 1u);
    List()->setFocus();
    EXPECT_EQ(EnabledOf({kParent, kChdir}), "");

    ASSERT_TRUE(Show(work + "/a/deep"));
    List()->setFocus();
    EXPECT_EQ(EnabledOf({kParent, kChdir}), "parent_dir change_dir");
    ASSERT_TRUE(Run(kParent));
    auto shown = [this] {
        KV_String text;
        Data()->GetPathText(text, Data()->GetPath(), true, 0);
        return std::string(text.data(), text.length());
    };
    ASSERT_TRUE(Until([&] { return shown().ends_with("/a"); })) << shown();

    // A folder typed with either slash.
    std::string typed = work + "/a/deep";
    std::replace(typed.begin(), typed.end(), '/', '\\');
    int asked = 0;
    kvtest::DialogDriver<CDlgChdir> answer([&](CDlgChdir& dlg) {
        ++asked;
        dlg.Item<QLineEdit>(IDC_FOLDER)->setText(QString::fromStdString(typed));
        dlg.accept();
    });
    List()->setFocus();
    ASSERT_TRUE(Run(kChdir));
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(Until([&] { return shown().ends_with("/a/deep"); })) << shown();
}

// A mistyped folder's error stays in red through what is not that pane's
// listing (a copy into the other pane, which lists its folder again) and
// goes with the pane's next listing that succeeds.
TEST_F(FileCmds_MT, AListingErrorGoesWithThePanesNextGoodListing)
{
    ASSERT_TRUE(KV_File::mkdir((work + "/src").c_str()));
    ASSERT_TRUE(KV_File::mkdir((work + "/dst").c_str()));
    ASSERT_TRUE(write_file(work + "/src/a.txt", "a"));
    OpenShown(CBrowseSplt::kList | (CBrowseSplt::kList << 8), true);
    ASSERT_TRUE(Show(work + "/src", CBrowseSplt::kLeft));
    ASSERT_TRUE(Show(work + "/dst", CBrowseSplt::kRight));
    CFileListView* left = List(CBrowseSplt::kLeft);
    CFileListView* right = List(CBrowseSplt::kRight);
    ASSERT_TRUE(Until([&] { return Shows(left, "a.txt"); }));
    std::string typed;
    kvtest::DialogDriver<CDlgChdir> answer([&](CDlgChdir& dlg) {
        dlg.Item<QLineEdit>(IDC_FOLDER)->setText(QString::fromStdString(typed));
        dlg.accept();
    });
    const auto red = [this] { return wnd->StatusText().startsWith("\r\n1\r\n"); };

    typed = work + "/missing";
    left->setFocus();
    ASSERT_TRUE(Run(kChdir));
    ASSERT_TRUE(Until(red)) << wnd->StatusText().toStdString();
    EXPECT_TRUE(wnd->StatusText().contains("No such file or directory"))
        << wnd->StatusText().toStdString();

    SelectRow(left, "a.txt");
    ASSERT_TRUE(Run(kCopy));
    right->setFocus();
    ASSERT_TRUE(Run(kPaste));
    ASSERT_TRUE(Until([&] { return Shows(right, "a.txt"); }));
    ASSERT_TRUE(Until([&] { return pool->man_trans().man_info().cnt(KV_REQ_STAT_COMPLETED) > 0; }));
    EXPECT_TRUE(red()) << wnd->StatusText().toStdString();

    typed = work;
    left->setFocus();
    ASSERT_TRUE(Run(kChdir));
    EXPECT_TRUE(Until([&] { return !red(); })) << wnd->StatusText().toStdString();
}

// A window showing a folder that a request wrote into through another
// window's instance of the data source (as a request resumed at start
// does) shows what it brought once it ends.
TEST_F(FileCmds_MT, AFolderShowsWhatAnotherWindowsRequestBrought)
{
    ASSERT_TRUE(KV_File::mkdir((work + "/src").c_str()));
    ASSERT_TRUE(KV_File::mkdir((work + "/dst").c_str()));
    ASSERT_TRUE(write_file(work + "/src/a.txt", "a"));
    // The other window first: instance 1 of the local disk, at dst.
    std::unique_ptr<CBrowseSplt> other =
        std::make_unique<CBrowseSplt>(KV_FileManId(local, 1), KV_FileManId(), CBrowseSplt::kList);
    ASSERT_TRUE(other->CreateFrame());
    other->show();
    std::swap(wnd, other);
    ASSERT_TRUE(Show(work + "/dst"));
    CFileListView* watching = List();
    std::swap(wnd, other);

    OpenShown(CBrowseSplt::kList | (CBrowseSplt::kList << 8), true);
    ASSERT_TRUE(Show(work + "/src", CBrowseSplt::kLeft));
    ASSERT_TRUE(Show(work + "/dst", CBrowseSplt::kRight));
    ASSERT_TRUE(Until([&] { return Shows(List(CBrowseSplt::kLeft), "a.txt"); }));
    SelectRow(List(CBrowseSplt::kLeft), "a.txt");
    ASSERT_TRUE(Run(kCopy));
    List(CBrowseSplt::kRight)->setFocus();
    ASSERT_TRUE(Run(kPaste));
    ASSERT_TRUE(Until([&] { return Shows(List(CBrowseSplt::kRight), "a.txt"); }));
    const auto shown = [&] {
        std::string out;
        for (const std::string& n : Names(watching)) {
            out += n + " ";
        }
        return out;
    };
    EXPECT_TRUE(Until([&] {
        const std::vector<std::string> names = Names(watching);
        return std::find(names.begin(), names.end(), "a.txt") != names.end();
    })) << shown();
    other.reset();
}

TEST_F(FileCmds_MT, PropertiesChangeALocalFileOnlyWhenSomethingChanged)
{
    // A name that clears the screen and reads backwards: the dialog shows
    // it escaped, and the change still reaches the file of that name.
    const std::string a = "a\x1B[2J\xE2\x80\xAEtxt.exe";
    const std::string a_shown = "a\\x1B[2J\\u202Etxt.exe";
    ASSERT_TRUE(write_file(work + "/" + a, "a"));
    ASSERT_TRUE(write_file(work + "/b.txt", "b"));
    ::chmod((work + "/" + a).c_str(), 0644);
    ::chmod((work + "/b.txt").c_str(), 0644);
    OpenShown(CBrowseSplt::kList);
    ASSERT_TRUE(Show(work));
    CFileListView* list = List();
    ASSERT_TRUE(Until([&] { return Names(list).size() == 2; }));

    // Read only checked: the file loses its write bits.
    int shown = 0;
    kvtest::DialogDriver<CDlgFilePropStd> set([&](CDlgFilePropStd& dlg) {
        ++shown;
        EXPECT_EQ(dlg.Item<QLineEdit>(IDC_FILE_NAME)->text().toStdString(), work + "/" + a_shown);
        EXPECT_FALSE(dlg.Item<QCheckBox>(IDC_READONLY)->isChecked());
        dlg.Item<QCheckBox>(IDC_READONLY)->click();
        dlg.accept();
    });
    SelectRow(list, a_shown);
    ASSERT_TRUE(Run(kProperties));
    EXPECT_EQ(shown, 1);
    ASSERT_TRUE(Until([&] { return (Mode(work + "/" + a) & 0222) == 0; }));
}

TEST_F(FileCmds_MT, PropertiesConfirmedUnchangedSendNothing)
{
    ASSERT_TRUE(write_file(work + "/a.txt", "a"));
    ASSERT_TRUE(write_file(work + "/b.txt", "b"));
    ::chmod((work + "/a.txt").c_str(), 0444);
    ::chmod((work + "/b.txt").c_str(), 0644);
    OpenShown(CBrowseSplt::kList);
    ASSERT_TRUE(Show(work));
    CFileListView* list = List();
    ASSERT_TRUE(Until([&] { return Names(list).size() == 2; }));
    // Behind the listing's back the file becomes writable: a request with
    // the listed rights would make it read-only again.
    ::chmod((work + "/a.txt").c_str(), 0644);

    int shown = 0;
    kvtest::DialogDriver<CDlgFilePropStd> ok([&](CDlgFilePropStd& dlg) {
        ++shown;
        if (shown == 2) {
            dlg.Item<QCheckBox>(IDC_READONLY)->click();
        }
        dlg.accept();
    });
    SelectRow(list, "a.txt");
    ASSERT_TRUE(Run(kProperties));
    // A change of the other file runs after anything the first one queued.
    SelectRow(list, "b.txt");
    ASSERT_TRUE(Run(kProperties));
    EXPECT_EQ(shown, 2);
    ASSERT_TRUE(Until([&] { return (Mode(work + "/b.txt") & 0222) == 0; }));
    EXPECT_EQ(Mode(work + "/a.txt"), 0644u);
}

TEST_F(FileCmds_MT, TheContextMenuIsTheFilePopup)
{
    MakeFiles();
    OpenShown(CBrowseSplt::kList);
    ASSERT_TRUE(Show(work));
    CFileListView* list = List();
    ASSERT_TRUE(Until([&] { return Names(list).size() == 3; }));
    SelectRow(list, "a.txt");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            list->GetItemView()->viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(list->GetItemView()->viewport(), &event);
    QMenu* shown = nullptr;
    ASSERT_TRUE(Until([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(w);
            if (menu != nullptr && menu->isVisible()) {
                shown = menu;
            }
        }
        return shown != nullptr;
    }));
    QStringList names;
    for (QAction* a : shown->actions()) {
        if (!a->isSeparator()) {
            names << a->objectName();
        }
    }
    EXPECT_EQ(names.size(), 17);
    EXPECT_TRUE(names.contains(kvres::CommandName(kProperties)));
    shown->close();
}

// A menu opened with the mouse and closed with Escape leaves the keyboard
// focus on the menu bar; the commands still go to the list that had it, as
// they do while a dialog of the window is up.
TEST_F(FileCmds_MT, AMenuBarOrDialogHoldingTheFocusLeavesTheCommandsOnTheList)
{
    MakeFiles();
    OpenShown(CBrowseSplt::kTree | CBrowseSplt::kList);
    ASSERT_TRUE(Show(work));
    CFileListView* list = List();
    ASSERT_TRUE(Until([&] { return Names(list).size() == 3; }));
    SelectRow(list, "a.txt");
    SetClipText("words");
    QMenuBar* bar = wnd->FrameMenuBar();
    ASSERT_NE(bar, nullptr);
    const auto popup = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
    const auto click_menu = [&](int index) {
        QAction* title = bar->actions().at(index);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
        return Until([&] { return popup() != nullptr && popup() == title->menu(); });
    };
    const std::string on = "edit_copy edit_cut edit_select_all file_delete refresh";
    const auto items_on = [&](QMenu* menu) {
        std::string out;
        for (uint32_t id : {kCopy, kCut, kSelectAll, kDelete, kRefresh}) {
            for (QAction* a : menu->actions()) {
                if (a->objectName() == kvres::CommandName(id) && a->isEnabled()) {
                    out += (out.empty() ? "" : " ") + a->objectName().toStdString();
                }
            }
        }
        return out;
    };

    ASSERT_TRUE(click_menu(0)); // &File
    QTest::keyClick(popup(), Qt::Key_Escape);
    ASSERT_TRUE(Until([&] { return popup() == nullptr; }));
    ASSERT_EQ(QApplication::focusWidget(), bar) << "the menu bar is meant to keep the focus";
    QTest::qWait(1); // the idle update of the toolbar's actions
    EXPECT_EQ(EnabledOf({kCopy, kCut, kSelectAll, kDelete, kRefresh}), on);
    for (uint32_t id : {kCopy, kCut, kDelete, kRefresh}) {
        EXPECT_TRUE(wnd->Commands()->FindAction(id)->isEnabled())
            << kvres::CommandName(id).toStdString();
    }
    ASSERT_TRUE(click_menu(1)); // &Edit
    std::string edit_on = items_on(popup());
    QTest::keyClick(popup(), Qt::Key_Escape);
    ASSERT_TRUE(Until([&] { return popup() == nullptr; }));
    ASSERT_TRUE(click_menu(0));
    edit_on += " " + items_on(popup());
    QTest::keyClick(popup(), Qt::Key_Escape);
    ASSERT_TRUE(Until([&] { return popup() == nullptr; }));
    EXPECT_EQ(edit_on, "edit_copy edit_cut edit_select_all file_delete refresh");

    // A dialog of the window holding the focus changes nothing either.
    QDialog dlg(wnd.get());
    auto* field = new QLineEdit(&dlg);
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    field->setFocus();
    ASSERT_TRUE(Until([&] { return QApplication::focusWidget() == field; }));
    EXPECT_EQ(EnabledOf({kCopy, kCut, kSelectAll, kDelete, kRefresh}), on);
}

// A name editor open when a menu is opened with the mouse: the first Escape
// closes the menu and leaves the menu bar the keys (the editor goes with
// its focus), the second leaves the bar. The commands and the toolbar then
// belong to the list again, with no click on it.
// A name editor open, the Edit menu opened with the mouse, then Escape
// twice: the edit commands and the toolbar stay on the list, and with
// `keys` the keys are the list's again too (on a real X server: the
// offscreen platform activates the closed menu's window late and leaves the
// focus nowhere).
void FileCmds_MT::EscapeOutOfTheMenusAfterARename(bool keys)
{
    MakeFiles();
    OpenShown(CBrowseSplt::kTree | CBrowseSplt::kList);
    ASSERT_TRUE(Show(work));
    CFileListView* list = List();
    ASSERT_TRUE(Until([&] { return Names(list).size() == 3; }));
    SelectRow(list, "a.txt");
    ASSERT_TRUE(Run(kCopy));
    // A folder whose name is edited: the copied file may be pasted into it.
    SelectRow(list, "b");
    ASSERT_TRUE(Run(kRename));
    ASSERT_NE(Editor(list), nullptr);
    QMenuBar* bar = wnd->FrameMenuBar();
    ASSERT_NE(bar, nullptr);
    const auto popup = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
    QAction* edit = bar->actions().at(1);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(edit).center());
    ASSERT_TRUE(Until([&] { return popup() != nullptr && popup() == edit->menu(); }));
    QTest::keyClick(popup(), Qt::Key_Escape);
    ASSERT_TRUE(Until([&] { return popup() == nullptr; }));

    const std::string on = "edit_copy edit_cut edit_paste edit_select_all";
    const auto toolbar_on = [&] {
        for (uint32_t id : {kCopy, kCut, kPaste}) {
            if (!wnd->Commands()->FindAction(id)->isEnabled()) {
                return false;
            }
        }
        return true;
    };
    // While the menu bar holds the keys.
    EXPECT_TRUE(Until([&] { return Editor(list) == nullptr; }));
    EXPECT_EQ(EnabledOf({kCopy, kCut, kPaste, kSelectAll}), on);
    EXPECT_TRUE(Until(toolbar_on));
    // Out of the menu bar.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(EnabledOf({kCopy, kCut, kPaste, kSelectAll}), on);
    EXPECT_TRUE(Until(toolbar_on));
    EXPECT_TRUE(std::filesystem::is_directory(work + "/b"));
    if (!keys) {
        return;
    }
    // The keys are the list's again, without a click: a Down arrow moves on
    // from the folder whose name was being edited.
    QAbstractItemView* items = list->GetItemView();
    EXPECT_TRUE(Until([&] { return QApplication::focusWidget() == items; }))
        << "the focus is on "
        << (QApplication::focusWidget() != nullptr
                ? QApplication::focusWidget()->metaObject()->className()
                : "nothing");
    ASSERT_EQ(items->currentIndex().siblingAtColumn(0).data().toString(), "b");
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_NE(items->currentIndex().siblingAtColumn(0).data().toString(), "b");

    // A pane clicked before the menus keeps the keys after them.
    CFileTreeView* tree = Tree();
    ASSERT_NE(tree, nullptr);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(Until([&] { return QApplication::focusWidget() == tree; }));
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(edit).center());
    ASSERT_TRUE(Until([&] { return popup() != nullptr && popup() == edit->menu(); }));
    QTest::keyClick(popup(), Qt::Key_Escape);
    ASSERT_TRUE(Until([&] { return popup() == nullptr; }));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(Until([&] { return QApplication::focusWidget() == tree; }));
    // Whatever was queued on leaving the menus has run by now.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), tree);
}

TEST_F(FileCmds_MT, EscapeOutOfTheMenusAfterARenameLeavesTheCommandsOnTheList)
{
    EscapeOutOfTheMenusAfterARename(false);
}

TEST_F(FileCmds_MT, EscapeOutOfTheMenusAfterARenameGivesTheKeysBackToTheListOnAnXServer)
{
    if (!qgetenv(kXvfbChildVar).isEmpty()) {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        EscapeOutOfTheMenusAfterARename(true);
        return;
    }
    if (kvtest::XServer::Program().isEmpty()) {
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    }
    kvtest::XServer server;
    const QString display = server.Start(QStringLiteral("1024x768x24"));
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    kvtest::RunOnDisplay(
        display, kXvfbChildVar, QStringLiteral("1"),
        "FileCmds_MT.EscapeOutOfTheMenusAfterARenameGivesTheKeysBackToTheListOnAnXServer", 120000);
}

// The click that brings a window to the front only does that, even on the
// selected name, whether the window manager activates the window before it
// hands over the click or after; a later click on the name renames it.
TEST_F(FileCmds_MT, TheClickThatActivatesTheWindowStartsNoRename)
{
    MakeFiles();
    OpenShown(CBrowseSplt::kList);
    ASSERT_TRUE(Show(work));
    CFileListView* list = List();
    ASSERT_TRUE(Until([&] { return Names(list).size() == 3; }));
    SelectRow(list, "a.txt");
    QAbstractItemView* items = list->GetItemView();
    const auto name_at = [&] {
        for (int row = 0; row < list->GetModel()->rowCount(); ++row) {
            const QModelIndex i = list->GetModel()->index(row, 0);
            if (i.data().toString() == "a.txt") {
                return items->visualRect(i).center();
            }
        }
        return QPoint();
    };
    QWidget other;
    other.resize(200, 100);
    other.show();
    const auto to_back = [&] {
        other.activateWindow();
        return QTest::qWaitForWindowActive(&other);
    };
    // Longer than the time a click's rename waits for a second click.
    const int rename_wait = QApplication::doubleClickInterval() + 300;

    ASSERT_TRUE(to_back());
    wnd->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(wnd.get()));
    QTest::mouseClick(items->viewport(), Qt::LeftButton, {}, name_at());
    QTest::qWait(rename_wait);
    EXPECT_EQ(Editor(list), nullptr) << "activated first, then clicked";

    ASSERT_TRUE(to_back());
    QTest::mouseClick(items->viewport(), Qt::LeftButton, {}, name_at());
    wnd->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(wnd.get()));
    QTest::qWait(rename_wait);
    EXPECT_EQ(Editor(list), nullptr) << "clicked, then activated";

    ASSERT_TRUE(list->selectionModel()->isSelected(list->GetModel()->index(1, 0)) ||
                list->selectionModel()->selectedRows().size() == 1);
    QTest::mouseClick(items->viewport(), Qt::LeftButton, {}, name_at());
    EXPECT_TRUE(Until([&] { return Editor(list) != nullptr; })) << "a click in the front window";
}

TEST_F(FileCmds_MT, CloseHidesTheWindow)
{
    OpenShown(CBrowseSplt::kList);
    const QPointer<CBrowseSplt> w(wnd.get());
    ASSERT_TRUE(Run(kClose));
    EXPECT_TRUE(w->isVisible()) << "closed after the command has returned";
    // An idle window is destroyed once hidden.
    EXPECT_TRUE(Until([&] { return w == nullptr || !w->isVisible(); }));
    if (w == nullptr) {
        (void)wnd.release();
    }
}

} // namespace

namespace {

// Folders, and folders mixed with files, go the ways files go: Ctrl+C and
// Ctrl+V, Ctrl+X, Delete and Rename, from the list and from the folder
// tree; the tree offers a new folder and a paste into the selected one.
TEST_F(FileCmds_MT, FoldersAreCopiedCutDeletedAndRenamedAsFilesAre)
{
    const std::string src = work + "/src";
    const std::string dst = work + "/dst";
    for (const std::string& d : {src, dst, src + "/dir", src + "/tree"}) {
        ASSERT_TRUE(KV_File::mkdir(d.c_str()));
    }
    ASSERT_TRUE(write_file(src + "/dir/inner.txt", "in"));
    ASSERT_TRUE(write_file(src + "/tree/leaf.txt", "leaf"));
    ASSERT_TRUE(write_file(src + "/f.txt", "f"));
    const uint16_t side = CBrowseSplt::kTree | CBrowseSplt::kList;
    OpenShown(static_cast<uint16_t>(side | side << 8), true);
    ASSERT_TRUE(Show(src, CBrowseSplt::kLeft));
    ASSERT_TRUE(Show(dst, CBrowseSplt::kRight));
    CFileListView* left = List(CBrowseSplt::kLeft);
    CFileListView* right = List(CBrowseSplt::kRight);
    ASSERT_TRUE(Until([&] { return Names(left).size() == 3; }));
    kvtest::DialogDriver<CDlgAppInfo> notes([](CDlgAppInfo& d) { d.accept(); });
    kvtest::DialogDriver<CDlgAsk> yes(
        [](CDlgAsk& dlg) { dlg.Item<QPushButton>(IDC_YES)->click(); });
    // A question that just closed may not have handed the activation back
    // (no window manager here).
    auto activate = [this] {
        wnd->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(wnd.get()));
    };
    // The key of the command `id`, once the window's idle update has
    // enabled its action for the view with the focus.
    auto keys = [&](QWidget* view, uint32_t id, Qt::Key key,
                    Qt::KeyboardModifiers mods = Qt::NoModifier) {
        activate();
        view->setFocus();
        // A person selects with the mouse, which has the window update its
        // commands; the selection set here does not.
        CCommandLayer::Of(wnd.get())->RequestUpdate();
        QAction* action = CCommandLayer::Of(wnd.get())->Action(id);
        ASSERT_TRUE(Until([action] { return action->isEnabled(); })) << id;
        QTest::keyClick(QApplication::focusWidget(), key, mods);
    };
    auto exists = [](const std::string& p) { return std::filesystem::exists(p); };
    auto listed = [](CFileListView* list, const char* name) {
        const auto names = Names(list);
        return std::find(names.begin(), names.end(), name) != names.end();
    };

    // A folder and a file copied together.
    SelectRow(left, "dir");
    left->selectionModel()->select(left->GetModel()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(left->selectionModel()->selectedRows().size(), 2);
    keys(left, kCopy, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(ClipHasFiles());
    right->clearSelection();
    keys(right, kPaste, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(Until([&] { return exists(dst + "/dir/inner.txt") && exists(dst + "/f.txt"); }));

    // Renamed in the list.
    ASSERT_TRUE(Until([&] { return listed(right, "dir") && listed(right, "f.txt"); }));
    SelectRow(right, "dir");
    ASSERT_TRUE(Run(kRename));
    QLineEdit* editor = Editor(right);
    ASSERT_NE(editor, nullptr);
    editor->setText("moved");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(Until([&] { return exists(dst + "/moved/inner.txt"); }));

    // Cut on the right, pasted on the left.
    ASSERT_TRUE(Until([&] {
        const auto names = Names(right);
        return std::find(names.begin(), names.end(), "moved") != names.end();
    }));
    SelectRow(right, "moved");
    keys(right, kCut, Qt::Key_X, Qt::ControlModifier);
    left->clearSelection();
    keys(left, kPaste, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(Until([&] { return exists(src + "/moved/inner.txt") && !exists(dst + "/moved"); }));

    // Deleted with the Delete key, once the question is answered.
    keys(left, kRefresh, Qt::Key_F5);
    ASSERT_TRUE(Until([&] { return listed(left, "moved"); }));
    SelectRow(left, "moved");
    keys(left, kDelete, Qt::Key_Delete);
    ASSERT_TRUE(Until([&] { return !exists(src + "/moved"); }))
        << wnd->StatusText().toStdString() << " asked " << yes.handled;

    // In the folder tree: the folder is copied from there, and the tree
    // offers a new folder and a paste into the selected one.
    CFileTreeView* tree = Tree(CBrowseSplt::kLeft);
    KV_PathDef folder = Data(CBrowseSplt::kLeft)->GetPath();
    KV_PathDef gone = folder;
    folder.append("tree");
    gone.append("moved");
    ASSERT_TRUE(
        Until([&] { return tree->ItemOf(folder) != nullptr && tree->ItemOf(gone) == nullptr; }));
    // Clicked as a person clicks it.
    auto click = [&] {
        activate();
        const QModelIndexList found = static_cast<QTreeView*>(tree)->model()->match(
            static_cast<QTreeView*>(tree)->model()->index(0, 0), Qt::DisplayRole,
            QStringLiteral("tree"), 1, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1);
        tree->scrollTo(found.front());
        // On the row where it is in sight: under a deep temporary folder
        // the indented name runs past the pane's edge, and a click at the
        // middle of its rectangle lands beside the pane.
        const QRect row = tree->visualRect(found.front());
        const QPoint at(std::min(row.center().x(), tree->viewport()->width() - 4),
                        row.center().y());
        ASSERT_EQ(tree->indexAt(at), found.front());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::qWait(1);
        ASSERT_EQ(tree->currentIndex(), found.front());
    };
    click();
    EXPECT_TRUE(Enabled(kNewDir));
    EXPECT_EQ(EnabledOf({kCopy, kCut, kDelete, kRename}),
              "edit_copy edit_cut file_delete file_rename");
    keys(tree, kCopy, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(ClipHasFiles());
    right->clearSelection();
    keys(right, kPaste, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(Until([&] { return exists(dst + "/tree/leaf.txt"); }));
    // A file of the other side pasted into the folder selected in the tree
    // (which the left list shows now).
    SelectRow(right, "f.txt");
    keys(right, kCopy, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(ClipHasFiles());
    click();
    EXPECT_EQ(EnabledOf({kPaste, kExtPaste}), "edit_paste edit_ext_paste");
    ASSERT_TRUE(Run(kPaste));
    ASSERT_TRUE(Until([&] { return exists(src + "/tree/f.txt"); }));
}

} // namespace

namespace {

// The session notices of the engine's workers change no view: the folder
// tree is not scrolled or re-selected under the user, and a name being typed
// in it (a rename, a new folder) stays open with what was typed; nothing is
// renamed or made until the user ends the edit.
TEST_F(FileCmds_MT, SessionNoticesLeaveTheViewsAlone)
{
    ASSERT_TRUE(KV_File::mkdir((work + "/b").c_str()));
    for (int i = 0; i < 80; ++i) {
        ASSERT_TRUE(KV_File::mkdir((work + "/b/f" + std::to_string(100 + i)).c_str()));
    }
    OpenShown(CBrowseSplt::kTree | CBrowseSplt::kList);
    ASSERT_TRUE(Show(work + "/b"));
    CFileTreeView* tree = Tree();
    KV_PathDef last = Data()->GetPath();
    last.append("f179");
    ASSERT_TRUE(Until([&] { return tree->ItemOf(last) != nullptr; }));
    KV_Informer* informer = Data()->GetInformer();
    ASSERT_NE(informer, nullptr);
    int probes = 0;
    // A worker's session notice, then a probe that shows when it has been
    // handled.
    auto notice = [&] {
        const QString probe = QStringLiteral("probe %1").arg(++probes);
        informer->send(new KV_MsgSessNtf(0, KV_SessInfo()));
        informer->send(new KV_MsgErrNtf(1, KV_String(probe.toUtf8().constData())));
        ASSERT_TRUE(Until([&] { return wnd->StatusText().endsWith(probe); }));
    };

    // Scrolled down to the last folders, as with the mouse wheel.
    QScrollBar* bar = tree->verticalScrollBar();
    tree->expand(tree->currentIndex()); // its "+" clicked
    // Once the tree has laid the folders out: both scroll bars there as
    // they are to stay (the one sideways, where the names are wider than
    // the view beside the other, takes a row's height from the view).
    ASSERT_TRUE(Until([&] {
        return bar->maximum() > 0 && bar->isVisible() &&
               tree->horizontalScrollBar()->isVisible() ==
                   (tree->columnWidth(0) > tree->viewport()->width());
    }));
    bar->setValue(bar->maximum());
    const QModelIndex current = tree->currentIndex();
    notice();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(tree->currentIndex(), current);

    struct Case
    {
        uint32_t command;
        const char* typed;
        Qt::Key end;
        const char* made; // what the end of the edit leaves on the disk
    };
    const Case cases[] = {
        {kRename, "half", Qt::Key_Escape, "/b"},
        {kNewDir, "fresh", Qt::Key_Return, "/b/fresh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        tree->setFocus();
        ASSERT_TRUE(Run(c.command));
        QLineEdit* editor = Editor(tree);
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, QString::fromLatin1(c.typed));
        notice();
        EXPECT_EQ(Editor(tree), editor);
        EXPECT_EQ(editor->text(), QString::fromLatin1(c.typed));
        EXPECT_FALSE(std::filesystem::exists(work + "/" + c.typed));
        EXPECT_FALSE(std::filesystem::exists(work + "/b/" + c.typed));
        QTest::keyClick(editor, c.end);
        ASSERT_TRUE(Until([&] { return std::filesystem::is_directory(work + c.made); }));
        ASSERT_TRUE(Until([&] { return Editor(tree) == nullptr; }));
    }
    EXPECT_FALSE(std::filesystem::exists(work + "/half"));
}

} // namespace

namespace {

// The status bar counts the entries of the folder the focused pane shows,
// and their sizes: after a change of folder, a copy into it and a delete
// from it; a folder that could not be listed has no counts.
// Reads every folder's entries but those of one named "gone", which fail
// as on a failing disk. A folder removed from the disk instead could leave
// the list before the test enters it: a pane lists its folder again when a
// request ends.
struct dirent* GoneCannotBeRead(DIR* d)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd(d));
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n > 0 && std::string_view(path, static_cast<size_t>(n)).ends_with("/gone")) {
        errno = EIO;
        return nullptr;
    }
    return ::readdir(d);
}

TEST_F(FileCmds_MT, TheCountsAreThoseOfTheShownFolder)
{
    const std::string many = work + "/many";
    const std::string two = work + "/two";
    ASSERT_TRUE(KV_File::mkdir(many.c_str()));
    ASSERT_TRUE(KV_File::mkdir(two.c_str()));
    for (int i = 0; i < 27; ++i) {
        ASSERT_TRUE(write_file(many + "/f" + std::to_string(10 + i), std::string(100, 'x')));
    }
    ASSERT_TRUE(write_file(two + "/a", "1"));
    ASSERT_TRUE(write_file(two + "/b", "22"));
    ASSERT_TRUE(KV_File::mkdir((two + "/gone").c_str()));
    OpenShown(CBrowseSplt::kList | (CBrowseSplt::kList << 8), true);
    ASSERT_TRUE(Show(many, CBrowseSplt::kLeft));
    ASSERT_TRUE(Show(many, CBrowseSplt::kRight));
    CFileListView* left = List(CBrowseSplt::kLeft);
    CFileListView* right = List(CBrowseSplt::kRight);
    auto size = [](double bytes) { return FormatByteAmount(bytes, false, true).toStdString(); };
    auto counts = [&](const char* count, double bytes) {
        return Until([&] {
            return wnd->CountText().toStdString() == count &&
                   wnd->SizeText().toStdString() == size(bytes);
        });
    };
    right->setFocus();
    ASSERT_TRUE(counts("27 item(s)", 2700)) << wnd->CountText().toStdString();

    // Another folder: its own counts.
    ASSERT_TRUE(Show(two, CBrowseSplt::kRight));
    EXPECT_TRUE(counts("3 item(s)", 3))
        << wnd->CountText().toStdString() << " " << wnd->SizeText().toStdString();

    // A file copied in from the other pane.
    SelectRow(left, "f10");
    ASSERT_TRUE(Run(kCopy));
    right->setFocus();
    right->clearSelection();
    ASSERT_TRUE(Run(kPaste));
    EXPECT_TRUE(Until([&] { return wnd->CountText() == "4 item(s)"; }))
        << wnd->CountText().toStdString();

    // A file deleted.
    kvtest::DialogDriver<CDlgAsk> yes(
        [](CDlgAsk& dlg) { dlg.Item<QPushButton>(IDC_YES)->click(); });
    ASSERT_TRUE(Until([&] {
        const auto names = Names(right);
        return std::find(names.begin(), names.end(), "f10") != names.end();
    }));
    SelectRow(right, "b");
    ASSERT_TRUE(Run(kDelete));
    EXPECT_TRUE(Until([&] { return wnd->CountText() == "3 item(s)"; }))
        << wnd->CountText().toStdString();

    // A folder that cannot be listed is not entered: the counts stay
    // those of the shown folder.
    struct ReadHook
    {
        ReadHook() { KV_FileFind::set_read_hook(GoneCannotBeRead); }
        ~ReadHook() { KV_FileFind::set_read_hook(nullptr); }
    } gone_cannot_be_read;
    // The delete question took the activation along (no window manager).
    wnd->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(wnd.get()));
    SelectRow(right, "gone");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(Until([&] { return wnd->StatusText().startsWith(QLatin1String("\r\n")); }));
    EXPECT_TRUE(Until([&] {
        return wnd->CountText() == "3 item(s)" && wnd->SizeText().toStdString() == size(101);
    })) << wnd->CountText().toStdString()
        << " " << wnd->SizeText().toStdString();

    // The shown folder's own listing failing (it went away since): no
    // counts, and never a wrapped -1.
    std::filesystem::remove_all(two);
    right->setFocus();
    // Refresh is greyed while the pane still lists (it lists its own
    // folder again after the failed entry) or before the focus reached it.
    ASSERT_TRUE(Until([&] { return Enabled(kRefresh); }));
    ASSERT_TRUE(Run(kRefresh));
    EXPECT_TRUE(Until([&] { return wnd->CountText().isEmpty() && wnd->SizeText().isEmpty(); }))
        << wnd->CountText().toStdString();
}

} // namespace

namespace {

// What a finished request brought into a folder shows without F5: a copied
// file's row has its size and date, a moved file leaves the folder it came
// from and arrives in the other.
TEST_F(FileCmds_MT, AFinishedRequestShowsWhatItBrought)
{
    const std::string src = work + "/src";
    const std::string dst = work + "/dst";
    ASSERT_TRUE(KV_File::mkdir(src.c_str()));
    ASSERT_TRUE(KV_File::mkdir(dst.c_str()));
    ASSERT_TRUE(write_file(src + "/a.txt", "hello"));
    ASSERT_TRUE(write_file(src + "/m.txt", "moved"));
    OpenShown(CBrowseSplt::kList | (CBrowseSplt::kList << 8), true);
    ASSERT_TRUE(Show(src, CBrowseSplt::kLeft));
    ASSERT_TRUE(Show(dst, CBrowseSplt::kRight));
    CFileListView* left = List(CBrowseSplt::kLeft);
    CFileListView* right = List(CBrowseSplt::kRight);
    kvtest::DialogDriver<CDlgAppInfo> notes([](CDlgAppInfo& d) { d.accept(); });
    // The text of the column headed `title` in the row of `name`.
    auto cell = [](CFileListView* list, const char* name, const char* title) -> std::string {
        const CFileListModel* m = list->GetModel();
        for (int row = 0; row < m->rowCount(); ++row) {
            if (m->index(row, 0).data().toString() != QLatin1String(name)) {
                continue;
            }
            for (int col = 0; col < m->columnCount(); ++col) {
                if (m->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString() ==
                    QLatin1String(title)) {
                    return m->index(row, col).data().toString().toStdString();
                }
            }
        }
        return "(no row)";
    };

    SelectRow(left, "a.txt");
    ASSERT_TRUE(Run(kCopy));
    right->setFocus();
    right->clearSelection();
    ASSERT_TRUE(Run(kPaste));
    EXPECT_TRUE(Until([&] { return cell(right, "a.txt", "Size") == "5"; }))
        << cell(right, "a.txt", "Size");
    EXPECT_NE(cell(right, "a.txt", "Time"), "");

    SelectRow(left, "m.txt");
    ASSERT_TRUE(Run(kCut));
    right->setFocus();
    right->clearSelection();
    ASSERT_TRUE(Run(kPaste));
    EXPECT_TRUE(Until([&] {
        return cell(right, "m.txt", "Size") == "5" && cell(left, "m.txt", "Size") == "(no row)";
    })) << cell(right, "m.txt", "Size")
        << " " << cell(left, "m.txt", "Size");
}

} // namespace
