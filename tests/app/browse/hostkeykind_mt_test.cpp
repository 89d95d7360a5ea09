// The host-key questions and the list of trusted keys name the key's kind
// as OpenSSH does ("ED25519 key fingerprint is SHA256:..."), as a person
// meets them: a window opened on an SFTP server (OpenSSH's sshd with keys
// of its own) asks about the unknown key, answered "Always trust this
// server"; the security page's "Trusted public keys" lists the key with its
// kind; the server comes back with other keys, and the changed-key
// question names the new key's kind.
#include "browse_fixture.h"
#include "res/ids.h"

#include "../support/kv_dlgdriver.h"
#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenodeds.h"
#include "datasources/kv_reqmanopts.h"
#include "dialogs/dlgask.h"
#include "props/dsprop.h"
#include "setup/dlgtrust.h"
#include "setup/dspropgrpds.h"
#include "ssh/kv_sshkeyman.h"
#include "ssh/kv_sshsess.h"
#include "support/kv_sshd.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <memory>

namespace {

class HostKeyKind_MT : public kvtest::BrowseFixture
{
protected:
    void SetUp() override
    {
        kvtest::BrowseFixture::SetUp();
        ASSERT_TRUE(KV_File::set_path(KV_PATH_HOST_KEYS, (dir / "trusted-pks.bin").c_str()));
        KV_SshSess::man_key().clear();
    }
    void TearDown() override
    {
        kvtest::BrowseFixture::TearDown();
        KV_SshSess::man_key().clear();
        KV_File::set_path(KV_PATH_HOST_KEYS, "");
    }

    KV_DsTreeNode* AddSftp(const char* name, const std::string& dest)
    {
        KV_DsTreeNodeSftp n;
        n.set_name(name);
        n.set_inh_params(false);
        n.params_sftp().set_dst_addr(KV_String(dest.c_str()));
        n.params_sftp().ldata().set_user(KV_String(kvtest::Sshd::user));
        n.set_pass(KV_String(kvtest::Sshd::pass));
        n.params_sftp().opts_sftp().set_ntavos(1);
        return pool->tree().create(pool->tree().find(KV_DS_NODE_SFTP, true), &n, 0, true);
    }

    // A window on the server beside the local disk, shown.
    CBrowseSplt* OpenOn(KV_DsTreeNode* node)
    {
        CBrowseSplt* wnd = Open(KV_FileManId(node->id(), 0), KV_FileManId(local, 0),
                                CBrowseSplt::kList | (CBrowseSplt::kList << 8));
        if (wnd != nullptr) {
            wnd->resize(900, 600);
            wnd->show();
        }
        return wnd;
    }
};

TEST_F(HostKeyKind_MT, TheQuestionsAndTheTrustedKeysNameTheKind)
{
    kvtest::Sshd sshd;
    if (!sshd.ready()) {
        GTEST_SKIP() << sshd.why();
    }
    // The person reads each question and answers it with the button of
    // `answer`.
    QStringList asked;
    int answer = IDC_YES_ALL;
    kvtest::DialogDriver<CDlgAsk> person([&](CDlgAsk& dlg) {
        asked << dlg.Text();
        auto* button = dlg.findChild<QPushButton*>(QString::number(answer));
        ASSERT_NE(button, nullptr) << dlg.Text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    });
    KV_DsTreeNode* node = AddSftp("Shell", sshd.addr());
    ASSERT_NE(node, nullptr);
    CBrowseSplt* wnd = OpenOn(node);
    ASSERT_NE(wnd, nullptr);
    ASSERT_TRUE(Bound(wnd, CBrowseSplt::kLeft, 30000)) << asked.join(" | ").toStdString();
    ASSERT_EQ(asked.size(), 1);
    const QString first = QStringLiteral("You're connecting to an untrusted server. ( ED25519 key "
                                         "fingerprint is SHA256:");
    EXPECT_TRUE(asked[0].startsWith(first)) << asked[0].toStdString();
    ASSERT_EQ(KV_SshSess::man_key().entries(), 1u);
    const QString sha256 =
        kvtest::Q(static_cast<const KV_SshKeyEntry&>(KV_SshSess::man_key().at(0)).descr2());
    EXPECT_TRUE(asked[0].contains(QStringLiteral("is ") + sha256 + QStringLiteral(", MD5:")))
        << asked[0].toStdString();

    // The security page's "Trusted public keys": the key's row shows its
    // kind beside its fingerprints.
    QStringList headers, row;
    kvtest::DialogDriver<CDlgTrust> reader([&](CDlgTrust& dlg) {
        auto* list = dlg.Item<QTableWidget>(IDC_LIST);
        for (int c = 0; c < list->columnCount(); ++c) {
            headers << list->horizontalHeaderItem(c)->text();
            row << (list->rowCount() > 0 ? list->item(0, c)->text() : QString());
        }
        dlg.reject();
    });
    {
        KV_DsTreeNodeGrpDs root;
        KV_FileTransManOpts opts;
        CDsProp sheet(&root, nullptr, nullptr);
        auto* page = new CDsPropGrpDsSecurity(&opts);
        sheet.AddPage(page);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        QTest::mouseClick(page->Item<QPushButton>(IDC_KEYS), Qt::LeftButton);
        ASSERT_TRUE(Until([&] { return reader.handled == 1 && !headers.isEmpty(); }));
        sheet.reject();
    }
    EXPECT_EQ(headers,
              (QStringList{"Server", "Type", "Fingerprint (MD5)", "Fingerprint (SHA-256)"}));
    ASSERT_EQ(row.size(), 4);
    EXPECT_EQ(row[0], QString::fromStdString(sshd.addr()));
    EXPECT_EQ(row[1], QStringLiteral("ED25519"));
    EXPECT_EQ(row[3], sha256);

    // The server comes back with other keys: the question says the key
    // changed, and names the new one's kind; No refuses it.
    delete wnd;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(sshd.restart(kvtest::Sshd::Conf(), true)) << sshd.why();
    answer = IDC_NO;
    KV_DsTreeNode* again = AddSftp("Shell again", sshd.addr());
    ASSERT_NE(again, nullptr);
    wnd = OpenOn(again);
    ASSERT_NE(wnd, nullptr);
    // The refused worker may try again and be asked again.
    ASSERT_TRUE(Until([&] { return asked.size() >= 2; }, 30000));
    EXPECT_TRUE(asked[1].startsWith(QStringLiteral("WARNING: the server's host key has changed")))
        << asked[1].toStdString();
    EXPECT_TRUE(asked[1].contains(QStringLiteral("( New ED25519 key fingerprint is SHA256:")))
        << asked[1].toStdString();
    EXPECT_FALSE(asked[1].contains(sha256)) << "the old key's fingerprint";
}

} // namespace
