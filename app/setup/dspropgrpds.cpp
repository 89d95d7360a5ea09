/*
 * Builds three program-wide option pages: "Main" (automatic removal of requests and nine interface
 * switches), "Details" (transaction counts, bandwidth throttle, temporary folder, default editor)
 * and "Security" (own key and its pass phrase, CA file, FTPS/HTTPS trust switches, trust-store
 * dialogs). Each constructor reads the current values into member fields and builds the controls.
 * DoDataExchange moves those fields to and from the controls. OnOK first runs UpdateData(true) and
 * returns false when a field is refused; otherwise it writes to the transfer manager's options, to
 * the static KV_FileTransManOpts settings, or to the profile sections "UI" and "Init". Path and
 * security changes that apply only after a restart are announced in an information box.
 */
#include "setup/dspropgrpds.h"

#include "core/audioout.h"
#include "core/propvalues.h"
#include "core/rootopts.h"
#include "core/settings.h"
#include "core/strconv.h"
#include "datasources/kv_reqmanopts.h"
#include "foundation/kv_file.h"
#include "net/kv_sslcertman.h"
#include "net/kv_sslctx.h"
#include "net/kv_sslsess.h"
#include "res/ids.h"
#include "res/resources.h"
#include "root/kv_autoupdtman.h"
#include "root/kv_filemanpool.h"
#include "setup/dlgtrust.h"
#include "shell/kivrelapp.h"
#include "shell/named.h"
#include "ssh/kv_sshkeyman.h"
#include "ssh/kv_sshsess.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Profile section holding the interface switches; "Init" holds the paths and security settings.
const QString kUI = QStringLiteral("UI");
const QString kInit = QStringLiteral("Init");

// A refused path, through the engine root's informer, which the program
// shows in its error box.
void ReportInvalidPath(const QString& path, QWidget* owner)
{
    // The path is passed as UTF-8 to the printf-style format.
    KV_String text;
    text.format("An invalid path specified (%s).", path.toUtf8().constData());
    CKivrelApp* app = CKivrelApp::Instance();
    // With a pool, the error goes to its error handler with code 2. Without one, the box is shown
    // directly over `owner`.
    if (app != nullptr && app->GetPool() != nullptr) {
        app->GetPool()->eh().set_err(2, text);
    } else {
        ShowErrorBox(ToShownQ(text), owner);
    }
}

bool PathExists(const QString& path)
{
    // An empty path counts as missing, so a field checked only with this is refused when left
    // blank.
    return !path.isEmpty() && KV_File::exists(ToKv(path));
}

// A path with its "..." button.
QHBoxLayout* PathRow(int edit_id, int button_id)
{
    auto* row = new QHBoxLayout;
    // Stretch 1 gives the edit all the spare width, leaving the button at its natural size.
    row->addWidget(Named(new QLineEdit, edit_id), 1);
    auto* button = Named(new QPushButton(QStringLiteral("...")), button_id);
    const QIcon icon = kvres::LoadIcon(IDI_SETTINGS);
    // If the icon loads, it replaces the "..." text. Otherwise the text stays.
    if (!icon.isNull()) {
        button->setIcon(icon);
        button->setText(QString());
    }
    row->addWidget(button);
    return row;
}

// The pass phrase as the settings keep it: scrambled, as hex text.
QString Unscramble(const QString& stored)
{
    // Both directions use the string's own decrypt_bf/encrypt_bf with the SSL context's key, so
    // Scramble and Unscramble must keep using the same key.
    return ToQ(ToKv(stored).decrypt_bf(KV_SSLCtx::bf_key));
}

QString Scramble(const QString& plain)
{
    return ToQ(ToKv(plain).encrypt_bf(KV_SSLCtx::bf_key));
}

// One interface switch: its control id, its key in "UI", the value assumed when the key is unset,
// and its label.
struct UiSwitch
{
    int id;
    const char* key;
    int def;
    const char* label;
};

// checks[i] in the page follows this order by index, and the checkboxes are created in this order
// too.
const UiSwitch kSwitches[9] = {
    {IDC_AUTO_UPDATE, "AutoUpdate", 1, "Automatically search for updates"},
    {IDC_BROWSER_INT, "BrowserInt", 1, "Browser integration"},
    {IDC_START_TIPS, "StartTips", 1, "Show tips at startup"},
    {IDC_REQ_RESUME, "ReqResume", 1, "Show the list with incomplete requests at startup"},
    {IDC_REQ_INFO_CLOSE, "ReqInfoClose", 1, "Automatically close the request info window"},
    {IDC_DS_DBLCLCK_NEW, "DsDblclckNew", 1,
     "Double clicking on a data source icon creates new instance(s)"},
    {IDC_DS_AUTOSEL, "DsAutosel", 0, "Automatically select the active data source"},
    {IDC_QUICK_CONN_TMP, "QuickConnTmp", 0,
     "Preset the \"Temporary data source\" in the \"Quick Connect\" dialog"},
    {IDC_SOUNDS, "Sounds", 1, "Sounds"},
};

// Why a switch cannot work in this build or on this desktop; empty when it
// can. Such a switch is shown unticked and greyed, with the reason as its
// tooltip, and OK leaves its stored value alone.
QString WhyUnavailable(int id)
{
    switch (id) {
    case IDC_AUTO_UPDATE:
        // With no update server configured, searching for updates cannot work.
        return KV_AutoUpdtMan::server().empty()
                   ? QStringLiteral("This build names no update server to search.")
                   : QString();
    case IDC_BROWSER_INT: {
        // The desktop entries start the installed program, as its menu entry
        // does: a program run from its build folder has none to name.
        return !IsInstalledCopy()
                   ? QStringLiteral("This copy of Kivrel is not installed (scripts/install.sh): "
                                    "there is no program for a web browser to hand links to.")
                   : QString();
    }
    case IDC_SOUNDS: {
        const KV_String dir = KV_File::path(KV_PATH_PROGRAM, true);
        const QString sounds = ToQ(dir) + "sounds";
        // At least one .wav file must be in the program's "sounds" folder. Only then is an audio
        // output device checked for.
        if (QDir(sounds).entryList({QStringLiteral("*.wav")}, QDir::Files).isEmpty()) {
            return QStringLiteral("No sounds are installed with this build.");
        }
        return HasAudioOutput() ? QString()
                                : QStringLiteral("This computer has no audio output device.");
    }
    default:
        return QString();
    }
}

// Upper bound in KB/s for both throttles; 0 means no limit.
const double kMaxSpeed = 999999.0;

// A speed in KB/s: shown in the C locale, checked against 0..999999 on save.
void Speed(CDataExchange& dx, CDsPropPage& page, int id, double& value)
{
    auto* edit = page.Item<QLineEdit>(id);
    // Does nothing once an earlier field has failed the exchange, so only the first bad field is
    // reported.
    if (dx.Failed() || edit == nullptr) {
        return;
    }
    if (!dx.IsSaving()) {
        // The C locale keeps the decimal point as '.' whatever the desktop language. Up to 12
        // significant digits avoid rounding a typed value such as 1.5 or 999999.
        edit->setText(QLocale::c().toString(value, 'g', 12));
        return;
    }
    bool ok = false;
    const double v = QLocale::c().toDouble(edit->text().trimmed(), &ok);
    // For example, "999999" is accepted, while "1000000", "-1" or text that does not parse is
    // refused with a message tied to this field.
    if (!ok || v < 0 || v > kMaxSpeed) {
        dx.Fail(id, QStringLiteral("Please enter a number between 0 and 999999."));
        return;
    }
    // The member changes only when the text was accepted.
    value = v;
}

} // namespace

// ---------------------------------------------------------------------------
// CDsPropGrpDsMain

CDsPropGrpDsMain::CDsPropGrpDsMain(KV_FileTransManOpts* opts)
    : CDsPropPage(IDD, QStringLiteral("Main"), false), opts(opts)
{
    for (int bit = 0; bit < 3; ++bit) {
        // Each tristate box comes from the same bit of two masks, one applied now and one at
        // startup. Bit 0 is completed, 1 erroneous, 2 cancelled, matching rm[0..2] in
        // DoDataExchange.
        rm[bit] = AutoRmState(opts->auto_rm_req(), opts->auto_rm_req_st(), bit);
    }
    for (int i = 0; i < 9; ++i) {
        const int v = GetProfileInt(kUI, QString::fromLatin1(kSwitches[i].key), kSwitches[i].def);
        // "StartTips" is ticked only for a value above 0; other switches for any nonzero value. A
        // stored -1 therefore leaves the tips box unticked but would tick any other switch.
        checks[i] = kSwitches[i].id == IDC_START_TIPS ? (v > 0 ? 1 : 0) : (v != 0 ? 1 : 0);
    }

    auto* rm_box =
        new QGroupBox(QStringLiteral("Automatically remove from the transfer request list:"));
    auto* rm_layout = new QVBoxLayout(rm_box);
    const std::pair<int, const char*> kinds[] = {{IDC_RM_COMPLETED, "Completed requests"},
                                                 {IDC_RM_ERRONEOUS, "Erroneous requests"},
                                                 {IDC_RM_CANCELLED, "Cancelled requests"}};
    for (const auto& [id, label] : kinds) {
        auto* box = Named(new QCheckBox(QString::fromLatin1(label)), id);
        // The third state stands for removal at the next startup, as the note below says.
        box->setTristate(true);
        rm_layout->addWidget(box);
    }
    auto* note = new QLabel(QStringLiteral("Requests can be optionally removed during the next "
                                           "application startup (third state of a checkbox)."));
    note->setWordWrap(true);
    rm_layout->addWidget(note);
    PageLayout()->addWidget(rm_box);
    for (const UiSwitch& s : kSwitches) {
        PageLayout()->addWidget(Named(new QCheckBox(QString::fromLatin1(s.label)), s.id));
    }
    PageLayout()->addStretch(1);
}

void CDsPropGrpDsMain::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#main"));
    CDsPropPage::OnInitDialog();
    // Runs after the base initialisation, so an unavailable switch ends up unticked even when its
    // stored value was on.
    for (const UiSwitch& s : kSwitches) {
        const QString why = WhyUnavailable(s.id);
        auto* box = Item<QCheckBox>(s.id);
        if (!why.isEmpty() && box != nullptr) {
            box->setChecked(false);
            box->setEnabled(false);
            box->setToolTip(why);
        }
    }
}

void CDsPropGrpDsMain::DoDataExchange(CDataExchange& dx)
{
    CDsPropPage::DoDataExchange(dx);
    dx.Check(IDC_RM_COMPLETED, rm[0]);
    dx.Check(IDC_RM_ERRONEOUS, rm[1]);
    dx.Check(IDC_RM_CANCELLED, rm[2]);
    for (int i = 0; i < 9; ++i) {
        dx.Check(kSwitches[i].id, checks[i]);
    }
}

bool CDsPropGrpDsMain::OnOK()
{
    if (!UpdateData(true)) {
        return false;
    }
    uint8_t now = 0;
    uint8_t at_start = 0;
    // Turns the three box states back into the two masks read in the constructor.
    AutoRmMasks(rm, now, at_start);
    opts->set_auto_rm_req(now);
    opts->set_auto_rm_req_st(at_start);
    for (int i = 0; i < 9; ++i) {
        const QString key = QString::fromLatin1(kSwitches[i].key);
        if (const auto* box = Item<QCheckBox>(kSwitches[i].id);
            box != nullptr && !box->isEnabled()) {
            continue; // cannot work here: the stored choice stays
        }
        if (kSwitches[i].id != IDC_START_TIPS) {
            WriteProfileInt(kUI, key, checks[i] != 0 ? 1 : 0);
            continue;
        }
        // Sentinel that tells a missing "StartTips" key from a stored value, but only when the box
        // is ticked. When unticked, a missing key reads as 0.
        constexpr int kNone = 0x7FFFFFFF;
        std::optional<int32_t> stored;
        if (checks[i] != 0) {
            const int v = GetProfileInt(kUI, key, kNone);
            if (v != kNone) {
                stored = v;
            }
        } else {
            stored = GetProfileInt(kUI, key, 0);
        }
        // StartTipsToWrite decides the value from the tick and the stored value; when it returns
        // nothing, the key is left as it is.
        if (const std::optional<int32_t> v = StartTipsToWrite(checks[i] != 0, stored)) {
            WriteProfileInt(kUI, key, *v);
        }
    }
    // Called only after all switches are written, so it runs after the new "BrowserInt" value is
    // in the profile.
    CKivrelApp::SetBrowserInt();
    return true;
}

// ---------------------------------------------------------------------------
// CDsPropGrpDsAdv

CDsPropGrpDsAdv::CDsPropGrpDsAdv(KV_FileTransManOpts* opts)
    : CDsPropPage(IDD, QStringLiteral("Details"), false), opts(opts)
{
    ntavos = opts->ntavos();
    nretries = opts->nretries();
    nfretries = opts->nfretries();
    ntmpfiles = opts->ntmpfiles();
    // The speeds are static settings of KV_FileTransManOpts, shared by the whole program rather
    // than kept in `opts`.
    down = KV_FileTransManOpts::bwt_speed_in();
    up = KV_FileTransManOpts::bwt_speed_out();
    // Both paths come from the "Init" section of the profile, the same keys OnOK writes back.
    temp = GetProfileString(kInit, QStringLiteral("Temp"));
    editor = GetProfileString(kInit, QStringLiteral("DefEd"));

    auto* counts = new QFormLayout;
    counts->addRow(QStringLiteral("Number of simultaneously processed transactions:"),
                   Named(new QLineEdit, IDC_NTAVOS));
    counts->addRow(QStringLiteral("Number of retries (0 = always retry):"),
                   Named(new QLineEdit, IDC_NRETRIES));
    counts->addRow(QStringLiteral("Number of retries for a particular operation (0 = always "
                                  "retry):"),
                   Named(new QLineEdit, IDC_NFRETRIES));
    counts->addRow(QStringLiteral("Number of temporary files per transfer (0 = unlimited):"),
                   Named(new QLineEdit, IDC_NTMPFILES));
    PageLayout()->addLayout(counts);
    auto* bwt = new QGroupBox(QStringLiteral("Bandwidth throttle ( 0 = no limit )"));
    auto* bwt_form = new QFormLayout(bwt);
    bwt_form->addRow(QStringLiteral("Download (KB/s):"), Named(new QLineEdit, IDC_DOWN));
    bwt_form->addRow(QStringLiteral("Upload (KB/s):"), Named(new QLineEdit, IDC_UP));
    PageLayout()->addWidget(bwt);
    auto* temp_box = new QGroupBox(QStringLiteral("Directory for temporary transfer files:"));
    temp_box->setLayout(PathRow(IDC_TEMP, IDC_TEMP_BROWSE));
    PageLayout()->addWidget(temp_box);
    auto* editor_box = new QGroupBox(QStringLiteral("Default editor"));
    editor_box->setLayout(PathRow(IDC_EDITOR, IDC_EDITOR_BROWSE));
    PageLayout()->addWidget(editor_box);
    PageLayout()->addStretch(1);
    connect(Item<QPushButton>(IDC_TEMP_BROWSE), &QPushButton::clicked, this,
            &CDsPropGrpDsAdv::OnBrowseTemp);
    connect(Item<QPushButton>(IDC_EDITOR_BROWSE), &QPushButton::clicked, this,
            &CDsPropGrpDsAdv::OnBrowseEditor);
}

void CDsPropGrpDsAdv::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#details"));
    CDsPropPage::OnInitDialog();
}

void CDsPropGrpDsAdv::DoDataExchange(CDataExchange& dx)
{
    CDsPropPage::DoDataExchange(dx);
    // The program-wide limit of the transfer manager, 100 by default, is
    // not a data source's 1..20 workers: any whole number is taken.
    dx.UInt(IDC_NTAVOS, ntavos, 0, UINT32_MAX);
    dx.UInt(IDC_NRETRIES, nretries, 0, UINT32_MAX);
    dx.UInt(IDC_NFRETRIES, nfretries, 0, UINT32_MAX);
    dx.UInt(IDC_NTMPFILES, ntmpfiles, 0, UINT32_MAX);
    // Speeds go through the local helper so they are shown and parsed in the C locale and kept
    // within 0..999999.
    Speed(dx, *this, IDC_DOWN, down);
    Speed(dx, *this, IDC_UP, up);
    dx.Text(IDC_TEMP, temp);
    dx.Text(IDC_EDITOR, editor);
}

void CDsPropGrpDsAdv::OnBrowseTemp()
{
    // An empty result means the user cancelled, and the field keeps its text.
    const QString dir = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Please select a folder for temporary files."));
    if (!dir.isEmpty()) {
        Item<QLineEdit>(IDC_TEMP)->setText(dir);
    }
}

void CDsPropGrpDsAdv::OnBrowseEditor()
{
    // The file dialog opens at the editor path already entered.
    const QString path =
        QFileDialog::getOpenFileName(this, QString(), Item<QLineEdit>(IDC_EDITOR)->text());
    if (!path.isEmpty()) {
        Item<QLineEdit>(IDC_EDITOR)->setText(path);
    }
}

void CDsPropGrpDsAdv::ShowNote(const QString& text)
{
    QMessageBox::information(this, QStringLiteral("Kivrel"), text);
}

bool CDsPropGrpDsAdv::OnOK()
{
    if (!UpdateData(true)) {
        return false;
    }
    // Counts and speeds are saved even when a path below is refused, and the page still returns
    // true.
    opts->set_ntavos(ntavos);
    opts->set_nretries(nretries);
    opts->set_nfretries(nfretries);
    opts->set_ntmpfiles(ntmpfiles);
    KV_FileTransManOpts::set_bwt_speed_in(down);
    KV_FileTransManOpts::set_bwt_speed_out(up);
    // A missing or empty temporary folder is reported and the old setting kept. The restart note
    // appears only when the stored value really changes.
    if (PathExists(temp)) {
        const QString old = GetProfileString(kInit, QStringLiteral("Temp"));
        WriteProfileString(kInit, QStringLiteral("Temp"), temp);
        if (old != temp) {
            ShowNote(QStringLiteral(
                "The application must be restarted to use the new path for temporary files."));
        }
    } else {
        ReportInvalidPath(temp, this);
    }
    // An empty editor path is accepted and stored, clearing the default. A non-empty path that
    // does not exist is reported and the old value stays.
    if (!editor.isEmpty() && !PathExists(editor)) {
        ReportInvalidPath(editor, this);
    } else {
        WriteProfileString(kInit, QStringLiteral("DefEd"), editor);
    }
    return true;
}

// ---------------------------------------------------------------------------
// CDsPropGrpDsSecurity

CDsPropGrpDsSecurity::CDsPropGrpDsSecurity(KV_FileTransManOpts* opts)
    : CDsPropPage(IDD, QStringLiteral("Security (SSL/SSH)"), false), opts(opts)
{
    ciphers = GetProfileString(kInit, QStringLiteral("SSLCiphers"));
    // The pass phrase is kept scrambled in the profile and is shown here in plain text (the edit
    // masks it).
    key_pass = Unscramble(GetProfileString(kInit, QStringLiteral("SSLKeypass")));
    cas = GetProfileString(kInit, QStringLiteral("SSLCas"));
    key = GetProfileString(kInit, QStringLiteral("SSLKey"));
    // The trust switches are static settings, stored as 0 or 1 for the check exchange.
    trexpl_ftps = KV_FileTransManOpts::trexpl_ftps() ? 1 : 0;
    trexpl_https = KV_FileTransManOpts::trexpl_https() ? 1 : 0;

    auto* own = new QGroupBox(QStringLiteral("Own certificate and private key"));
    auto* own_layout = new QVBoxLayout(own);
    own_layout->addLayout(PathRow(IDC_KEY, IDC_KEY_BROWSE));
    auto* pass_form = new QFormLayout;
    auto* pass_edit = Named(new QLineEdit, IDC_PASS);
    pass_edit->setEchoMode(QLineEdit::Password);
    pass_form->addRow(QStringLiteral("Private key password:"), pass_edit);
    own_layout->addLayout(pass_form);
    PageLayout()->addWidget(own);
    auto* cas_box = new QGroupBox(QStringLiteral("Trusted certification authorities"));
    cas_box->setLayout(PathRow(IDC_CAS, IDC_CAS_BROWSE));
    PageLayout()->addWidget(cas_box);
    auto* tls = new QGroupBox(QStringLiteral("FTPS/HTTPS"));
    auto* tls_layout = new QVBoxLayout(tls);
    tls_layout->addWidget(Named(new QCheckBox(QStringLiteral("Trust a FTPS certificate only if it "
                                                             "is listed in the local database:")),
                                IDC_TREXPL_FTPS));
    tls_layout->addWidget(Named(new QCheckBox(QStringLiteral("Trust a HTTPS certificate only if it "
                                                             "is listed in the local database:")),
                                IDC_TREXPL_HTTPS));
    tls_layout->addWidget(Named(new QPushButton(QStringLiteral("Trusted certificates")), IDC_CERTS),
                          0, Qt::AlignLeft);
    PageLayout()->addWidget(tls);
    auto* ssh = new QHBoxLayout;
    ssh->addWidget(new QLabel(QStringLiteral("SFTP (SSH) trusted server public keys:")));
    ssh->addWidget(Named(new QPushButton(QStringLiteral("Trusted public keys")), IDC_KEYS));
    ssh->addStretch(1);
    PageLayout()->addLayout(ssh);
    PageLayout()->addStretch(1);

    // Each browse button fills its own edit by passing its id to the shared handler.
    connect(Item<QPushButton>(IDC_KEY_BROWSE), &QPushButton::clicked, this,
            [this] { OnBrowse(IDC_KEY); });
    connect(Item<QPushButton>(IDC_CAS_BROWSE), &QPushButton::clicked, this,
            [this] { OnBrowse(IDC_CAS); });
    connect(Item<QPushButton>(IDC_CERTS), &QPushButton::clicked, this,
            [this] { RunTrustDialog(true); });
    connect(Item<QPushButton>(IDC_KEYS), &QPushButton::clicked, this,
            [this] { RunTrustDialog(false); });
}

void CDsPropGrpDsSecurity::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#security"));
    CDsPropPage::OnInitDialog();
}

void CDsPropGrpDsSecurity::DoDataExchange(CDataExchange& dx)
{
    CDsPropPage::DoDataExchange(dx);
    dx.Text(IDC_KEY, key);
    dx.Text(IDC_PASS, key_pass);
    dx.Text(IDC_CAS, cas);
    dx.Check(IDC_TREXPL_FTPS, trexpl_ftps);
    dx.Check(IDC_TREXPL_HTTPS, trexpl_https);
}

void CDsPropGrpDsSecurity::OnBrowse(int id)
{
    auto* edit = Item<QLineEdit>(id);
    const QString path = QFileDialog::getOpenFileName(this, QString(), edit->text());
    if (!path.isEmpty()) {
        edit->setText(path);
    }
}

void CDsPropGrpDsSecurity::RunTrustDialog(bool certs)
{
    if (certs) {
        // The dialog runs modally; removals reach the certificate store only if the user presses
        // OK there.
        CDlgTrust dlg(IDD_CERTS, KV_SSLSess::man_cert, QStringLiteral("Common name"),
                      QStringLiteral("Issuer"), this);
        dlg.exec();
    } else {
        // Entries keep the MD5 form in their first description and the
        // SHA-256 form OpenSSH shows in the second (empty in entries that
        // older versions stored).
        CDlgTrust dlg(IDD_KEYS, KV_SshSess::man_key(), QStringLiteral("Fingerprint (MD5)"),
                      QStringLiteral("Fingerprint (SHA-256)"), this);
        // The kind beside the fingerprints, as OpenSSH names it ("ED25519
        // key fingerprint is ...").
        dlg.SetKindColumn(QStringLiteral("Type"), [](uint32_t id) {
            // Looks up the kind in the same known-hosts store the dialog lists, by the entry's id.
            const KV_String kind = KV_SshSess::man_key().kind(id);
            return ToQ(kind);
        });
        dlg.exec();
    }
}

void CDsPropGrpDsSecurity::ShowNote(const QString& text)
{
    QMessageBox::information(this, QStringLiteral("Kivrel"), text);
}

bool CDsPropGrpDsSecurity::OnOK()
{
    if (!UpdateData(true)) {
        return false;
    }
    KV_FileTransManOpts::set_trexpl_ftps(trexpl_ftps != 0);
    KV_FileTransManOpts::set_trexpl_https(trexpl_https != 0);
    bool changed = false;
    // Reads the old value before writing, so `changed` records whether any path really changed.
    const auto write_path = [&changed](const QString& name, const QString& value) {
        const QString old = GetProfileString(kInit, name);
        WriteProfileString(kInit, name, value);
        changed = changed || old != value;
    };
    // The CA file is required: an empty or missing path is reported and the stored one kept. The
    // key file may be left empty.
    if (PathExists(cas)) {
        write_path(QStringLiteral("SSLCas"), cas);
    } else {
        ReportInvalidPath(cas, this);
    }
    if (key.isEmpty() || PathExists(key)) {
        write_path(QStringLiteral("SSLKey"), key);
    } else {
        ReportInvalidPath(key, this);
    }
    const QString stored_pass = Unscramble(GetProfileString(kInit, QStringLiteral("SSLKeypass")));
    changed = changed || stored_pass != key_pass;
    // Written trimmed and scrambled on every OK, even when nothing changed.
    WriteProfileString(kInit, QStringLiteral("SSLKeypass"), Scramble(key_pass.trimmed()));
    // `ciphers` has no control on this page: it is written back as read, and counts as changed
    // only if the profile changed since the page was built.
    changed = changed || GetProfileString(kInit, QStringLiteral("SSLCiphers")) != ciphers;
    WriteProfileString(kInit, QStringLiteral("SSLCiphers"), ciphers);
    // One restart note covers every security change made in this OK.
    if (changed) {
        ShowNote(QStringLiteral("The application must be restarted to use the new security "
                                "settings."));
    }
    return true;
}
