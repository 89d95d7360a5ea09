// A wrong password on an FTP data source, as a new user meets it: the server
// refuses the first login of the browse pane. The other workers of the data
// source must not try the same login meanwhile (each failed login counts
// towards the server's lock-out of the account), the refusal leads to the
// data source's password, and the corrected password gets the pane in at
// once, with nothing else to do.
#include "browse_fixture.h"
#include "res/ids.h"

#include "../support/kv_dlgdriver.h"
#include "browse/browserbar.h"
#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenodeds.h"
#include "props/dsprop.h"
#include "support/kv_ftpscript.h"
#include "views/filelistview.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <chrono>
#include <string>
#include <thread>

namespace {

class LoginRefused_MT : public kvtest::BrowseFixture
{
protected:
    static constexpr const char* kGood = "the-password";

    void SetUp() override
    {
        kvtest::BrowseFixture::SetUp();
        server = std::make_unique<kvtest::FtpScript>();
        server->set_listing("/", kvtest::FtpScript::unix_line("readme.txt", 5));
        server->set_hook([](const std::string& cmd, kvtest::FtpScript::Session& s) {
            if (cmd.rfind("PASS ", 0) != 0 || cmd.substr(5) == kGood) {
                return false;
            }
            // vsftpd (delay_failed_login) and most servers answer a wrong
            // password only after a pause: long enough for every worker of
            // a careless client to be refused too.
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            s.reply("530 Login incorrect.");
            s.close();
            return true;
        });
        KV_DsTreeNodeFtp n;
        n.set_name("Mirror");
        n.params_ftp().set_dst_addr(KV_String(server->dest().c_str()));
        n.params_ftp().set_anonymous(false);
        n.params_ftp().ldata().set_user(KV_String("kvuser"));
        n.params_ftp().ldata().set_pass(KV_String("not-the-password"));
        node = pool->tree().create(pool->tree().find(KV_DS_NODE_FTP, true), &n, 0, true);
        ASSERT_NE(node, nullptr);
    }
    void TearDown() override
    {
        kvtest::BrowseFixture::TearDown();
        server.reset();
    }
    int Logins(bool good) const
    {
        int n = 0;
        for (const std::string& c : server->cmds()) {
            n += c.rfind("PASS ", 0) == 0 && (c.substr(5) == kGood) == good ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<kvtest::FtpScript> server;
    KV_DsTreeNode* node = nullptr;
};

TEST_F(LoginRefused_MT, ARefusedLoginIsTriedOnceAndTheCorrectedPasswordGetsBackIn)
{
    QStringList questions;
    QStringList others;
    kvtest::DialogDriver<QMessageBox> answer([&](QMessageBox& box) {
        if (box.objectName() != "LoginRefused") {
            others << box.text();
            box.done(QMessageBox::Ok);
            return;
        }
        questions << box.text();
        // Not yet: the refusal is counted first.
        QTimer::singleShot(1500, &box, [&box] { box.button(QMessageBox::Yes)->click(); });
    });
    int sheets = 0;
    bool at_password = false;
    kvtest::DialogDriver<CDsProp> fix([&](CDsProp& sheet) {
        ++sheets;
        auto* pass = sheet.findChild<QLineEdit*>(QString::number(IDC_PASS));
        ASSERT_NE(pass, nullptr);
        at_password = sheet.focusWidget() == pass && pass->selectedText() == pass->text();
        // The old password is selected: typing replaces it.
        QTest::keyClicks(sheet.focusWidget(), kGood);
        QTest::keyClick(sheet.focusWidget(), Qt::Key_Return);
    });

    CBrowseSplt* wnd = Open(KV_FileManId(node->id(), 0), KV_FileManId(local, 0),
                            CBrowseSplt::kList | (CBrowseSplt::kList << 8));
    ASSERT_NE(wnd, nullptr);
    wnd->resize(900, 600);
    wnd->show();
    auto* bar = qobject_cast<CBrowserBar*>(wnd->GetPane(CBrowseSplt::kLeft)->GetStatusBar());
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(Until([&] { return !questions.isEmpty(); }, 30000))
        << "the bar says " << bar->StatusText().toStdString();
    EXPECT_TRUE(bar->StatusText().startsWith("Login refused"));
    EXPECT_EQ(Logins(false), 1) << "one refusal, not one per worker";
    // The server's words are in the question whenever it comes: they travel
    // with the refusal, not with the worker's later error notice.
    EXPECT_TRUE(questions.first().contains("Login incorrect.")) << questions.first().toStdString();
    // The status line says it in red meanwhile.
    EXPECT_TRUE(wnd->StatusText().startsWith("\r\n1\r\n") &&
                wnd->StatusText().contains("Login incorrect."))
        << wnd->StatusText().toStdString();

    // Yes, the password typed in the sheet, OK: the pane lists its folder.
    auto* list = wnd->GetPane(CBrowseSplt::kLeft)->findChild<CFileListView*>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(Until([&] { return list->GetModel()->rowCount() > 0; }))
        << "the bar says " << bar->StatusText().toStdString();
    EXPECT_EQ(sheets, 1);
    EXPECT_TRUE(at_password);
    EXPECT_EQ(questions.size(), 1);
    EXPECT_TRUE(others.isEmpty()) << others.join(" | ").toStdString();
    EXPECT_EQ(Logins(false), 1);
    EXPECT_EQ(std::string(static_cast<KV_DsTreeNodeFtp*>(pool->tree().find(node->id()))
                              ->params_ftp()
                              .ldata()
                              .pass()
                              .data()),
              kGood);
    // The proven password brings the other workers in as usual.
    EXPECT_TRUE(Until([&] { return Logins(true) >= 2; }));
    EXPECT_TRUE(bar->StatusText().startsWith("Logged in")) << bar->StatusText().toStdString();
    // The refusal's words went with the login that got in.
    EXPECT_FALSE(wnd->StatusText().contains("Login incorrect.")) << wnd->StatusText().toStdString();
}

} // namespace
