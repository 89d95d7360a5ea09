// The question dialog: buttons and answers per kind, its layout around the
// question, the focus of the default answer, the password question and the
// parameters of a waiting copy.
#include "dialogs/dlgask.h"
#include "res/ids.h"

#include "core/strconv.h"
#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenodeds.h"
#include "datasources/kv_logindata.h"
#include "dialogs/dlgtranspar.h"
#include "foundation/kv_file.h"
#include "requests/kv_fileman.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_scale.h"
#include "support/kv_testdir.h"
#include "transfers/kv_filereqtranscp.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace {

constexpr int kYes = IDC_YES, kYesAll = IDC_YES_ALL, kNo = IDC_NO, kNoAll = IDC_NO_ALL,
              kParams = IDC_PARAMS;

// Each case pairs a question kind with the dialog template it must load and the exact set of
// buttons it must create; every button present must then close the dialog with its own answer.
TEST(CDlgAsk, EachKindHasItsButtonsAndEachButtonItsAnswer)
{
    struct Case
    {
        KV_ASK kind;
        int template_id;
        std::set<int> buttons;
    };
    // The last case casts a value outside the named kinds and still expects the plain yes/no
    // template and buttons, pinning the fallback for unknown kinds.
    const Case cases[] = {
        {KV_ASK_YES_NO, IDD_ASK, {kYes, kNo}},
        {KV_ASK_YES_ALL, IDD_ASK_YES_ALL, {kYes, kYesAll, kNo, kNoAll}},
        {KV_ASK_TRUST, IDD_ASK_TRUST, {kYes, kNo, kYesAll}},
        {KV_ASK_TRUST2, IDD_ASK_TRUST, {kYes, kNo, kYesAll}},
        {KV_ASK_YES_ALL2, IDD_ASK_YES_ALL_PARAMS, {kYes, kYesAll, kNo, kNoAll, kParams}},
        {KV_ASK_LOGIN, IDD_ASK_LOGIN, {kYes}},
        {static_cast<KV_ASK>(9), IDD_ASK, {kYes, kNo}},
    };
    // Only the four answering buttons are mapped here; the parameters button is left out because
    // clicking it opens another dialog instead of answering.
    const std::pair<int, KV_ANS> answers[] = {
        {kYes, KV_ANS_YES}, {kYesAll, KV_ANS_YES_ALL}, {kNo, KV_ANS_NO}, {kNoAll, KV_ANS_NO_ALL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        {
            // The inner block destroys this dialog before the per-button loop builds fresh ones,
            // so each check starts from an unanswered dialog.
            CDlgAsk dlg("question", KV_ANS_NONE, c.kind, nullptr, nullptr);
            EXPECT_EQ(dlg.GetTemplateId(), c.template_id);
            EXPECT_EQ(dlg.windowTitle(), "Kivrel");
            for (int id : {kYes, kYesAll, kNo, kNoAll, kParams}) {
                // For each of the five known ids the button must exist exactly when the case lists
                // it, so an extra button fails as surely as a missing one.
                EXPECT_EQ(dlg.Item<QPushButton>(id) != nullptr, c.buttons.count(id) == 1) << id;
            }
            // Escape or the close box: no answer.
            dlg.show();
            QTest::keyClick(&dlg, Qt::Key_Escape);
            EXPECT_FALSE(dlg.isVisible());
            EXPECT_EQ(dlg.GetResult(), KV_ANS_NONE);
        }
        for (const auto& [id, ans] : answers) {
            if (c.buttons.count(id) == 0) {
                continue;
            }
            // A new dialog per button is needed because a click hides the dialog and sets its
            // result, and a second click on the same dialog would test nothing.
            CDlgAsk dlg("question", KV_ANS_NONE, c.kind, nullptr, nullptr);
            dlg.show();
            dlg.Item<QPushButton>(id)->click();
            EXPECT_FALSE(dlg.isVisible()) << id;
            EXPECT_EQ(dlg.GetResult(), ans) << id;
        }
    }
}

// The width stays fixed whatever the question's length; only the height grows to make room for the
// extra wrapped lines.
TEST(CDlgAsk, ALongQuestionGrowsOnlyTheHeight)
{
    const KV_String long_text(
        "The server's certificate is not trusted. It was issued for another name by an "
        "authority that is not in the list of trusted authorities, and it expired some time "
        "ago. Do you want to connect anyway, trusting this certificate for this connection "
        "only, or trust the server from now on?");
    for (KV_ASK kind : {KV_ASK_YES_NO, KV_ASK_YES_ALL, KV_ASK_TRUST, KV_ASK_YES_ALL2}) {
        SCOPED_TRACE(kind);
        CDlgAsk short_dlg("Overwrite?", KV_ANS_NONE, kind, nullptr, nullptr);
        CDlgAsk long_dlg(long_text, KV_ANS_NONE, kind, nullptr, nullptr);
        short_dlg.show();
        long_dlg.show();
        EXPECT_EQ(long_dlg.width(), short_dlg.width());
        EXPECT_GT(long_dlg.height(), short_dlg.height());
        // The layout rule is checked on both dialogs: text starts 30 px down, the button row sits
        // 20 px under the text's last pixel, and 70 px follow the row; e.g. text bottom 79 gives a
        // row at 100 and a height of 170.
        for (CDlgAsk* dlg : {&short_dlg, &long_dlg}) {
            const QRect text = dlg->TextRect();
            EXPECT_EQ(text.top(), 30);
            const int row = text.bottom() + 1 + 20;
            EXPECT_EQ(dlg->Item<QPushButton>(kYes)->y(), row);
            EXPECT_EQ(dlg->Item<QPushButton>(kNo)->y(), row);
            EXPECT_EQ(dlg->height(), row + 70);
        }
        // With both "to all" buttons the text spans the button row.
        const bool to_all = long_dlg.Item(kNoAll) != nullptr;
        // Without the to-all buttons the text runs from x 65 to a 25 px right margin, so a width
        // of 400 puts its right edge at 374.
        EXPECT_EQ(long_dlg.TextRect().left(), to_all ? long_dlg.Item<QPushButton>(kYes)->x() : 65);
        EXPECT_EQ(long_dlg.TextRect().right(),
                  to_all ? long_dlg.Item<QPushButton>(kNoAll)->geometry().right()
                         : long_dlg.width() - 1 - 25);
    }
}

// Whitespace gone: what the lines carry of the question, whatever their
// breaks.
std::string Squeezed(const QString& text)
{
    // The copy is needed because replace and remove change the string in place; line separators
    // become spaces first, then every whitespace character is dropped.
    return QString(text)
        .replace(QChar::LineSeparator, QLatin1Char(' '))
        .remove(QRegularExpression(QStringLiteral("\\s")))
        .toStdString();
}

// The trust questions as the engine puts them, with an SSH key's
// fingerprints as OpenSSH prints them; what a person compares is shown
// whole within the screen at each scale: grown to one line where the
// screen has room, wrapped where it has not, never cut.
TEST(CDlgAsk_Scale, FingerprintsShowWhole)
{
    // Run as the parent, the test starts itself once per scale in a child process and returns;
    // only a child goes on to the checks.
    if (!kvtest::InScaleChild()) {
        for (const char* scale : kvtest::kScales) {
            SCOPED_TRACE(scale);
            kvtest::RunAtScale(scale, "CDlgAsk_Scale.FingerprintsShowWhole");
        }
        return;
    }
    // Guards against a child that did not really start at the scale it was asked for, which would
    // make every size check below meaningless.
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), kvtest::ChildScale().toDouble());
    const QString sha = QStringLiteral("SHA256:M0fgx+Qk7d2pWb9LrV3nYhA8sZcE1uJfToXTJBiyFzs");
    const QString md5 = QStringLiteral("MD5:3b:9f:0c:41:d2:77:e8:5a:16:c4:9b:20:fe:63:a1:0d");
    const QString fp = QStringLiteral("ED25519 key fingerprint is %1, %2").arg(sha, md5);
    const struct Case
    {
        const char* name;
        KV_ASK kind;
        QString text;
        QStringList whole;
    } cases[] = {
        {"hostkey-question",
         KV_ASK_TRUST2,
         QStringLiteral("You're connecting to an untrusted server. ( %1 ). Continue anyway?")
             .arg(fp),
         {sha + QLatin1Char(','), md5}},
        {"hostkey-changed",
         KV_ASK_TRUST2,
         QStringLiteral("WARNING: the server's host key has changed since you trusted it. It may "
                        "have been reinstalled, or someone may be intercepting the connection. "
                        "( New %1 ). Continue anyway?")
             .arg(fp),
         {sha + QLatin1Char(','), md5}},
        {"certificate-question",
         KV_ASK_TRUST,
         QStringLiteral("The SSL verification failed (self-signed certificate). Continue "
                        "anyway?\r\n\r\nName: files.intranet.example.org\r\nIssuer: "
                        "CN=files.intranet.example.org,O=Example,C=DE"),
         {QStringLiteral("CN=files.intranet.example.org,O=Example,C=DE")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDlgAsk dlg(ToKv(c.text), KV_ANS_NO, c.kind, nullptr, nullptr);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        const QRect screen = dlg.screen()->availableGeometry();
        // The frame, not just the client area, must fit the screen's available area, so a grown
        // dialog is never partly off screen.
        EXPECT_LE(dlg.frameGeometry().width(), screen.width());
        EXPECT_LE(dlg.frameGeometry().height(), screen.height());
        const QRect text = dlg.TextRect();
        EXPECT_TRUE(dlg.rect().contains(text)) << text.right() << " in " << dlg.width();
        const QFontMetrics fm(dlg.font());
        const QStringList lines = dlg.Lines();
        ASSERT_FALSE(lines.isEmpty());
        for (const QString& line : lines) {
            // Each line is trimmed before measuring because spaces left at a wrap point take no
            // visible room.
            EXPECT_LE(fm.horizontalAdvance(line.trimmed()), text.width()) << line.toStdString();
        }
        // All lines stacked at the font's line height must fit in the text rectangle, so no line
        // is clipped at the bottom.
        EXPECT_LE(static_cast<int>(lines.size()) * fm.height(), text.height());
        // Comparing the text with whitespace removed proves no character was dropped, wherever the
        // wraps fell.
        EXPECT_EQ(Squeezed(lines.join(QString())), Squeezed(c.text));
        for (int id : {kYes, kNo, kYesAll}) {
            const QRect button = dlg.Item<QPushButton>(id)->geometry();
            EXPECT_GT(button.top(), text.bottom()) << id;
            EXPECT_TRUE(dlg.rect().contains(button)) << id;
        }
        // A screen with room shows each fingerprint on one line.
        for (const QString& whole : c.whole) {
            // A fingerprint must stay on one line only where its width plus 90 px fits the screen;
            // on narrower screens wrapping it is allowed.
            if (fm.horizontalAdvance(whole) + 90 <= screen.width()) {
                EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                        [&](const QString& l) { return l.contains(whole); }))
                    << whole.toStdString()
                    << " broken over lines: " << lines.join(QStringLiteral(" | ")).toStdString();
            }
        }
        // The screenshot is saved under the case name so each scale's layout can be looked at
        // later.
        EXPECT_TRUE(kvtest::SaveShot(dlg, QStringLiteral("trust"), QString::fromLatin1(c.name)));
        dlg.reject();
    }
}

TEST(CDlgAsk, FocusOnTheDefaultAnswer)
{
    struct Case
    {
        KV_ASK kind;
        KV_ANS def;
        int focus;
    };
    // The default answer passed to the constructor decides which button takes focus once the
    // dialog is shown.
    const Case cases[] = {
        {KV_ASK_TRUST, KV_ANS_YES_ALL, kYesAll},
        {KV_ASK_YES_ALL, KV_ANS_NO_ALL, kNoAll},
        {KV_ASK_YES_ALL, KV_ANS_NO, kNo},
        {KV_ASK_YES_NO, KV_ANS_YES, kYes},
    };
    for (const Case& c : cases) {
        CDlgAsk dlg("question", c.def, c.kind, nullptr, nullptr);
        dlg.show();
        ASSERT_NE(dlg.focusWidget(), nullptr);
        EXPECT_EQ(dlg.focusWidget(), dlg.Item(c.focus)) << c.kind << " " << c.def;
    }
    CDlgAsk trust("question", KV_ANS_YES_ALL, KV_ASK_TRUST, nullptr, nullptr);
    // With a yes-to-all default, the trust kind labels that button as permanent trust in the
    // server.
    EXPECT_EQ(trust.Item<QPushButton>(kYesAll)->text(), "&Always trust this server");
}

// An engine root whose tree holds one FTP data source, "Server".
class PassAskTest : public kvtest::TempDirTest
{
protected:
    // The order matters: the pool is dropped and created anew, the settings path is set before the
    // empty data-source file is written and the tree loaded, and only then is the FTP node created
    // under the tree's FTP entry.
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        CKivrelApp* app = CKivrelApp::Instance();
        app->DeletePool();
        ASSERT_TRUE(app->CreatePool());
        pool = app->GetPool();
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SETTINGS, dir.c_str()));
        ASSERT_TRUE(kvtest::write_file(dir / "kivrel.ds", ""));
        ASSERT_TRUE(pool->tree().load(pool->man_trans()));
        KV_DsTreeNodeFtp n;
        n.set_name("Server");
        n.params_ftp().set_dst_addr("ftp.example.com");
        node = pool->tree().create(pool->tree().find(KV_DS_NODE_FTP, true), &n, 0, true);
        ASSERT_NE(node, nullptr);
    }
    // Dropping the pool here keeps the next test from inheriting this one's tree and node.
    void TearDown() override { CKivrelApp::Instance()->DeletePool(); }

    // Reads the password saved in the node's own login data, which is separate from the one the
    // dialog hands back in the ask.
    std::string StoredPass() const
    {
        return static_cast<KV_DsTreeNodeFtp*>(node)->params_ftp().ldata().pass().data();
    }

    KV_FileManPool* pool = nullptr;
    KV_DsTreeNode* node = nullptr;
};

TEST_F(PassAskTest, ThePasswordIsKeptOnlyWhenRemembered)
{
    // False runs first, so the empty stored password it expects cannot have been left over from a
    // remembered round.
    for (bool remember : {false, true}) {
        SCOPED_TRACE(remember);
        KV_PassAsk ask;
        // The ask names the node by its id, which is how the dialog reaches the node whose login
        // data it may save.
        ask.id = KV_FileManId(node->id(), 1);
        ask.user = "anna";
        CDlgAsk dlg("password", KV_ANS_NONE, KV_ASK_LOGIN, &ask, nullptr);
        dlg.show();
        EXPECT_EQ(dlg.Item<QLineEdit>(IDC_USER)->text(), "anna");
        EXPECT_TRUE(dlg.Item<QLineEdit>(IDC_USER)->isReadOnly());
        EXPECT_EQ(dlg.focusWidget(), dlg.Item(IDC_PASS));
        const char* pass = remember ? "second" : "first";
        QTest::keyClicks(dlg.Item<QLineEdit>(IDC_PASS), pass);
        dlg.Item<QCheckBox>(IDC_REMEMBER)->setChecked(remember);
        dlg.Item<QPushButton>(kYes)->click();
        EXPECT_EQ(dlg.GetResult(), KV_ANS_YES);
        // The typed password always goes back through the ask, whether or not it is remembered.
        EXPECT_STREQ(ask.pass.data(), pass);
        EXPECT_EQ(StoredPass(), remember ? "second" : "");
    }
}

TEST(CDlgAsk, ParametersOfAWaitingCopyLeftWithCancelChangeNothing)
{
    // Non-default values are set so that any reset by the parameters dialog would show up in the
    // checks below.
    KV_FileReqTransParamsCp params;
    params.set_mirror(1);
    params.set_tm_type(3);
    params.set_dayspec(4);
    KVTL::KV_ListVal<KV_String> names;
    KV_FileReqTransCp req(nullptr, nullptr, KV_PathDef(), KV_PathDef(), names, names, params);

    int shown = 0;
    // The driver handles the parameters dialog when it opens: it changes the mode and then
    // cancels.
    kvtest::DialogDriver<CDlgTransParCp> driver([&](CDlgTransParCp& dlg) {
        ++shown;
        // The user changes the mode, then thinks better of it.
        dlg.Item<QAbstractButton>(IDC_MODE_NORMAL)->click();
        dlg.reject();
    });
    CDlgAsk dlg("overwrite?", KV_ANS_NONE, KV_ASK_YES_ALL2, &req, nullptr);
    dlg.show();
    dlg.Item<QPushButton>(kParams)->click();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(dlg.isVisible()) << "the question stays open";
    // The parameters are read back as a clone, which must be released with destr_clone.
    KV_FileReqTransParams* now = req.log().clone_params();
    ASSERT_NE(now, nullptr);
    const auto& cp = static_cast<const KV_FileReqTransParamsCp&>(*now);
    EXPECT_EQ(cp.mirror(), 1);
    EXPECT_EQ(cp.tm_type(), 3);
    EXPECT_EQ(cp.dayspec(), 4);
    KV_FileReqTransParams::destr_clone(now);

    // Without a request the button does nothing.
    CDlgAsk bare("overwrite?", KV_ANS_NONE, KV_ASK_YES_ALL2, nullptr, nullptr);
    bare.show();
    bare.Item<QPushButton>(kParams)->click();
    // The count staying at 1 shows that the parameters dialog never opened when the question has
    // no request.
    EXPECT_EQ(shown, 1);
}

} // namespace
