// The protocol group pages: the proxy types each offers, which fields a
// type enables, what "None" keeps, ports that never wrap, and what an
// inheriting folder shows.
#include "res/ids.h"
#include "setup/dspropgrp.h"

#include "setup/dspropgrpsheets.h"

#include "core/settings.h"
#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenodegrp.h"
#include "foundation/kv_file.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_testdir.h"
#include "support/kv_testtools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

namespace {

using P = CDsPropGrpProxyMain;

// Three protocol groups on one tree, built fresh for every test.
class GrpPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ftp = std::make_unique<KV_DsTreeNodeGrpFtp>(tree);
        http = std::make_unique<KV_DsTreeNodeGrpHttp>(tree);
        sftp = std::make_unique<KV_DsTreeNodeGrpSftp>(tree);
        ftp->set_name("Ftp");
        http->set_name("Http");
        sftp->set_name("SFtp");
    }

    // A sheet over `group` with the page `make` builds.
    template <class Page, class G> std::unique_ptr<CDsProp> Sheet(G* group, G* parent, Page*& page)
    {
        auto sheet = std::make_unique<CDsProp>(group, parent, nullptr);
        page = new Page(group, parent, &tree);
        sheet->AddPage(page);
        sheet->show();
        return sheet;
    }
    // setCurrentIndex does not emit activated, so it is emitted by hand to run the page's handler.
    static void Choose(P* page, int type)
    {
        auto* box = page->Item<QComboBox>(IDC_PROXY_TYPE);
        box->setCurrentIndex(type);
        emit box->activated(type);
    }
    static bool On(P* page, int id) { return page->Item(id)->isEnabled(); }

    // Declared before tree, so it is built first; members are built in declaration order and tree
    // takes it by reference.
    kvtest::NullErr eh;
    KV_DsTree tree{eh};
    std::unique_ptr<KV_DsTreeNodeGrpFtp> ftp;
    std::unique_ptr<KV_DsTreeNodeGrpHttp> http;
    std::unique_ptr<KV_DsTreeNodeGrpSftp> sftp;
};

TEST_F(GrpPageTest, TypesAndTheFieldsTheyEnable)
{
    CDsPropGrpFtpMain* fp = nullptr;
    CDsPropGrpHttpMain* hp = nullptr;
    CDsPropGrpSftpMain* sp = nullptr;
    // The typed null lets the template deduce G from both arguments, which a bare nullptr would
    // not.
    auto s1 = Sheet(ftp.get(), static_cast<KV_DsTreeNodeGrpFtp*>(nullptr), fp);
    auto s2 = Sheet(http.get(), static_cast<KV_DsTreeNodeGrpHttp*>(nullptr), hp);
    auto s3 = Sheet(sftp.get(), static_cast<KV_DsTreeNodeGrpSftp*>(nullptr), sp);
    struct Row
    {
        P* page;
        int template_id;
        QStringList items;
    } rows[] = {
        {fp,
         IDD_GRP_FTP_MAIN,
         {"None", "HTTP", "SOCKS 4", "SOCKS 5", "SITE site", "OPEN site", "USER user@site:port",
          "USER user@site port"}},
        {hp,
         IDD_GRP_HTTP_MAIN,
         {"None", "Standard (using HTTP header)", "Tunnel (using CONNECT command)", "SOCKS 4",
          "SOCKS 5"}},
        {sp, IDD_GRP_SFTP_MAIN, {"None", "HTTP", "SOCKS 4", "SOCKS 5"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.template_id);
        EXPECT_EQ(r.page->GetTemplateId(), r.template_id);
        EXPECT_EQ(r.page->GetTitle(), "Main");
        auto* box = r.page->Item<QComboBox>(IDC_PROXY_TYPE);
        QStringList items;
        for (int i = 0; i < box->count(); ++i) {
            items << box->itemText(i);
        }
        EXPECT_EQ(items, r.items);
        // With no parent group, the inherit box is hidden.
        EXPECT_TRUE(r.page->Item(IDC_INHERIT)->isHidden()) << "no parent group";
        for (int type = 0; type < box->count(); ++type) {
            SCOPED_TRACE(type);
            Choose(r.page, type);
            EXPECT_TRUE(On(r.page, IDC_PROXY_TYPE));
            for (int id : {IDC_PROXY_SERVER, IDC_PROXY_PORT, IDC_USER, IDC_PASS}) {
                // Index 0 is "None", which disables server, port, user and password; every other
                // type enables them.
                EXPECT_EQ(On(r.page, id), type > 0) << id;
            }
            if (r.page == fp) {
                EXPECT_TRUE(On(fp, IDC_ANON_PASS));
                // The passive box is enabled only from index 2 on; under HTTP it is forced, as
                // below.
                EXPECT_EQ(On(fp, IDC_PASV), type >= 2);
            }
        }
    }

    // An HTTP proxy of the FTP group always goes with passive connections.
    Choose(fp, 3);
    // Passive is cleared under SOCKS 5, then switching to HTTP checks it again and locks it.
    fp->Item<QCheckBox>(IDC_PASV)->setChecked(false);
    Choose(fp, 1);
    EXPECT_TRUE(fp->Item<QCheckBox>(IDC_PASV)->isChecked());
    EXPECT_FALSE(On(fp, IDC_PASV));
    s1->accept();
    // Index 1 of the FTP list is stored as KV_PROXY_FTP_CONNECT, with passive on.
    EXPECT_EQ(ftp->proxy().type(), KV_PROXY_FTP_CONNECT);
    EXPECT_TRUE(ftp->proxy().pasv());
}

// "None" disables the fields but accepting keeps their stored values and the comment.
TEST_F(GrpPageTest, NoneKeepsTheFields)
{
    http->proxy().set_addr("gate.example.com");
    http->proxy().set_port(3128);
    http->proxy().ldata().set_user("anna");
    http->proxy().ldata().set_pass("pw");
    http->proxy().set_type(KV_PROXY_HTTP_NONE);
    http->set_comment("Web servers");
    CDsPropGrpHttpMain* page = nullptr;
    auto sheet = Sheet(http.get(), static_cast<KV_DsTreeNodeGrpHttp*>(nullptr), page);
    EXPECT_EQ(page->Item<QLineEdit>(IDC_PROXY_SERVER)->text(), "gate.example.com");
    EXPECT_EQ(page->Item<QLineEdit>(IDC_PROXY_PORT)->text(), "3128");
    EXPECT_FALSE(On(page, IDC_PROXY_SERVER));
    EXPECT_FALSE(On(page, IDC_PASS));
    sheet->accept();
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(http->proxy().addr(), "gate.example.com");
    EXPECT_EQ(http->proxy().port(), 3128);
    EXPECT_EQ(http->proxy().ldata().user(), "anna");
    EXPECT_EQ(http->proxy().ldata().pass(), "pw");
    EXPECT_EQ(http->proxy().type(), KV_PROXY_HTTP_NONE);
    EXPECT_EQ(http->comment(), "Web servers");
}

TEST_F(GrpPageTest, PortsNeverWrap)
{
    // Each row starts from 1080 so a refused entry can be told from a stored one.
    sftp->proxy().set_port(1080);
    struct Row
    {
        const char* text;
        bool ok;
        uint16_t stored;
    } rows[] = {{"70000", false, 1080},
                {"65536", false, 1080},
                {"-1", false, 1080},
                {"65535", true, 65535},
                {"0", true, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        CDsPropGrpSftpMain* page = nullptr;
        auto sheet = Sheet(sftp.get(), static_cast<KV_DsTreeNodeGrpSftp*>(nullptr), page);
        // Type 1 enables the port field.
        Choose(page, 1);
        page->Item<QLineEdit>(IDC_PROXY_PORT)->setText(r.text);
        QString shown;
        // Captures the text of any message box accept raises and closes the box.
        kvtest::DialogDriver<QMessageBox> driver([&shown](QMessageBox& box) {
            shown = box.text();
            box.accept();
        });
        sheet->accept();
        // A refused port keeps the sheet open with a message and leaves 1080 stored; 65535 and 0
        // are taken as typed.
        EXPECT_EQ(sheet->isVisible(), !r.ok);
        EXPECT_EQ(shown.isEmpty(), r.ok) << shown.toStdString();
        // Only the exact message for the too-large numbers is checked; "-1" only needs some
        // message.
        if (!r.ok && r.text[0] != '-') {
            EXPECT_EQ(shown, "Please enter an integer between 0 and 65535.");
        }
        EXPECT_EQ(sftp->proxy().port(), r.stored);
        // Restores the port for the next row.
        sftp->proxy().set_port(1080);
    }
}

TEST_F(GrpPageTest, InheritingFolderShowsTheParentsProxy)
{
    // The folder inherits and has its own proxy and anonymous password, which the page must not
    // show while inheriting.
    KV_DsTreeNodeGrpFtp folder(tree);
    folder.set_name("Mirrors");
    folder.set_inh_params(true);
    folder.set_anonymous_pass("own@example.com");
    folder.proxy().set_addr("own-proxy");
    ftp->proxy().set_addr("group-proxy");
    ftp->proxy().set_type(KV_PROXY_FTP_SOCKS5);
    ftp->set_anonymous_pass("group@example.com");

    CDsPropGrpFtpMain* page = nullptr;
    auto sheet = Sheet(&folder, ftp.get(), page);
    auto* inherit = page->Item<QCheckBox>(IDC_INHERIT);
    EXPECT_FALSE(inherit->isHidden());
    // The box names the parent group, "(Ftp)".
    EXPECT_TRUE(inherit->text().contains("(Ftp)")) << inherit->text().toStdString();
    EXPECT_TRUE(inherit->isChecked());
    EXPECT_EQ(page->Item<QLineEdit>(IDC_PROXY_SERVER)->text(), "group-proxy");
    EXPECT_EQ(page->Item<QLineEdit>(IDC_ANON_PASS)->text(), "group@example.com");
    // Index 3 is SOCKS 5, the parent's type.
    EXPECT_EQ(page->Item<QComboBox>(IDC_PROXY_TYPE)->currentIndex(), 3);
    for (int id : {int(IDC_PROXY_TYPE), int(IDC_PROXY_SERVER), int(IDC_PROXY_PORT), int(IDC_USER),
                   int(IDC_PASS), int(IDC_ANON_PASS), int(IDC_PASV)}) {
        // While inheriting, every proxy and login field is disabled; only inherit and comment stay
        // editable.
        EXPECT_FALSE(On(page, id)) << id;
    }
    EXPECT_TRUE(On(page, IDC_INHERIT));
    EXPECT_TRUE(On(page, IDC_COMMENT));

    // Leaving the inheritance shows the folder's own proxy again.
    inherit->click();
    // The click writes inh_params at once, before the sheet is accepted.
    EXPECT_FALSE(folder.inh_params());
    EXPECT_EQ(page->Item<QLineEdit>(IDC_PROXY_SERVER)->text(), "own-proxy");
    EXPECT_TRUE(On(page, IDC_PROXY_TYPE));
    page->Item<QLineEdit>(IDC_NAME)->setText("Renamed");
    sheet->accept();
    EXPECT_EQ(folder.name(), "Renamed");
    // Accepting the folder's sheet leaves the parent's proxy unchanged.
    EXPECT_EQ(ftp->proxy().addr(), "group-proxy");
}

// MakeGroupPropSheet chooses the pages and help topic from the group's type; a parent counts only
// when it is of the same protocol.
TEST_F(GrpPageTest, SheetsAndTheirPages)
{
    KV_DsTreeNodeGrpDs root;
    KV_DsTreeNodeGrpFtp folder(tree);
    folder.set_name("Mirrors");
    struct Row
    {
        KV_DsTreeNodeGrp* group;
        KV_DsTreeNode* parent;
        QList<int> templates;
        const char* help;
        bool inherits;
    } rows[] = {
        {ftp.get(),
         nullptr,
         {IDD_GRP_FTP_MAIN, IDD_STD_LAYOUT, IDD_FTP_DETAILS, IDD_FTP_PROTOCOL},
         "html\\dspropftp.htm",
         false},
        {&folder,
         ftp.get(),
         {IDD_GRP_FTP_MAIN, IDD_STD_LAYOUT, IDD_FTP_DETAILS, IDD_FTP_PROTOCOL},
         "html\\dspropftp.htm",
         true},
        // A parent of another protocol is none.
        {&folder,
         http.get(),
         {IDD_GRP_FTP_MAIN, IDD_STD_LAYOUT, IDD_FTP_DETAILS, IDD_FTP_PROTOCOL},
         "html\\dspropftp.htm",
         false},
        {http.get(),
         nullptr,
         {IDD_GRP_HTTP_MAIN, IDD_STD_LAYOUT, IDD_HTTP_DETAILS},
         "html\\dsprophttp.htm",
         false},
        {sftp.get(),
         nullptr,
         {IDD_GRP_SFTP_MAIN, IDD_STD_LAYOUT, IDD_SFTP_DETAILS},
         "html\\dspropsftp.htm",
         false},
        {&root,
         nullptr,
         {IDD_GRP_DS_MAIN, IDD_GRP_DS_DETAILS, IDD_GRP_DS_SECURITY},
         "html\\dspropmain.htm",
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.help);
        std::unique_ptr<CDsProp> sheet = MakeGroupPropSheet(r.group, r.parent, nullptr);
        ASSERT_NE(sheet, nullptr);
        QList<int> templates;
        for (int i = 0; i < sheet->GetPageCount(); ++i) {
            templates << sheet->GetPage(i)->GetTemplateId();
        }
        EXPECT_EQ(templates, r.templates);
        EXPECT_EQ(sheet->GetSheetHelpTopic(), r.help);
        EXPECT_EQ(sheet->GetParentNode() != nullptr, r.inherits);
    }
    // A null group gives no sheet.
    EXPECT_EQ(MakeGroupPropSheet(nullptr, nullptr, nullptr), nullptr);
}

// The protocol groups keep their names; folders inside them may be renamed.
class GrpNameTest : public kvtest::TempDirTest
{
protected:
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        // Deletes any pool left by an earlier test before creating a fresh one.
        app = CKivrelApp::Instance();
        app->DeletePool();
        ASSERT_TRUE(app->CreatePool());
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SETTINGS, dir.c_str()));
        // An empty data-source file, from which the tree still loads with an FTP protocol group,
        // found below.
        ASSERT_TRUE(kvtest::write_file(dir / "kivrel.ds", ""));
        ASSERT_TRUE(app->GetPool()->tree().load(app->GetPool()->man_trans()));
    }
    // Deletes the pool so the next test starts without it.
    void TearDown() override { app->DeletePool(); }
    CKivrelApp* app = nullptr;
};

TEST_F(GrpNameTest, OnlyFoldersMayBeRenamed)
{
    KV_DsTree& tree = app->GetPool()->tree();
    auto* group = dynamic_cast<KV_DsTreeNodeGrpFtp*>(tree.find(KV_DS_NODE_FTP, true));
    ASSERT_NE(group, nullptr);
    KV_DsTreeNodeGrpFtp folder(tree);
    folder.set_name("Mirrors");
    // Adds a folder made from the local one under the group; the returned node is the one in the
    // tree, not the local folder.
    auto* in_tree = dynamic_cast<KV_DsTreeNodeGrpFtp*>(tree.create(group, &folder, 0, true));
    ASSERT_NE(in_tree, nullptr);
    struct Row
    {
        KV_DsTreeNodeGrpFtp* node;
        KV_DsTreeNodeGrpFtp* parent;
        bool name;
    } rows[] = {{group, nullptr, false}, {in_tree, group, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.node->name().data());
        CDsProp sheet(r.node, r.parent, nullptr);
        auto* page = new CDsPropGrpFtpMain(r.node, r.parent);
        sheet.AddPage(page);
        sheet.show();
        // Only the folder's name is editable; the protocol group keeps its name.
        EXPECT_EQ(page->Item(IDC_NAME)->isEnabled(), r.name);
        EXPECT_TRUE(page->Item(IDC_COMMENT)->isEnabled());
        // The inherit box shows only when a parent is given.
        EXPECT_EQ(page->Item(IDC_INHERIT)->isHidden(), r.parent == nullptr);
    }
}

} // namespace
