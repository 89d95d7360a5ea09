// The column chooser, the folder and command dialogs, and the registration
// dialog's list of data sources.
#include "dialogs/dlgchdir.h"
#include "dialogs/dlgfilereg.h"
#include "dialogs/dlgselcols.h"
#include "res/ids.h"

#include "core/settings.h"
#include "datasources/kv_dstreenodeds.h"
#include "foundation/kv_file.h"
#include "props/dsprop.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_testdir.h"
#include "support/kv_testtools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Reads every row's text, top to bottom, so a list's whole content can be compared with a vector
// literal in one expectation.
std::vector<std::string> Titles(const QListWidget* list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) {
        out.push_back(list->item(i)->text().toStdString());
    }
    return out;
}

// Selects the items of `titles` in `list` (and nothing else).
void Select(QListWidget* list, const std::vector<std::string>& titles)
{
    list->clearSelection();
    for (int i = 0; i < list->count(); ++i) {
        for (const std::string& t : titles) {
            // Each row is checked against every wanted title, so several rows can be selected at
            // once. A title that matches no row is skipped without error, which leaves that column
            // unselected.
            if (list->item(i)->text().toStdString() == t) {
                list->item(i)->setSelected(true);
            }
        }
    }
}

// Opens a CDlgSelCols from column indices and reaches its two lists and two buttons by resource id
// through Item<T>.
class SelColsTest : public ::testing::Test
{
protected:
    QListWidget* Available() { return dlg->Item<QListWidget>(IDC_AVAILABLE); }
    QListWidget* Selected() { return dlg->Item<QListWidget>(IDC_SELECTED); }
    QPushButton* Add() { return dlg->Item<QPushButton>(IDC_COL_ADD); }
    QPushButton* Remove() { return dlg->Item<QPushButton>(IDC_COL_REMOVE); }

    // Assigning to the unique_ptr destroys any dialog from an earlier call, so the table-driven
    // test can reopen once per case. An empty `applies` is passed on unchanged.
    void Open(const std::vector<int>& columns, std::function<bool(int)> applies = {})
    {
        dlg = std::make_unique<CDlgSelCols>(columns, applies, nullptr);
        dlg->show();
    }

    std::unique_ptr<CDlgSelCols> dlg;
};

// The expectations map indices to titles: 0 Name, 1 Size, 2 Type, 3 Time, 4 Permissions. `applies`
// rejects 5 and 6, so {3, 0, 6} opens as Time, Name and GetColumns gives {3, 0}. The rejected
// columns do not reach Available either.
TEST_F(SelColsTest, OpensWithTheApplicableColumnsInDisplayOrder)
{
    // A local list: no User and Group; a stored Group column is dropped.
    Open({3, 0, 6}, [](int i) { return i != 5 && i != 6; });
    EXPECT_EQ(Titles(Selected()), (std::vector<std::string>{"Time", "Name"}));
    EXPECT_EQ(Titles(Available()), (std::vector<std::string>{"Size", "Type", "Permissions"}));
    EXPECT_EQ(dlg->GetColumns(), (std::vector<int>{3, 0}));
    // Both buttons start disabled because neither list has a selection yet.
    EXPECT_FALSE(Add()->isEnabled());
    EXPECT_FALSE(Remove()->isEnabled());
    EXPECT_EQ(dlg->windowTitle(), "Select columns");
}

TEST_F(SelColsTest, NameAndTheLastColumnStay)
{
    // A case gives the shown indices, the titles picked in the Selected list, whether Remove is
    // then enabled, and the columns left after the click.
    struct Case
    {
        std::vector<int> shown;
        std::vector<std::string> picked;
        bool enabled;
        std::vector<int> after;
    };
    const Case cases[] = {
        // "Name" alone can never go.
        {{0, 1, 2}, {"Name"}, false, {0, 1, 2}},
        // Selected with others, the others go and "Name" stays.
        {{0, 1, 2}, {"Name", "Size"}, true, {0, 2}},
        {{0, 1, 2}, {"Size", "Type"}, true, {0}},
        // The last column stays, even when it is not "Name".
        {{3}, {"Time"}, false, {3}},
        {{3, 1}, {"Time", "Size"}, true, {3}},
    };
    for (const Case& c : cases) {
        // Labels a failure with the first picked title and the number of shown columns, such as
        // "Name of 3".
        SCOPED_TRACE(c.picked.front() + " of " + std::to_string(c.shown.size()));
        Open(c.shown);
        Select(Selected(), c.picked);
        EXPECT_EQ(Remove()->isEnabled(), c.enabled);
        // Clicked even when disabled: the rule holds in the handler too.
        QMetaObject::invokeMethod(Remove(), "clicked");
        EXPECT_EQ(dlg->GetColumns(), c.after);
        EXPECT_EQ(Selected()->count(), static_cast<int>(c.after.size()));
    }
}

TEST_F(SelColsTest, ColumnsComeBackAtTheEndAndSelectionsExcludeEachOther)
{
    // Removing Size from {0, 1, 2, 3} puts it back in Available ahead of Permissions, User and
    // Group. Adding Size and Group then appends them in Available's order: {0, 2, 3} plus {1, 6}
    // gives {0, 2, 3, 1, 6}.
    Open({0, 1, 2, 3});
    Select(Selected(), {"Size"});
    Remove()->click();
    EXPECT_EQ(Titles(Available()),
              (std::vector<std::string>{"Size", "Permissions", "User", "Group"}));
    Select(Available(), {"Size", "Group"});
    EXPECT_TRUE(Add()->isEnabled());
    // Picking rows in Available has cleared any selection in Selected, so only one list ever holds
    // a selection.
    EXPECT_TRUE(Selected()->selectedItems().isEmpty());
    Add()->click();
    EXPECT_EQ(dlg->GetColumns(), (std::vector<int>{0, 2, 3, 1, 6}));
    EXPECT_EQ(Titles(Selected()),
              (std::vector<std::string>{"Name", "Type", "Time", "Size", "Group"}));
    Select(Available(), {"User"});
    Select(Selected(), {"Type"});
    // Selecting Type in Selected cleared User in Available, so Add goes off while Remove goes on.
    EXPECT_TRUE(Available()->selectedItems().isEmpty());
    EXPECT_FALSE(Add()->isEnabled());
    EXPECT_TRUE(Remove()->isEnabled());

    // IsDefault reports this check box as it stood when the dialog was accepted.
    dlg->Item<QCheckBox>(IDC_DEFAULT)->setChecked(true);
    dlg->accept();
    EXPECT_TRUE(dlg->IsDefault());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

// The folder is copied into the edit when shown and copied back only by accept. The reject leaves
// "/start" even though the edit already holds "/pub/other". CDlgUsrDefCmd below returns its
// command the same way.
TEST(CDlgChdir, TheTextGoesBackOnOkOnly)
{
    CDlgChdir dlg;
    dlg.folder = "/start";
    dlg.show();
    auto* edit = dlg.Item<QLineEdit>(IDC_FOLDER);
    EXPECT_EQ(edit->text(), "/start");
    edit->setText("/pub/other");
    dlg.reject();
    EXPECT_EQ(dlg.folder, "/start");
    dlg.accept();
    EXPECT_EQ(dlg.folder, "/pub/other");

    CDlgUsrDefCmd cmd;
    cmd.show();
    cmd.Item<QLineEdit>(IDC_COMMAND)->setText("SITE CHMOD 644 a");
    cmd.accept();
    EXPECT_EQ(cmd.command, "SITE CHMOD 644 a");
    EXPECT_EQ(cmd.windowTitle(), "Send a custom command");
}

// Each test gets a fresh pool whose settings path is the temp dir. Its default tree gains one FTP
// source named "ftp.example.com".
class FileRegTest : public kvtest::TempDirTest
{
protected:
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        CKivrelApp* app = CKivrelApp::Instance();
        // Deleting first makes CreatePool start from no pool, whatever an earlier test left.
        app->DeletePool();
        ASSERT_TRUE(app->CreatePool());
        pool = app->GetPool();
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SETTINGS, dir.c_str()));
        // An empty kivrel.ds makes load start from the default tree.
        ASSERT_TRUE(kvtest::write_file(dir / "kivrel.ds", ""));
        ASSERT_TRUE(pool->tree().load(pool->man_trans()));
        KV_DsTreeNodeFtp n;
        n.set_name("ftp.example.com");
        n.params_ftp().set_dst_addr("ftp.example.com");
        // The node is created under the FTP group's node; a null result would mean it was not
        // added.
        ASSERT_NE(pool->tree().create(pool->tree().find(KV_DS_NODE_FTP, true), &n, 0, true),
                  nullptr);
    }
    // Deleting the pool keeps this test's tree out of later tests.
    void TearDown() override { CKivrelApp::Instance()->DeletePool(); }

    // Returns the entries of the data-source combo in their listed order.
    std::vector<std::string> Items(CDlgFileReg& dlg)
    {
        std::vector<std::string> out;
        auto* combo = dlg.Item<QComboBox>(IDC_DS);
        for (int i = 0; i < combo->count(); ++i) {
            out.push_back(combo->itemText(i).toStdString());
        }
        return out;
    }

    KV_FileManPool* pool = nullptr;
};

TEST_F(FileRegTest, ListsTheMatchingSourcesAndANewOne)
{
    // No source matches this host, so the combo offers only the "[ New ]" entry. Accepting returns
    // the edited file text and a selection marked as new.
    CDlgFileReg unknown(KV_DS_NODE_FTP, "ftp.nowhere.org", "/pub/a.zip", false, nullptr);
    unknown.show();
    EXPECT_EQ(Items(unknown), (std::vector<std::string>{"ftp.nowhere.org [ New ]"}));
    EXPECT_EQ(unknown.Item<QLineEdit>(IDC_FILE)->text(), "/pub/a.zip");
    unknown.Item<QLineEdit>(IDC_FILE)->setText("/pub/b.zip");
    unknown.accept();
    EXPECT_EQ(unknown.GetFileText(), "/pub/b.zip");
    ASSERT_NE(unknown.GetSelInfo(), nullptr);
    EXPECT_TRUE(unknown.GetSelInfo()->new_node());

    // A matching source comes first and is preselected, with the "[ New ]" entry after it. A
    // reject leaves GetSelInfo null.
    CDlgFileReg known(KV_DS_NODE_FTP, "ftp.example.com", "/x", false, nullptr);
    known.show();
    const std::vector<std::string> items = Items(known);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], "ftp.example.com");
    EXPECT_EQ(items[1], "ftp.example.com [ New ]");
    EXPECT_EQ(known.Item<QComboBox>(IDC_DS)->currentIndex(), 0);
    known.reject();
    EXPECT_EQ(known.GetSelInfo(), nullptr);
}

// "Properties" opens the sheet of the chosen data source: a known one is
// changed in the tree and in the clone the caller reads after OK, a new one
// only in its clone (the caller adds it later); Cancel changes nothing.
TEST_F(FileRegTest, PropertiesEditTheChosenSource)
{
    // Settings go to the temp dir while the sheet runs. The environment is reset at the end so
    // later tests do not write there.
    CSettingsEnv env;
    env.user_conf = QString::fromStdString(dir / "config/kivrel.conf");
    env.tmp = QString::fromUtf8(dir.c_str());
    SetSettingsEnv(env);
    struct Case
    {
        int item; // 0 the known data source, 1 the new one
        bool ok;
        const char* comment;
    } const cases[] = {{0, false, "Not kept"}, {0, true, "Nightly"}, {1, true, "Fresh"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.item << (c.ok ? " OK" : " Cancel"));
        CDlgFileReg dlg(KV_DS_NODE_FTP, "ftp.example.com", "/x", false, nullptr);
        dlg.show();
        dlg.Item<QComboBox>(IDC_DS)->setCurrentIndex(c.item);
        QString title;
        // Fills the sheet's user and comment, then accepts or rejects. If the sheet is still
        // visible afterwards, it is rejected so that the Properties click can return.
        kvtest::DialogDriver<CDsProp> sheet([&](CDsProp& s) {
            title = s.windowTitle();
            s.GetPage(0)->Item<QLineEdit>(IDC_USER)->setText("joe");
            s.GetPage(0)->Item<QPlainTextEdit>(IDC_COMMENT)->setPlainText(c.comment);
            c.ok ? s.accept() : s.reject();
            if (s.isVisible()) {
                s.reject();
            }
        });
        QStringList errors;
        // Any message box is recorded and dismissed, so an unexpected error fails the test instead
        // of blocking it.
        kvtest::DialogDriver<QMessageBox> boxes([&](QMessageBox& box) {
            errors << box.text();
            box.reject();
        });
        dlg.Item<QPushButton>(IDC_DS_PROPS)->click();
        EXPECT_EQ(sheet.handled, 1);
        EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
        EXPECT_EQ(title, "ftp.example.com properties");
        dlg.accept();
        ASSERT_NE(dlg.GetSelInfo(), nullptr);
        EXPECT_EQ(dlg.GetSelInfo()->new_node(), c.item == 1);
        // The tree node is looked up by name; the clone is the copy handed back with the
        // selection.
        const KV_String in_tree = pool->tree().find(KV_String("ftp.example.com"))->comment();
        const KV_String in_clone = dlg.GetSelInfo()->clone()->comment();
        if (!c.ok) {
            EXPECT_EQ(in_tree, KV_String(""));
            EXPECT_EQ(in_clone, KV_String(""));
        } else if (c.item == 0) {
            EXPECT_EQ(in_tree, KV_String(c.comment));
            EXPECT_EQ(in_clone, KV_String(c.comment));
        } else {
            EXPECT_EQ(in_tree, KV_String("Nightly")) << "the known one keeps its own";
            EXPECT_EQ(in_clone, KV_String(c.comment));
        }
    }
    SetSettingsEnv(CSettingsEnv());
}

} // namespace
