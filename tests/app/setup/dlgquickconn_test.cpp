// Quick connect: picking from the history, the anonymous box by scheme, the
// refused inputs, and what Connect records.
#include "res/ids.h"
#include "setup/dlgquickconn.h"

#include "core/settings.h"
#include "setup/setupentry.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_testdir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

// Records the error boxes instead of showing them.
class QuickConn : public CDlgQuickConn
{
public:
    // No parent widget, so the dialog is a top-level window of its own.
    QuickConn() : CDlgQuickConn(nullptr) {}
    // Each error text ShowError received, in order.
    QStringList errors;
    // The field handed with the last error, compared against the expected control.
    QWidget* focus = nullptr;

protected:
    // Replaces the error box so accept() can be driven without a modal window blocking the test.
    void ShowError(const QString& text, QWidget* field) override
    {
        errors << text;
        focus = field;
    }
};

class QuickConnTest : public kvtest::TempDirTest
{
protected:
    // Points the user settings file into the temporary directory, so history and profile values
    // start empty in each test.
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        CSettingsEnv env;
        env.user_conf = QString::fromStdString(dir / "kivrel.conf");
        SetSettingsEnv(env);
    }

    // Saves the entries to the profile before a dialog is built, because the dialog reads its
    // history from there.
    static void Store(std::initializer_list<CQuickConnItem> items)
    {
        CQuickConnHistory h;
        for (const CQuickConnItem& it : items) {
            h.Add(it);
        }
        ASSERT_TRUE(h.SaveToProfile());
    }
    // anonymous and temporary are 0/1 flags; time becomes the entry's last use.
    static CQuickConnItem Item(const char* url, long time, const char* user, const char* pass,
                               uint8_t anonymous, uint8_t temporary)
    {
        CQuickConnItem it;
        it.url = url;
        it.user = user;
        it.pass = pass;
        it.anonymous = anonymous;
        it.temporary = temporary;
        it.last_use = KV_Time(time);
        return it;
    }

    // Helpers fetching the dialog's controls by resource id.
    static QComboBox* Url(CDlgQuickConn& d) { return d.Item<QComboBox>(IDC_SERVER); }
    static QCheckBox* Anon(CDlgQuickConn& d) { return d.Item<QCheckBox>(IDC_ANONYMOUS); }
    static QCheckBox* Temp(CDlgQuickConn& d) { return d.Item<QCheckBox>(IDC_TEMPORARY); }
    static QLineEdit* Edit(CDlgQuickConn& d, int id) { return d.Item<QLineEdit>(id); }
};

TEST_F(QuickConnTest, HistoryFillsTheLogin)
{
    Store({Item("sftp://ssh.example.com", 100, "anna", "pw", 0, 0),
           Item("ftp://files.example.com", 200, "", "", 1, 1)});
    // Sets the temporary box's start state to unchecked, whatever the entries hold.
    WriteProfileInt("UI", "QuickConnTmp", 0);
    QuickConn dlg;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Kivrel: Quick connect");
    ASSERT_EQ(Url(dlg)->count(), 2);
    EXPECT_EQ(Url(dlg)->itemText(0), "ftp://files.example.com") << "alphabetical";
    EXPECT_EQ(Url(dlg)->itemText(1), "sftp://ssh.example.com");
    // The edit field starts empty even with history; the anonymous box starts checked.
    EXPECT_TRUE(Url(dlg)->currentText().isEmpty());
    EXPECT_TRUE(Anon(dlg)->isChecked());
    EXPECT_FALSE(Temp(dlg)->isChecked());

    // Typing an entry's URL exactly picks it.
    Url(dlg)->setEditText("sftp://ssh.example.com");
    // An exact match copies the entry's login into the fields and its anonymous flag into the box.
    EXPECT_EQ(Edit(dlg, IDC_USER)->text(), "anna");
    EXPECT_EQ(Edit(dlg, IDC_PASS)->text(), "pw");
    EXPECT_FALSE(Anon(dlg)->isChecked());
    // For sftp the anonymous box is hidden and the user field stays editable.
    EXPECT_TRUE(Anon(dlg)->isHidden()) << "no anonymous login for SFTP";
    EXPECT_TRUE(Edit(dlg, IDC_USER)->isEnabled());

    // Typing on resets what the entry filled in.
    Url(dlg)->setEditText("sftp://ssh.example.co");
    // One character short of the entry no longer matches, so the filled login is cleared.
    EXPECT_TRUE(Edit(dlg, IDC_USER)->text().isEmpty());
    EXPECT_TRUE(Edit(dlg, IDC_PASS)->text().isEmpty());
    EXPECT_FALSE(Anon(dlg)->isChecked()) << "checked again, then cleared for SFTP";
    EXPECT_EQ(Url(dlg)->currentText(), "sftp://ssh.example.co");

    // A pick from the list.
    Url(dlg)->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt sends only for a user's pick, so the test
    // emits it to run the dialog's handler.
    emit Url(dlg)->activated(0);
    // The ftp entry was stored with anonymous 1 and temporary 1; anonymous disables the user
    // field.
    EXPECT_TRUE(Anon(dlg)->isChecked());
    EXPECT_TRUE(Temp(dlg)->isChecked());
    EXPECT_FALSE(Edit(dlg, IDC_USER)->isEnabled());
    // Reject closes without recording anything.
    dlg.reject();
}

// A URL with no scheme behaves like ftp, and the scheme is matched regardless of case, as the FTPS
// row shows.
TEST_F(QuickConnTest, AnonymousBoxFollowsTheScheme)
{
    struct Row
    {
        const char* url;
        bool shown;
    } rows[] = {{"files.example.com", true},        {"ftp://files.example.com", true},
                {"FTPS://files.example.com", true}, {"https://web.example.com", false},
                {"http://web.example.com", false},  {"sftp://ssh.example.com", false}};
    QuickConn dlg;
    dlg.show();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        // Checked again before every URL, so the state after the edit shows whether the dialog
        // cleared it.
        Anon(dlg)->setChecked(true);
        Url(dlg)->setEditText(r.url);
        EXPECT_EQ(!Anon(dlg)->isHidden(), r.shown);
        EXPECT_EQ(Anon(dlg)->isChecked(), r.shown) << "cleared where it does not apply";
    }
    dlg.reject();
}

TEST_F(QuickConnTest, RefusedInputs)
{
    struct Row
    {
        const char* url;
        bool anonymous;
        const char* user;
        const char* pass;
        const char* error;
        int focus;
    } rows[] = {
        {"   ", true, "", "", "Invalid server address specified.", IDC_SERVER},
        {"https://web.example.com", false, "", "secret", "Missing login parameter(s).", IDC_USER},
        {"ftp://files.example.com", false, "  ", "", "Missing login parameter(s).", IDC_USER},
        {"sftp://ssh.example.com", false, "", "", "Missing login parameter(s).", IDC_USER},
    };
    // A new dialog per row, so errors and focus start empty.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        QuickConn dlg;
        dlg.show();
        Url(dlg)->setEditText(r.url);
        Anon(dlg)->setChecked(r.anonymous);
        Edit(dlg, IDC_USER)->setText(r.user);
        Edit(dlg, IDC_PASS)->setText(r.pass);
        // accept() runs the checks; on an error the dialog stays open and records nothing.
        dlg.accept();
        EXPECT_EQ(dlg.errors, QStringList{r.error});
        // The failing field gets the focus: the server for a blank address, the user field for a
        // missing or spaces-only name even when a password is given.
        EXPECT_EQ(dlg.focus, dlg.Item(r.focus));
        EXPECT_TRUE(dlg.isVisible()) << "the dialog stays";
        EXPECT_TRUE(dlg.History().Items().empty());
        dlg.reject();
    }
    // Nothing was written to the profile either.
    CQuickConnHistory h;
    h.LoadFromProfile();
    EXPECT_TRUE(h.Items().empty());
}

TEST_F(QuickConnTest, ConnectRecordsTheConnection)
{
    // A stored 1 presets the temporary box.
    WriteProfileInt("UI", "QuickConnTmp", 1);
    {
        QuickConn dlg;
        dlg.show();
        EXPECT_TRUE(Temp(dlg)->isChecked()) << "preset from QuickConnTmp";
        // Surrounding spaces are trimmed, and an http URL with both user and password empty is
        // accepted, unlike the sftp row of RefusedInputs.
        Url(dlg)->setEditText("  http://web.example.com/dav ");
        dlg.accept();
        EXPECT_TRUE(dlg.errors.isEmpty()) << dlg.errors.join(", ").toStdString();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.GetUrl(), "http://web.example.com/dav");
        EXPECT_FALSE(dlg.IsAnonymous());
        EXPECT_TRUE(dlg.IsTemporary());
    }
    {
        QuickConn dlg;
        dlg.show();
        Url(dlg)->setEditText("HTTP://WEB.EXAMPLE.COM/DAV");
        // The user name is trimmed as well, giving "bob".
        Edit(dlg, IDC_USER)->setText(" bob ");
        Edit(dlg, IDC_PASS)->setText("pw");
        Temp(dlg)->setChecked(false);
        dlg.accept();
        EXPECT_EQ(dlg.GetUser(), "bob");
    }
    CQuickConnHistory h;
    h.LoadFromProfile();
    // The two URLs differ only in case; the history ends with one entry holding the second
    // connection's spelling and login.
    ASSERT_EQ(h.Items().size(), 1u) << "the same URL in other case is one entry";
    EXPECT_EQ(h.Items()[0].url, "HTTP://WEB.EXAMPLE.COM/DAV");
    EXPECT_EQ(h.Items()[0].user, "bob");
    EXPECT_EQ(h.Items()[0].pass, "pw");
    EXPECT_EQ(h.Items()[0].temporary, 0);
    // last_use is set when Connect records the entry.
    EXPECT_TRUE(h.Items()[0].last_use.valid());
}

TEST_F(QuickConnTest, EntryPointHandsOnTheServer)
{
    std::vector<CServerOpen> opened;
    {
        // The driver lives only in this block, so it is gone before the Cancel driver below.
        kvtest::DialogDriver<CDlgQuickConn> driver([](CDlgQuickConn& dlg) {
            dlg.Item<QComboBox>(IDC_SERVER)->setEditText("ftp://127.0.0.1:2121");
            dlg.accept();
        });
        // QuickConnect hands what the accepted dialog holds to this callback.
        QuickConnect(nullptr, [&opened](const CServerOpen& what) {
            opened.push_back(what);
            return true;
        });
    }
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].uri, "ftp://127.0.0.1:2121");
    // No user was typed and the anonymous box starts checked, so an ftp URL opens anonymously;
    // name and comment stay empty.
    EXPECT_TRUE(opened[0].anonymous);
    EXPECT_TRUE(opened[0].name.empty());
    EXPECT_TRUE(opened[0].comment.empty());

    // The callback is not called when the dialog is rejected.
    kvtest::DialogDriver<CDlgQuickConn> cancel([](CDlgQuickConn& dlg) { dlg.reject(); });
    QuickConnect(nullptr, [&opened](const CServerOpen& what) {
        opened.push_back(what);
        return true;
    });
    EXPECT_EQ(opened.size(), 1u) << "Cancel opens nothing";
}

} // namespace
