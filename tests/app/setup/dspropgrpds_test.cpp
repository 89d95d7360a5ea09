// The root group's pages: the removal boxes and "StartTips", the refused
// folders and counts of the details page, the security files, the pass
// phrase and the restart notes.
#include "res/ids.h"
#include "setup/dspropgrpds.h"

#include "core/audioout.h"
#include "core/settings.h"
#include "datasources/kv_reqmanopts.h"
#include "foundation/kv_file.h"
#include "foundation/kv_informer.h"
#include "foundation/kv_msg.h"
#include "net/kv_sslctx.h"
#include "root/kv_autoupdtman.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_dstest.h"
#include "support/kv_testdir.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

class Adv : public CDsPropGrpDsAdv
{
public:
    using CDsPropGrpDsAdv::CDsPropGrpDsAdv;
    QStringList notes;

protected:
    void ShowNote(const QString& text) override { notes << text; }
};

class Security : public CDsPropGrpDsSecurity
{
public:
    using CDsPropGrpDsSecurity::CDsPropGrpDsSecurity;
    QStringList notes;
    QList<bool> trust;

protected:
    void ShowNote(const QString& text) override { notes << text; }
    void RunTrustDialog(bool certs) override { trust << certs; }
};

class RootPageTest : public kvtest::TempDirTest
{
protected:
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        CSettingsEnv env;
        env.user_conf = QString::fromStdString(dir / "kivrel.conf");
        SetSettingsEnv(env);
        app = CKivrelApp::Instance();
        app->DeletePool();
        ASSERT_TRUE(app->CreatePool());
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir / "tmp-a")));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir / "tmp-b")));
        ASSERT_TRUE(kvtest::write_file(dir / "ca.pem", "x"));
        ASSERT_TRUE(kvtest::write_file(dir / "self.pem", "x"));
        ASSERT_TRUE(kvtest::write_file(dir / "editor", "x"));
    }
    void TearDown() override
    {
        app->DeletePool();
        dstest::reset_trans_statics();
    }
    QString Path(const char* name) const { return QString::fromStdString(dir / name); }

    // A sheet with one page; the sheet owns the page.
    template <class Page> std::unique_ptr<CDsProp> Sheet(Page*& page)
    {
        auto sheet = std::make_unique<CDsProp>(&root, nullptr, nullptr);
        page = new Page(&opts);
        sheet->AddPage(page);
        sheet->show();
        return sheet;
    }
    // The errors the pages reported through the engine root's informer.
    QStringList Errors()
    {
        QStringList out;
        while (KV_Msg* m = app->GetPool()->informer().pop()) {
            if (m->type() == KV_MSG_ERR) {
                out << QString::fromUtf8(static_cast<KV_MsgErrNtf*>(m)->text.data());
            }
            KV_Informer::destroy(m);
        }
        return out;
    }
    static void Set(CDsPropPage* page, int id, const QString& text)
    {
        page->Item<QLineEdit>(id)->setText(text);
    }

    CKivrelApp* app = nullptr;
    KV_DsTreeNodeGrpDs root;
    KV_FileTransManOpts opts;
};

TEST_F(RootPageTest, RemovalBoxesAndSwitches)
{
    opts.set_auto_rm_req(0x05);
    opts.set_auto_rm_req_st(0x02);
    WriteProfileInt("UI", "DsAutosel", 1);
    WriteProfileInt("UI", "Sounds", 0);
    CDsPropGrpDsMain* page = nullptr;
    auto sheet = Sheet(page);
    EXPECT_EQ(page->Item<QCheckBox>(IDC_RM_COMPLETED)->checkState(), Qt::Checked);
    EXPECT_EQ(page->Item<QCheckBox>(IDC_RM_ERRONEOUS)->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(page->Item<QCheckBox>(IDC_RM_ERRONEOUS)->text(), "Erroneous requests");
    EXPECT_TRUE(page->Item<QCheckBox>(IDC_REQ_RESUME)->isChecked()) << "default 1";
    EXPECT_TRUE(page->Item<QCheckBox>(IDC_DS_AUTOSEL)->isChecked());
    EXPECT_FALSE(page->Item<QCheckBox>(IDC_SOUNDS)->isChecked());
    EXPECT_FALSE(page->Item<QCheckBox>(IDC_QUICK_CONN_TMP)->isChecked()) << "default 0";

    // Completed requests go at the next start instead of at once.
    page->Item<QCheckBox>(IDC_RM_COMPLETED)->setCheckState(Qt::PartiallyChecked);
    page->Item<QCheckBox>(IDC_QUICK_CONN_TMP)->setChecked(true);
    page->Item<QCheckBox>(IDC_AUTO_UPDATE)->setChecked(false);
    page->Item<QCheckBox>(IDC_REQ_RESUME)->setChecked(false);
    sheet->accept();
    EXPECT_EQ(opts.auto_rm_req(), 0x04);
    EXPECT_EQ(opts.auto_rm_req_st(), 0x03);
    EXPECT_EQ(GetProfileInt("UI", "QuickConnTmp", -1), 1);
    EXPECT_EQ(GetProfileInt("UI", "ReqResume", -1), 0);
    EXPECT_EQ(GetProfileInt("UI", "Sounds", -1), 0);
}

// Switches that cannot work in this build or on this desktop are greyed
// and unticked, with the reason in their tooltip, and OK keeps what was
// stored; with an update server and sound files they are offered again.
TEST_F(RootPageTest, SwitchesThatCannotWorkAreGreyedWithTheirReason)
{
    ASSERT_TRUE(KV_File::set_path(KV_PATH_PROGRAM, dir.c_str()));
    KV_AutoUpdtMan::set_server("");
    WriteProfileInt("UI", "Sounds", 1);
    struct Case
    {
        int id;
        const char* key;
    } const cases[] = {
        {IDC_AUTO_UPDATE, "AutoUpdate"}, {IDC_BROWSER_INT, "BrowserInt"}, {IDC_SOUNDS, "Sounds"}};
    {
        CDsPropGrpDsMain* page = nullptr;
        auto sheet = Sheet(page);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key);
            auto* box = page->Item<QCheckBox>(c.id);
            EXPECT_FALSE(box->isEnabled());
            EXPECT_FALSE(box->isChecked());
            EXPECT_FALSE(box->toolTip().isEmpty());
        }
        EXPECT_TRUE(page->Item<QCheckBox>(IDC_REQ_RESUME)->isEnabled());
        sheet->accept();
        EXPECT_EQ(GetProfileInt("UI", "Sounds", -1), 1);
        EXPECT_EQ(GetProfileInt("UI", "AutoUpdate", -1), -1);
        EXPECT_EQ(GetProfileInt("UI", "BrowserInt", -1), -1);
    }
    KV_AutoUpdtMan::set_server("https://updates.example/");
    ASSERT_TRUE(QDir().mkpath(Path("sounds")));
    ASSERT_TRUE(kvtest::write_file(dir / "sounds/attn.wav", "x"));
    SetAudioOutputProbe([] { return true; });
    // Installed: the browser's entries have a program to start.
    ASSERT_TRUE(kvtest::write_file(dir / "machine.conf", "[Init]\nMainExe=\"/opt/kivrel\"\n"));
    CSettingsEnv env = SettingsEnv();
    env.machine_confs = QStringList{Path("machine.conf")};
    SetSettingsEnv(env);
    {
        CDsPropGrpDsMain* page = nullptr;
        auto sheet = Sheet(page);
        EXPECT_TRUE(page->Item<QCheckBox>(IDC_AUTO_UPDATE)->isEnabled());
        EXPECT_TRUE(page->Item<QCheckBox>(IDC_AUTO_UPDATE)->isChecked());
        EXPECT_TRUE(page->Item<QCheckBox>(IDC_SOUNDS)->isEnabled());
        EXPECT_TRUE(page->Item<QCheckBox>(IDC_SOUNDS)->isChecked());
        EXPECT_TRUE(page->Item<QCheckBox>(IDC_BROWSER_INT)->isEnabled());
    }
    // Sounds installed on a machine without an audio output device, and
    // the settings the build writes beside the built program, naming it: a
    // copy that is not installed.
    SetAudioOutputProbe([] { return false; });
    env.build_conf = Path("machine.conf");
    SetSettingsEnv(env);
    {
        CDsPropGrpDsMain* page = nullptr;
        auto sheet = Sheet(page);
        for (const auto& [id, reason] :
             {std::pair{IDC_SOUNDS, "This computer has no audio output device."},
              std::pair{IDC_BROWSER_INT, "This copy of Kivrel is not installed"}}) {
            SCOPED_TRACE(reason);
            auto* box = page->Item<QCheckBox>(id);
            EXPECT_FALSE(box->isEnabled());
            EXPECT_FALSE(box->isChecked());
            EXPECT_TRUE(box->toolTip().startsWith(reason)) << box->toolTip().toStdString();
        }
        sheet->accept();
        EXPECT_EQ(GetProfileInt("UI", "Sounds", -1), 1);
        EXPECT_EQ(GetProfileInt("UI", "BrowserInt", -1), -1);
    }
    SetAudioOutputProbe({});
    KV_AutoUpdtMan::set_server("");
}

TEST_F(RootPageTest, StartTipsKeepsTheLastTip)
{
    // Each step: the box as the page shows it, the user's choice, the value
    // stored after OK (INT32_MIN: nothing stored).
    struct Step
    {
        bool shown;
        bool choice;
        int32_t stored;
    };
    const auto run = [this](const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            SCOPED_TRACE(testing::Message() << s.choice << " -> " << s.stored);
            CDsPropGrpDsMain* page = nullptr;
            auto sheet = Sheet(page);
            auto* box = page->Item<QCheckBox>(IDC_START_TIPS);
            EXPECT_EQ(box->isChecked(), s.shown);
            box->setChecked(s.choice);
            sheet->accept();
            EXPECT_EQ(GetProfileInt("UI", "StartTips", INT32_MIN), s.stored);
        }
    };
    WriteProfileInt("UI", "StartTips", 5);
    run({{true, false, -5}, {false, true, 5}});
    // Nothing stored: checked (the default) stores nothing.
    ASSERT_TRUE(QFile::remove(SettingsEnv().user_conf));
    run({{true, true, INT32_MIN}, {true, false, 0}, {false, true, 0x7FFFFFFE}});
}

TEST_F(RootPageTest, DetailsRefuseWhatCannotBeUsed)
{
    WriteProfileString("Init", "Temp", Path("tmp-a"));
    WriteProfileString("Init", "DefEd", Path("editor"));
    opts.set_ntavos(5);

    // Counts and speeds outside their ranges keep the sheet open.
    struct Row
    {
        int id;
        const char* text;
        const char* message;
    } rows[] = {
        {IDC_NTAVOS, "many", "Please enter a positive integer."},
        {IDC_DOWN, "1000000", "Please enter a number between 0 and 999999."},
        {IDC_UP, "-1", "Please enter a number between 0 and 999999."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        Adv* page = nullptr;
        auto sheet = Sheet(page);
        Set(page, r.id, r.text);
        QString shown;
        kvtest::DialogDriver<QMessageBox> driver([&shown](QMessageBox& box) {
            shown = box.text();
            box.accept();
        });
        sheet->accept();
        EXPECT_EQ(shown, r.message);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(opts.ntavos(), 5u);
    }

    // An empty folder is refused and the old one stays; an empty editor is
    // taken. The other values are saved all the same.
    {
        Adv* page = nullptr;
        auto sheet = Sheet(page);
        EXPECT_EQ(page->Item<QLineEdit>(IDC_TEMP)->text(), Path("tmp-a"));
        Set(page, IDC_TEMP, "");
        Set(page, IDC_EDITOR, "");
        // Any whole number: its default is 100.
        Set(page, IDC_NTAVOS, "150");
        Set(page, IDC_DOWN, "12.5");
        sheet->accept();
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(Errors(), QStringList{"An invalid path specified ()."});
        EXPECT_TRUE(page->notes.isEmpty());
        EXPECT_EQ(GetProfileString("Init", "Temp"), Path("tmp-a"));
        EXPECT_EQ(GetProfileString("Init", "DefEd", "unset"), "");
        EXPECT_EQ(opts.ntavos(), 150u);
        EXPECT_DOUBLE_EQ(KV_FileTransManOpts::bwt_speed_in(), 12.5);
    }
    // Another existing folder is taken and needs a restart; a missing editor
    // is refused.
    {
        Adv* page = nullptr;
        auto sheet = Sheet(page);
        Set(page, IDC_TEMP, Path("tmp-b"));
        Set(page, IDC_EDITOR, Path("no-such-editor"));
        sheet->accept();
        EXPECT_EQ(GetProfileString("Init", "Temp"), Path("tmp-b"));
        EXPECT_EQ(page->notes, QStringList{"The application must be restarted to use the new "
                                           "path for temporary files."});
        EXPECT_EQ(Errors(),
                  QStringList{"An invalid path specified (" + Path("no-such-editor") + ")."});
        EXPECT_EQ(GetProfileString("Init", "DefEd", "unset"), "");
    }
    // The same folder again needs no restart.
    Adv* page = nullptr;
    auto sheet = Sheet(page);
    sheet->accept();
    EXPECT_TRUE(page->notes.isEmpty());
}

TEST_F(RootPageTest, SecurityFilesAndPassPhrase)
{
    WriteProfileString("Init", "SSLCas", Path("ca.pem"));
    WriteProfileString("Init", "SSLKey", Path("self.pem"));
    WriteProfileString(
        "Init", "SSLKeypass",
        QString::fromUtf8(KV_String("old phrase").encrypt_bf(KV_SSLCtx::bf_key).data()));
    WriteProfileString("Init", "SSLCiphers", "HIGH:!aNULL");
    const auto stored_pass = [] {
        return QString::fromUtf8(
            KV_String(GetProfileString("Init", "SSLKeypass").toUtf8().constData())
                .decrypt_bf(KV_SSLCtx::bf_key)
                .data());
    };

    // Nothing changed: no note, every value as it was.
    {
        Security* page = nullptr;
        auto sheet = Sheet(page);
        EXPECT_EQ(page->Item<QLineEdit>(IDC_PASS)->text(), "old phrase");
        sheet->accept();
        EXPECT_TRUE(page->notes.isEmpty());
        EXPECT_EQ(GetProfileString("Init", "SSLCiphers"), "HIGH:!aNULL");
        EXPECT_TRUE(Errors().isEmpty());
    }
    // Only the pass phrase changed: the note, and never the plain text.
    {
        Security* page = nullptr;
        auto sheet = Sheet(page);
        Set(page, IDC_PASS, "new phrase");
        sheet->accept();
        EXPECT_EQ(
            page->notes,
            QStringList{"The application must be restarted to use the new security settings."});
        EXPECT_NE(GetProfileString("Init", "SSLKeypass"), "new phrase");
        EXPECT_FALSE(GetProfileString("Init", "SSLKeypass").contains("phrase"));
        EXPECT_EQ(stored_pass(), "new phrase");
    }
    // An empty CA file is refused and the old one stays; an empty own key is
    // taken (and is a change).
    {
        Security* page = nullptr;
        auto sheet = Sheet(page);
        Set(page, IDC_CAS, "");
        Set(page, IDC_KEY, "");
        page->Item<QCheckBox>(IDC_TREXPL_HTTPS)->setChecked(true);
        sheet->accept();
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(Errors(), QStringList{"An invalid path specified ()."});
        EXPECT_EQ(GetProfileString("Init", "SSLCas"), Path("ca.pem"));
        EXPECT_EQ(GetProfileString("Init", "SSLKey", "unset"), "");
        EXPECT_EQ(page->notes.size(), 1);
        EXPECT_TRUE(KV_FileTransManOpts::trexpl_https());
    }
    // The store buttons open the certificate and the key dialog.
    Security* page = nullptr;
    auto sheet = Sheet(page);
    page->Item<QPushButton>(IDC_CERTS)->click();
    page->Item<QPushButton>(IDC_KEYS)->click();
    EXPECT_EQ(page->trust, (QList<bool>{true, false}));
}

} // namespace

// The editor, the CA file and the own key are files that must exist: their
// pickers open a file, they never offer to save one (which would let a new
// name through and ask to overwrite the chosen file).
TEST_F(RootPageTest, FilePickersOpenExistingFiles)
{
    struct Case
    {
        int button;
        bool security;
    };
    const Case cases[] = {
        {IDC_EDITOR_BROWSE, false},
        {IDC_KEY_BROWSE, true},
        {IDC_CAS_BROWSE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        Adv* adv = nullptr;
        Security* security = nullptr;
        auto sheet = c.security ? Sheet(security) : Sheet(adv);
        CDsPropPage* page = c.security ? static_cast<CDsPropPage*>(security) : adv;
        bool seen = false;
        QFileDialog::AcceptMode mode = QFileDialog::AcceptSave;
        QFileDialog::FileMode files = QFileDialog::AnyFile;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog != nullptr) {
                seen = true;
                mode = dialog->acceptMode();
                files = dialog->fileMode();
                dialog->reject();
            }
        });
        page->Item<QPushButton>(c.button)->click();
        EXPECT_TRUE(seen);
        EXPECT_EQ(mode, QFileDialog::AcceptOpen);
        EXPECT_EQ(files, QFileDialog::ExistingFile);
    }
}

// OK saves every page or none: a later page that refuses its value keeps the
// sheet open and leaves what an earlier page holds unsaved too.
TEST_F(RootPageTest, ARefusedPageSavesNoPage)
{
    WriteProfileInt("UI", "QuickConnTmp", 0);
    opts.set_ntavos(5);
    auto sheet = std::make_unique<CDsProp>(&root, nullptr, nullptr);
    auto* main = new CDsPropGrpDsMain(&opts);
    auto* adv = new Adv(&opts);
    sheet->AddPage(main);
    sheet->AddPage(adv);
    sheet->show();
    sheet->SetActivePage(adv);
    sheet->SetActivePage(main);
    main->Item<QCheckBox>(IDC_QUICK_CONN_TMP)->setChecked(true);
    Set(adv, IDC_DOWN, "x");
    QStringList boxes;
    kvtest::DialogDriver<QMessageBox> driver([&boxes](QMessageBox& box) {
        boxes << box.text();
        box.accept();
    });
    sheet->accept();
    EXPECT_EQ(boxes, QStringList{"Please enter a number between 0 and 999999."});
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(GetProfileInt("UI", "QuickConnTmp", -1), 0) << "the first page saved alone";

    // Mended, both pages save.
    Set(adv, IDC_DOWN, "10");
    sheet->accept();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(GetProfileInt("UI", "QuickConnTmp", -1), 1);
}
