// The network setup: its start from the system's proxy, the roads through
// its pages, the refused port and speeds, and what Finish writes into the
// data-source tree.
#include "res/ids.h"
#include "setup/wiznet.h"

#include "core/settings.h"
#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenodegrp.h"
#include "foundation/kv_file.h"
#include "root/kv_filemanpool.h"
#include "setup/setupentry.h"
#include "shell/kivrelapp.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_dstest.h"
#include "support/kv_testdir.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace {

// Records the range messages instead of showing them.
class NetWiz : public CWizNet
{
public:
    // Builds the wizard without a parent. next_follows tells it that another setup comes after,
    // which turns its Finish button into "Next >".
    NetWiz(bool next_follows, const CSysProxy& sys) : CWizNet(next_follows, sys, nullptr) {}
    QStringList errors;
    void ShowRangeError(const QString& text, QWidget*) override { errors << text; }
};

// Finds a control by its id-named object on the given page, as a line edit unless another type is
// given. The pages exist from construction, so controls can be reached before their page is shown.
template <class T = QLineEdit> T* Ctl(QWizard& wiz, int page, int id)
{
    return wiz.page(page)->findChild<T*>(QString::number(id));
}

TEST(CWizNet, StartsFromTheSystemProxy)
{
    // With no system proxy, the wizard starts on a direct connection, an empty server and port
    // 8080.
    CWizNet none(false, CSysProxy(), nullptr);
    EXPECT_TRUE(Ctl<QRadioButton>(none, CWizNet::kPageMain, IDC_DIRECT)->isChecked());
    EXPECT_EQ(Ctl(none, CWizNet::kPageSrv, IDC_PORT)->text(), "8080");
    EXPECT_TRUE(Ctl(none, CWizNet::kPageSrv, IDC_SERVER)->text().isEmpty());

    CWizNet socks(false, ParseProxyVar("socks://anna:pw@gate.example.com:1081"), nullptr);
    EXPECT_TRUE(Ctl<QRadioButton>(socks, CWizNet::kPageMain, IDC_FIREWALL)->isChecked());
    EXPECT_EQ(Ctl<QComboBox>(socks, CWizNet::kPageSrv, IDC_PROXY_TYPE)->currentIndex(),
              kNetProxySocks4);
    EXPECT_EQ(Ctl(socks, CWizNet::kPageSrv, IDC_SERVER)->text(), "gate.example.com");
    EXPECT_EQ(Ctl(socks, CWizNet::kPageSrv, IDC_PORT)->text(), "1081");
    EXPECT_EQ(Ctl(socks, CWizNet::kPageLogin, IDC_USER)->text(), "anna");
    EXPECT_EQ(Ctl(socks, CWizNet::kPageLogin, IDC_PASS)->text(), "pw");
}

TEST(CWizNet, RoadsThroughThePages)
{
    for (bool follows : {false, true}) {
        SCOPED_TRACE(follows);
        NetWiz wiz(follows, CSysProxy());
        wiz.show();
        EXPECT_EQ(wiz.currentId(), CWizNet::kPageMain);
        // Direct: straight to the bandwidth page and straight back.
        wiz.next();
        EXPECT_EQ(wiz.currentId(), CWizNet::kPageBwt);
        EXPECT_EQ(wiz.button(QWizard::FinishButton)->text(), follows ? "&Next >" : "&Finish");
        wiz.back();
        EXPECT_EQ(wiz.currentId(), CWizNet::kPageMain);

        Ctl<QRadioButton>(wiz, CWizNet::kPageMain, IDC_FIREWALL)->click();
        wiz.next();
        ASSERT_EQ(wiz.currentId(), CWizNet::kPageSrv);
        EXPECT_FALSE(wiz.button(QWizard::NextButton)->isEnabled()) << "no address";
        auto* protocol = Ctl<QComboBox>(wiz, CWizNet::kPageSrv, IDC_PROXY_TYPE);
        EXPECT_EQ(protocol->count(), 3);
        protocol->setCurrentIndex(kNetProxySocks5);
        // setCurrentIndex does not emit activated, which Qt sends only for user choices. Emitting
        // it by hand runs the handler that sets the type's default port: 1080 for SOCKS5, 8080 for
        // HTTP.
        emit protocol->activated(kNetProxySocks5);
        EXPECT_EQ(Ctl(wiz, CWizNet::kPageSrv, IDC_PORT)->text(), "1080");
        protocol->setCurrentIndex(kNetProxyHttp);
        emit protocol->activated(kNetProxyHttp);
        EXPECT_EQ(Ctl(wiz, CWizNet::kPageSrv, IDC_PORT)->text(), "8080");
        Ctl(wiz, CWizNet::kPageSrv, IDC_SERVER)->setText("proxy.example.com");
        EXPECT_TRUE(wiz.button(QWizard::NextButton)->isEnabled());

        // A port beyond 16 bits is refused where it is typed.
        Ctl(wiz, CWizNet::kPageSrv, IDC_PORT)->setText("70000");
        wiz.next();
        EXPECT_EQ(wiz.currentId(), CWizNet::kPageSrv);
        EXPECT_EQ(wiz.errors, QStringList{"Please enter a number between 0 and 65535."});
        Ctl(wiz, CWizNet::kPageSrv, IDC_PORT)->setText("65535");
        wiz.next();
        ASSERT_EQ(wiz.currentId(), CWizNet::kPageLogin);

        // A password without a user cannot go on.
        Ctl(wiz, CWizNet::kPageLogin, IDC_PASS)->setText("pw");
        EXPECT_FALSE(wiz.button(QWizard::NextButton)->isEnabled());
        Ctl(wiz, CWizNet::kPageLogin, IDC_USER)->setText("anna");
        EXPECT_TRUE(wiz.button(QWizard::NextButton)->isEnabled());
        wiz.next();
        ASSERT_EQ(wiz.currentId(), CWizNet::kPageBwt);
        // With a proxy chosen, Back from the bandwidth page returns to the login page, not the
        // first page.
        wiz.back();
        EXPECT_EQ(wiz.currentId(), CWizNet::kPageLogin) << "back through the proxy pages";
        wiz.reject();
    }
}

// With the limit ticked, each speed must be a number from 0 to at least 999999. The rows show that
// 1000000 and 999999.5 are refused, as are negative and non-numeric text. Fractions and
// surrounding spaces are accepted.
TEST(CWizNet, SpeedRange)
{
    NetWiz wiz(false, CSysProxy());
    wiz.show();
    wiz.next();
    ASSERT_EQ(wiz.currentId(), CWizNet::kPageBwt);
    auto* limit = Ctl<QCheckBox>(wiz, CWizNet::kPageBwt, IDC_LIMIT);
    auto* down = Ctl(wiz, CWizNet::kPageBwt, IDC_DOWN);
    auto* up = Ctl(wiz, CWizNet::kPageBwt, IDC_UP);
    EXPECT_FALSE(down->isEnabled());
    limit->click();
    EXPECT_TRUE(down->isEnabled());
    EXPECT_TRUE(up->isEnabled());
    struct Row
    {
        const char* down;
        const char* up;
        bool ok;
    } rows[] = {{"1000000", "0", false}, {"0", "999999.5", false}, {"-1", "0", false},
                {"fast", "0", false},    {"999999", "0.5", true},  {" 12.5 ", "0", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.down << " / " << r.up);
        wiz.errors.clear();
        down->setText(r.down);
        up->setText(r.up);
        EXPECT_EQ(wiz.validateCurrentPage(), r.ok);
        // A refused row leaves at least one message, and an accepted row none.
        EXPECT_EQ(wiz.errors.isEmpty(), r.ok);
    }
    // Without the limit nothing is checked: the speeds are not used.
    limit->click();
    down->setText("1000000");
    EXPECT_TRUE(wiz.validateCurrentPage());
    // validateCurrentPage passes once the limit is off, even with 1000000 in the field, and the
    // setup records no limit.
    EXPECT_FALSE(wiz.GetSetup().limit);
}

// Like the quick-connect fixture, but it also saves and unsets the proxy variables for the
// duration of each test.
class NetDriverTest : public kvtest::TempDirTest
{
protected:
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        for (const char* var :
             {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
            saved.push_back(qgetenv(var));
            qunsetenv(var);
        }
        app = CKivrelApp::Instance();
        app->DeletePool();
        ASSERT_TRUE(app->CreatePool());
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SETTINGS, dir.c_str()));
        ASSERT_TRUE(kvtest::write_file(dir / "kivrel.ds", ""));
        ASSERT_TRUE(app->GetPool()->tree().load(app->GetPool()->man_trans()));
    }
    void TearDown() override
    {
        app->DeletePool();
        // Resets the transfer statics, such as the bandwidth speeds this test writes, so they do
        // not carry into other tests.
        dstest::reset_trans_statics();
        int i = 0;
        for (const char* var :
             {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
            // Only variables that held a value are put back; an empty one stays unset.
            if (!saved[i++].isEmpty()) {
                qputenv(var, saved[i - 1]);
            }
        }
    }
    // Returns the tree's first node of the given type, or null if that node is not of class G.
    template <class G> G* Group(KV_DS_NODE_TYPE type)
    {
        return dynamic_cast<G*>(app->GetPool()->tree().find(type, true));
    }

    CKivrelApp* app = nullptr;
    QList<QByteArray> saved;
};

TEST_F(NetDriverTest, FinishWritesEveryGroup)
{
    // Each row gives the direct/proxy choice, the proxy-type index, and the proxy type expected in
    // the FTP, HTTP and SFTP groups. Without a proxy, all three are 0 even though the fields were
    // filled. The HTTP group's number drifts from the other two from type 1 on, e.g. type 2 gives
    // 3, 4, 3.
    struct Row
    {
        bool firewall;
        int protocol;
        int ftp, http, sftp;
    } rows[] = {{false, 1, 0, 0, 0}, {true, 0, 1, 1, 1}, {true, 1, 2, 3, 2}, {true, 2, 3, 4, 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.firewall << " " << r.protocol);
        // The proxy fields are filled before navigating. With a proxy, two Nexts pass the server
        // and login pages, and the third Next reaches the bandwidth page.
        kvtest::DialogDriver<CWizNet> driver([&r](CWizNet& wiz) {
            Ctl(wiz, CWizNet::kPageSrv, IDC_SERVER)->setText("gate.example.com");
            Ctl<QComboBox>(wiz, CWizNet::kPageSrv, IDC_PROXY_TYPE)->setCurrentIndex(r.protocol);
            Ctl(wiz, CWizNet::kPageSrv, IDC_PORT)->setText("3128");
            Ctl(wiz, CWizNet::kPageLogin, IDC_USER)->setText("anna");
            if (r.firewall) {
                Ctl<QRadioButton>(wiz, CWizNet::kPageMain, IDC_FIREWALL)->click();
                wiz.next();
                wiz.next();
            }
            wiz.next();
            Ctl<QCheckBox>(wiz, CWizNet::kPageBwt, IDC_LIMIT)->click();
            Ctl(wiz, CWizNet::kPageBwt, IDC_DOWN)->setText("64");
            Ctl(wiz, CWizNet::kPageBwt, IDC_UP)->setText("32.5");
            wiz.button(QWizard::FinishButton)->click();
        });
        // True marks that another setup follows. Finish writes the groups and the speeds, and the
        // call returns true.
        ASSERT_TRUE(RunNetWizard(nullptr, true));
        auto* ftp = Group<KV_DsTreeNodeGrpFtp>(KV_DS_NODE_FTP);
        auto* http = Group<KV_DsTreeNodeGrpHttp>(KV_DS_NODE_HTTP);
        auto* sftp = Group<KV_DsTreeNodeGrpSftp>(KV_DS_NODE_SFTP);
        EXPECT_EQ(ftp->proxy().type(), r.ftp);
        EXPECT_EQ(http->proxy().type(), r.http);
        EXPECT_EQ(sftp->proxy().type(), r.sftp);
        EXPECT_EQ(http->proxy().addr(), "gate.example.com");
        EXPECT_EQ(sftp->proxy().port(), 3128);
        EXPECT_EQ(ftp->proxy().ldata().user(), "anna");
        EXPECT_DOUBLE_EQ(KV_FileTransManOpts::bwt_speed_in(), 64.0);
        EXPECT_DOUBLE_EQ(KV_FileTransManOpts::bwt_speed_out(), 32.5);
    }

    // Cancel writes nothing.
    kvtest::DialogDriver<CWizNet> cancel([](CWizNet& wiz) {
        Ctl(wiz, CWizNet::kPageSrv, IDC_SERVER)->setText("other.example.com");
        wiz.reject();
    });
    EXPECT_FALSE(RunNetWizard(nullptr, false));
    EXPECT_EQ(Group<KV_DsTreeNodeGrpHttp>(KV_DS_NODE_HTTP)->proxy().addr(), "gate.example.com");
}

} // namespace
