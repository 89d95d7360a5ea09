/*
 * Builds the three FTP property pages. CDsPropFtpMain edits a data-source clone's identity, login,
 * default folder and server type through a field table whose getters and setters reach the clone's
 * FTP parameters. CDsPropFtpAdv and CDsPropFtpDet edit option objects that each page resolves per
 * call with Target(): the parent group's while the sheet inherits, else its own. Each constructor
 * gives SetFields its table and then lays the controls out, so the base's LoadData and SaveData
 * move those values. The radio groups (keep-alive command, connection mode) sit outside the tables
 * and move through an int member in DoDataExchange, LoadData and SaveData.
 */
#include "props/dspropftp.h"

#include "core/propvalues.h"
#include "datasources/kv_dstreenodeds.h"
#include "datasources/kv_filemanopts.h"
#include "datasources/kv_manopts.h"
#include "dialogs/dlgappinfo.h"
#include "props/propfields.h"
#include "res/ids.h"

#include <QHBoxLayout>
#include <algorithm>

using kvprop::Radio;
using kvprop::Static;

namespace {

// The node's parameters, const or not.
constexpr auto Params = [](auto& node) -> auto&
{
    // Serves both the getters, which take a const node, and the setters, which take a mutable one;
    // the deduced auto& return keeps it a reference to the node's parameters, not a copy.
    return node.params_ftp();
};

} // namespace

// ---------------------------------------------------------------------------
// CDsPropFtpMain

CDsPropFtpMain::CDsPropFtpMain(KV_DsTreeNodeFtp* node, bool editable)
    : CDsPropRemoteMain(IDD_FTP_MAIN, node, editable), node(node)
{
    using N = KV_DsTreeNodeFtp;
    // The lambda captures only this, so it must name the member; the constructor parameter of the
    // same name is not captured.
    SetFields(MakePropFields<N>(
        [this] { return this->node; },
        {kvprop::NameField<N>(), kvprop::ServerField<N>(Params),
         kvprop::ComboField<N>(
             IDC_SECURITY, "Security:", {"None", "Implicit SSL", "Explicit SSL ( AUTH )"},
             [](const N& n) { return static_cast<int>(Params(n).security()); },
             [](N& n, int i) {
                 // The combo index is cast straight to KV_FTP_SECURE, so the item order must
                 // follow the enum; any index outside 0..2, such as -1 with nothing selected,
                 // leaves the stored setting as it was.
                 if (i >= 0 && i <= 2) {
                     Params(n).set_security(static_cast<KV_FTP_SECURE>(i));
                 }
             }),
         kvprop::UserField<N>(Params),
         kvprop::FlagField<N>(
             IDC_ANONYMOUS, "Anonymous", [](const N& n) { return Params(n).anonymous(); },
             [](N& n, bool on) { Params(n).set_anonymous(on); }),
         kvprop::PassField<N>(Params),
         kvprop::TextField<N>(
             IDC_ACCOUNT, "Account:", [](const N& n) { return Params(n).ldata().acct(); },
             [](N& n, const KV_String& s) { Params(n).ldata().set_acct(s); }),
         kvprop::DefDirField<N>(Params),
         kvprop::ComboField<N>(
             IDC_SERVER_TYPE, "Server type:",
             {"AUTODETECT", "Generic", "Netware", "UNIX", "VM", "VMS", "Windows NT"},
             [](const N& n) { return static_cast<int>(Params(n).server_type()); },
             [](N& n, int i) {
                 // Same mapping as the security combo: index 3 ("UNIX") stores KV_FTP_SERV_TYPE
                 // value 3; outside 0..6 nothing is written.
                 if (i >= 0 && i <= 6) {
                     Params(n).set_server_type(static_cast<KV_FTP_SERV_TYPE>(i));
                 }
             }),
         kvprop::CommentField<N>()}));
    // The security combo joins the identity form, so it sits directly under the server and its
    // example.
    Fields().AddRows(IdentityRows(QStringLiteral("( e.g. ftp.example.com:21 )")), {IDC_SECURITY});
    QFormLayout* login = kvprop::FormGroup(PageLayout(), QStringLiteral("Login"));
    // The anonymous box gets an empty label so it lines up with the edit fields of the login form.
    login->addRow(QString(), Fields().Make(IDC_ANONYMOUS));
    Fields().AddRows(login, {IDC_USER, IDC_PASS, IDC_ACCOUNT});
    Fields().AddRows(kvprop::Form(PageLayout()), {IDC_DEF_DIR, IDC_SERVER_TYPE, IDC_COMMENT});
    // The check box exists only once Make has built it, so this lookup has to come after the
    // layout.
    connect(Item<QCheckBox>(IDC_ANONYMOUS), &QCheckBox::clicked, this,
            &CDsPropFtpMain::OnAnonymous);
}

bool CDsPropFtpMain::IsCtrlEnabled(int id) const
{
    // Reads the field table's value, i.e. the state as last exchanged, not the live box; this is
    // why OnAnonymous pulls the controls in before UpdateCtrls.
    const bool anonymous = Fields().Value(IDC_ANONYMOUS).state != 0;
    switch (id) {
    case IDC_ANONYMOUS:
        return editable;
    case IDC_USER:
    case IDC_ACCOUNT:
        // User and account need both editable and not anonymous; the password needs only not
        // anonymous. Example: editable false and anonymous unchecked leaves user disabled but
        // password enabled.
        return editable && !anonymous;
    case IDC_PASS:
        return !anonymous;
    default:
        return CDsPropRemoteMain::IsCtrlEnabled(id);
    }
}

void CDsPropFtpMain::OnLoaded()
{
    // Pulls the shown controls back into the field values, so that the enable rules, which read
    // those values, see the loaded state.
    UpdateData(true);
    UpdateCtrls();
}

bool CDsPropFtpMain::NeedsUser() const
{
    // Only an unchecked box (state 0) makes OK demand a user; checked or the third state does not.
    return Fields().Value(IDC_ANONYMOUS).state == 0;
}

char CDsPropFtpMain::DirSep() const
{
    // Taken from the clone's manager path options; the base's OnApply needs a non-empty default
    // folder to begin with this character.
    return Params(*node).opts().man_path().dir_sep();
}

void CDsPropFtpMain::OnAnonymous()
{
    // The click changes only the box, so the exchange must run before UpdateCtrls can see the new
    // anonymous state.
    UpdateData(true);
    UpdateCtrls();
}

// ---------------------------------------------------------------------------
// CDsPropFtpAdv

CDsPropFtpAdv::CDsPropFtpAdv(KV_FileManFtpOpts* own, KV_FileManFtpOpts* parent)
    : CDsPropPage(IDD_FTP_DETAILS, QStringLiteral("Details"), true), own(own), parent(parent)
{
    using T = KV_FileManFtpOpts;
    // Stored options may hold more sessions than connections (the file's
    // keys load one by one); the engine never runs more, and a page must
    // not refuse a value the user did not type. The sessions are bounded by
    // the connections typed above them.
    const kvprop::Field<T> logged_in{
        IDC_WORKERS_LOGGED_IN,
        kvprop::FieldKind::number,
        "Number of initially logged in sessions:",
        [](const T& t, kvprop::FieldValue& v) { v.number = std::min(t.ntavos_conn(), t.ntavos()); },
        [](T& t, const kvprop::FieldValue& v) { t.set_ntavos_conn(v.number); },
        0,
        0,
        IDC_WORKER_COUNT};
    // Target() is called on every read and write, so after an inheritance toggle the same table
    // follows the parent's options without being rebuilt. The keep-alive setter narrows to
    // uint16_t; its 0..9999 range fits.
    SetFields(MakePropFields<T>(
        [this] { return Target(); },
        {kvprop::WorkerCountField<T>(), logged_in, kvprop::ScanCacheField<T>(),
         kvprop::NumberField<T>(
             IDC_KEEP_ALIVE, "Keep alive interval (secs, 0 = disabled):", 0, 9999,
             [](const T& t) { return t.ftp().keep_alive_int(); },
             [](T& t, uint32_t s) { t.ftp().set_keep_alive_int(static_cast<uint16_t>(s)); }),
         kvprop::MinPartField<T>(),
         kvprop::TextField<T>(
             IDC_ASCII_EXTS, nullptr, [](const T& t) { return t.ftp().amode_exts(); },
             [](T& t, const KV_String& s) { t.ftp().set_amode_exts(s); },
             kvprop::FieldKind::multi)}));
    Fields().AddRows(kvprop::Form(PageLayout()),
                     {IDC_WORKER_COUNT, IDC_WORKERS_LOGGED_IN, IDC_SCAN_CACHE});
    QFormLayout* ka = kvprop::FormGroup(PageLayout(), QStringLiteral("Keep alive"));
    Fields().AddRows(ka, {IDC_KEEP_ALIVE});
    // These radios are not in the field table; ka_cmd carries their state, with NOOP as index 0
    // and PWD as 1, the order DoDataExchange uses.
    auto* radios = new QHBoxLayout;
    radios->addWidget(Radio(IDC_KA_NOOP, QStringLiteral("NOOP")));
    radios->addWidget(Radio(IDC_KA_PWD, QStringLiteral("PWD")));
    ka->addRow(QStringLiteral("FTP command used:"), radios);
    Fields().AddRows(kvprop::FormGroup(PageLayout(), QStringLiteral("Multi-part download")),
                     {IDC_MIN_PART});
    PageLayout()->addWidget(Static(QStringLiteral(
        "Use ASCII transfer mode for the following file extensions (comma separated):")));
    PageLayout()->addWidget(Fields().Make(IDC_ASCII_EXTS));
    PageLayout()->addWidget(
        Static(QStringLiteral("Warning: Broken ASCII transfers cannot be restarted at the end "
                              "position.")));
}

KV_FileManFtpOpts* CDsPropFtpAdv::Target() const
{
    // Inheriting with no parent options (null passed in) still falls back to the page's own
    // options.
    return IsInherited() && parent != nullptr ? parent : own;
}

bool CDsPropFtpAdv::IsCtrlEnabled(int id) const
{
    // While inheriting the base allows only name, comment, inherit and static controls, so the
    // REST rule below never enables the part size then.
    if (!CDsPropPage::IsCtrlEnabled(id)) {
        return false;
    }
    // The stored REST setting decides, not the box on the protocol page:
    // the part size matters only when a broken download can be resumed.
    return id != IDC_MIN_PART || Target()->ftp().use_rest_get();
}

void CDsPropFtpAdv::OnInitDialog()
{
    // The topic becomes the sheet's help file followed by this anchor.
    SetHelpTopic(QStringLiteral("#details"));
    CDsPropPage::OnInitDialog();
}

void CDsPropFtpAdv::DoDataExchange(CDataExchange& dx)
{
    CDsPropPage::DoDataExchange(dx);
    // Runs after the base, so the inherit flag and field values move first; the id order fixes the
    // indices that KeepAliveToRadio and the enum cast in SaveData rely on.
    dx.Radio({IDC_KA_NOOP, IDC_KA_PWD}, ka_cmd);
}

void CDsPropFtpAdv::LoadData()
{
    // Set before the base runs, because the base's LoadData performs the exchange into the
    // controls, which reads ka_cmd.
    ka_cmd = kvprop::KeepAliveToRadio(Target()->ftp().keep_alive_cmd());
    CDsPropPage::LoadData();
}

bool CDsPropFtpAdv::SaveData()
{
    // A failed range check writes nothing, not even the keep-alive command.
    if (!CDsPropPage::SaveData()) {
        return false;
    }
    // -1 (no radio checked) keeps the stored command; 0 and 1 are cast straight to KV_FTP_KA_CMD.
    if (ka_cmd == 0 || ka_cmd == 1) {
        Target()->ftp().set_keep_alive_cmd(static_cast<KV_FTP_KA_CMD>(ka_cmd));
    }
    return true;
}

// ---------------------------------------------------------------------------
// CDsPropFtpDet

CDsPropFtpDet::CDsPropFtpDet(KV_FtpManOpts* own, KV_FtpManOpts* parent)
    : CDsPropPage(IDD_FTP_PROTOCOL, QStringLiteral("FTP protocol"), true), own(own), parent(parent)
{
    using T = KV_FtpManOpts;
    // Turns a getter/setter member pair into a number field ranging from min to 3600; the shown
    // value is the getter's result through MsToSeconds.
    const auto timeout = [](int id, const char* label, uint32_t min, auto get, auto set) {
        return kvprop::NumberField<T>(
            id, label, min, 3600, [get](const T& t) { return kvprop::MsToSeconds((t.*get)()); },
            [set](T& t, uint32_t s) { (t.*set)(s); });
    };
    // The box's three states 0, 1 and 2 are cast directly to KV_FTP_DTRANS; the third state is the
    // one the label calls "locally only".
    const kvprop::Field<T> dtrans{
        IDC_DTRANS, kvprop::FieldKind::tristate, "ON ( third state: locally only ) ",
        [](const T& t, kvprop::FieldValue& v) { v.state = static_cast<int>(t.dtrans()); },
        [](T& t, const kvprop::FieldValue& v) {
            t.set_dtrans(static_cast<KV_FTP_DTRANS>(v.state));
        }};
    // The two LIST options are bits of one word.
    const auto list_flag = [](int id, const char* label, uint8_t bit) {
        return kvprop::FlagField<T>(
            id, label, [bit](const T& t) { return (t.list_flags() & bit) != 0; },
            [bit](T& t, bool on) {
                // Re-reads the stored word and rebuilds both bits, changing only this field's bit:
                // with the word at 2 (links on), turning "All files" on gives ListFlags(true,
                // true).
                const uint8_t now = t.list_flags();
                t.set_list_flags(kvprop::ListFlags(bit == 1 ? on : (now & 1) != 0,
                                                   bit == 2 ? on : (now & 2) != 0));
            });
    };
    SetFields(MakePropFields<T>(
        [this] { return Target(); },
        {timeout(IDC_TM_COMMAND, "Command response:", 1, &T::tmout_cmd_resp,
                 &T::set_tmout_cmd_resp),
         timeout(IDC_TM_BEGIN, "Transfer begin:", 1, &T::tmout_trans_beg, &T::set_tmout_trans_beg),
         timeout(IDC_TM_ACK, "Transfer ack.:", 1, &T::tmout_trans_ack, &T::set_tmout_trans_ack),
         timeout(IDC_TM_WELCOME, "Welcome message:", 0, &T::tmout_welcome, &T::set_tmout_welcome),
         kvprop::BufSendField<T>(kvprop::Whole), kvprop::BufRecvField<T>(kvprop::Whole), dtrans,
         list_flag(IDC_LIST_ALL, "All files (-a)", 1),
         list_flag(IDC_LIST_LINKS, "Resolve links (-L)", 2),
         kvprop::PartFlag<T>(IDC_UNRELIABLE_SIZES, "Unreliable file sizes", kvprop::Whole,
                             &T::sz_unrel, &T::set_sz_unrel),
         kvprop::PartFlag<T>(IDC_REST_GET, "Use RESTORE", kvprop::Whole, &T::use_rest_get,
                             &T::set_use_rest_get),
         kvprop::PartFlag<T>(IDC_REST_PUT, "Use RESTORE", kvprop::Whole, &T::use_rest_put,
                             &T::set_use_rest_put),
         kvprop::PartFlag<T>(IDC_APPEND, "Use APPEND", kvprop::Whole, &T::use_append,
                             &T::set_use_append)}));
    // Connection-mode radios sit outside the field table and move through conn_mode.
    auto* conn = new QGroupBox(QStringLiteral("Data connection establishment"));
    auto* conn_l = new QVBoxLayout(conn);
    conn_l->addWidget(Radio(IDC_CONN_AUTO, QStringLiteral("Automatic")));
    conn_l->addWidget(Radio(IDC_CONN_PASV, QStringLiteral("Passive (PASV command)")));
    conn_l->addWidget(Radio(
        IDC_CONN_PORT, QStringLiteral("Normal (PORT command; for non-proxy connections only)")));
    PageLayout()->addWidget(conn);
    // Two columns side by side: timeouts and buffers on the left, transfer and LIST options on the
    // right.
    auto* row = new QHBoxLayout;
    auto* col = new QVBoxLayout;
    row->addLayout(col);
    Fields().AddRows(kvprop::FormGroup(col, QStringLiteral("Timeout settings (secs.)")),
                     {IDC_TM_COMMAND, IDC_TM_BEGIN, IDC_TM_ACK, IDC_TM_WELCOME});
    Fields().AddRows(kvprop::FormGroup(col, QStringLiteral("Buffer sizes (bytes)")),
                     {IDC_BUF_SEND, IDC_BUF_RECV});
    auto* col2 = new QVBoxLayout;
    row->addLayout(col2);
    Fields().AddRows(kvprop::FormGroup(col2, QStringLiteral("Direct server-to-server transfers")),
                     {IDC_DTRANS});
    Fields().AddRows(kvprop::FormGroup(col2, QStringLiteral("LIST")),
                     {IDC_LIST_ALL, IDC_LIST_LINKS, IDC_UNRELIABLE_SIZES});
    Fields().AddRows(kvprop::FormGroup(col2, QStringLiteral("Broken downloads")), {IDC_REST_GET});
    Fields().AddRows(kvprop::FormGroup(col2, QStringLiteral("Broken uploads")),
                     {IDC_REST_PUT, IDC_APPEND});
    PageLayout()->addLayout(row);
    // The order of this loop does not matter; only the exchange's id order fixes the indices.
    for (int id : {IDC_CONN_AUTO, IDC_CONN_PORT, IDC_CONN_PASV}) {
        connect(Item<QRadioButton>(id), &QRadioButton::clicked, this, &CDsPropFtpDet::OnConnMode);
    }
    connect(Item<QCheckBox>(IDC_UNRELIABLE_SIZES), &QCheckBox::clicked, this,
            &CDsPropFtpDet::OnUnreliable);
}

KV_FtpManOpts* CDsPropFtpDet::Target() const
{
    // Same choice as the Details page: own options when not inheriting or when no parent options
    // were given.
    return IsInherited() && parent != nullptr ? parent : own;
}

void CDsPropFtpDet::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#protocol"));
    CDsPropPage::OnInitDialog();
}

void CDsPropFtpDet::DoDataExchange(CDataExchange& dx)
{
    CDsPropPage::DoDataExchange(dx);
    // AUTO, PASV, PORT give indices 0, 1, 2, the indices that ConnModeToRadio and RadioToConnMode
    // use.
    dx.Radio({IDC_CONN_AUTO, IDC_CONN_PASV, IDC_CONN_PORT}, conn_mode);
}

void CDsPropFtpDet::LoadData()
{
    // Set before the base, whose LoadData pushes conn_mode into the radios.
    conn_mode = kvprop::ConnModeToRadio(Target()->conn_mode());
    CDsPropPage::LoadData();
}

bool CDsPropFtpDet::SaveData()
{
    if (!CDsPropPage::SaveData()) {
        return false;
    }
    const uint32_t mode = kvprop::RadioToConnMode(conn_mode);
    // A result of 0 writes nothing, leaving the stored connection mode as it was.
    if (mode != 0) {
        Target()->set_conn_mode(static_cast<KV_FTP_CONN_MODE>(mode));
    }
    return true;
}

void CDsPropFtpDet::OnConnMode()
{
    // Stores the newly checked index in conn_mode, then reapplies the enable rules.
    UpdateData(true);
    UpdateCtrls();
}

void CDsPropFtpDet::OnUnreliable()
{
    // The box's new state reaches the field table only through this exchange.
    UpdateData(true);
    // The hint appears when the box becomes checked or third-state; unchecking shows nothing.
    if (Fields().Value(IDC_UNRELIABLE_SIZES).state != 0) {
        CDlgAppInfo::Info(QStringLiteral("UnreliableSize"), IDS_UNRELIABLE_SIZES_HINT, this);
    }
}
