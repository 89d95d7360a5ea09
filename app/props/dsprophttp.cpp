/*
 * Builds the HTTP pages of a data-source property sheet and carries their values between widgets
 * and the model. The Main and Documents pages edit the node's HTTP parameters, and the Details
 * page edits file-manager options. LoadData fills members, the field table or DoDataExchange moves
 * them to and from the controls, and SaveData writes them back only after the base class has
 * accepted its part. The authorisation method box and the document list sit outside that table, so
 * each page loads and saves them by hand around the base call. Most handlers end with UpdateCtrls,
 * so the IsCtrlEnabled rules are applied again.
 */
#include "props/dsprophttp.h"

#include "core/propvalues.h"
#include "core/strconv.h"
#include "datasources/kv_dstreenodeds.h"
#include "datasources/kv_filemanopts.h"
#include "dialogs/checkcombo.h"
#include "props/propfields.h"
#include "res/ids.h"
#include "shell/kivrelapp.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

using kvprop::Check;
using kvprop::Edit;
using kvprop::Radio;
using kvprop::Static;

namespace {

// The node's parameters, const or not.
constexpr auto Params = [](auto& node) -> auto&
{
    return node.params_http();
};

// The options of the protocol, const or not.
constexpr auto Proto = [](auto& opts) -> auto&
{
    return opts.http();
};

} // namespace

// ---------------------------------------------------------------------------
// CDsPropHttpMain

CDsPropHttpMain::CDsPropHttpMain(KV_DsTreeNodeHttp* node, bool editable)
    : CDsPropRemoteMain(IDD_HTTP_MAIN, node, editable), node(node)
{
    using N = KV_DsTreeNodeHttp;
    // The field table reads and writes through the getter, so every field acts on the node held in
    // node. The methods box is not in the table and is handled by LoadData and SaveData.
    SetFields(MakePropFields<N>(
        [this] { return this->node; },
        {kvprop::NameField<N>(), kvprop::ServerField<N>(Params),
         kvprop::ComboField<N>(
             IDC_SECURITY, "Security:", {"None", "SSL"},
             [](const N& n) {
                 // Stored values 0 and 1 map straight to the two entries, and any other value, say
                 // 2, gives -1. The setter ignores indices outside 0..1, so saving with nothing
                 // picked leaves that 2 in place.
                 const uint32_t s = Params(n).security();
                 return s <= 1 ? static_cast<int>(s) : -1;
             },
             [](N& n, int i) {
                 if (i == 0 || i == 1) {
                     Params(n).set_security(static_cast<uint32_t>(i));
                 }
             }),
         kvprop::FlagField<N>(
             IDC_AUTH, "On/Off", [](const N& n) { return Params(n).ldata().auth(); },
             [](N& n, bool on) { Params(n).ldata().set_auth(on); }),
         kvprop::UserField<N>(Params), kvprop::PassField<N>(Params), kvprop::DefDirField<N>(Params),
         kvprop::CommentField<N>()}));
    // The security row joins the identity rows, and the authorisation group follows, with the
    // methods box placed between the on/off flag and the user and password rows.
    Fields().AddRows(IdentityRows(QStringLiteral("( e.g. www.example.com:80 )")), {IDC_SECURITY});
    QFormLayout* login = kvprop::FormGroup(PageLayout(), QStringLiteral("Authorization"));
    Fields().AddRows(login, {IDC_AUTH});
    // Filled once here with the method names. LoadData later only sets the checks, row i standing
    // for method i.
    auto* methods = Named(new CCheckComboBox, IDC_AUTH_METHODS);
    methods->addItems(kvprop::HttpMethods());
    login->addRow(QStringLiteral("Methods:"), methods);
    Fields().AddRows(login, {IDC_USER, IDC_PASS});
    Fields().AddRows(kvprop::Form(PageLayout()), {IDC_DEF_DIR, IDC_COMMENT});
    connect(Item<QCheckBox>(IDC_AUTH), &QCheckBox::clicked, this, &CDsPropHttpMain::OnAuth);
    connect(methods, &QComboBox::currentIndexChanged, this, &CDsPropHttpMain::OnMethods);
}

int CDsPropHttpMain::CheckedMethods() const
{
    return Item<CCheckComboBox>(IDC_AUTH_METHODS)->GetCheckedCount();
}

// Reads the value held for IDC_AUTH, not the check box, so a click is seen only after
// UpdateData(true), and a change to state reaches the box only after UpdateData(false).
bool CDsPropHttpMain::AuthOn() const
{
    return Fields().Value(IDC_AUTH).state != 0;
}

// The flag can be switched only on an editable sheet, while the methods box follows the flag
// alone. User needs the flag, a checked method and an editable sheet, and the password needs only
// the first two. Example: flag on with no method checked disables both.
bool CDsPropHttpMain::IsCtrlEnabled(int id) const
{
    switch (id) {
    case IDC_AUTH:
        return editable;
    case IDC_AUTH_METHODS:
        return AuthOn();
    case IDC_USER:
        return editable && AuthOn() && CheckedMethods() > 0;
    case IDC_PASS:
        return AuthOn() && CheckedMethods() > 0;
    default:
        return CDsPropRemoteMain::IsCtrlEnabled(id);
    }
}

// Same condition that enables the password row: with the flag off or no method checked, no user is
// asked for.
bool CDsPropHttpMain::NeedsUser() const
{
    return AuthOn() && CheckedMethods() > 0;
}

char CDsPropHttpMain::DirSep() const
{
    return Params(*node).opts().man_path().dir_sep();
}

// Counterpart of OnMethods: instead of switching the flag off, a flag that is on over an empty
// method set gets every method checked.
void CDsPropHttpMain::CheckAllIfNone()
{
    if (AuthOn() && CheckedMethods() == 0) {
        Item<CCheckComboBox>(IDC_AUTH_METHODS)->SetCheckAll(true);
    }
}

// Runs once the flag and the checks both hold stored values, so a stored auth-on with an empty
// method mask opens with all methods checked.
void CDsPropHttpMain::OnLoaded()
{
    CheckAllIfNone();
    UpdateCtrls();
}

void CDsPropHttpMain::LoadData()
{
    auto* methods = Item<CCheckComboBox>(IDC_AUTH_METHODS);
    {
        // Signals stay blocked while checks are set one by one, so OnMethods cannot see a
        // half-filled box with no method checked and switch authorisation off.
        const QSignalBlocker quiet(methods);
        for (int i = 0; i < methods->count(); ++i) {
            methods->SetCheck(i, kvprop::MethodChecked(Params(*node).ldata().auth_cmds(), i));
        }
    }
    CDsPropRemoteMain::LoadData();
}

bool CDsPropHttpMain::SaveData()
{
    // A failed base save returns before the methods are written, so the node keeps its old method
    // mask.
    if (!CDsPropRemoteMain::SaveData()) {
        return false;
    }
    const auto* methods = Item<CCheckComboBox>(IDC_AUTH_METHODS);
    std::vector<bool> checked;
    for (int i = 0; i < methods->count(); ++i) {
        checked.push_back(methods->GetCheck(i));
    }
    Params(*node).ldata().set_auth_cmds(kvprop::MethodMask(checked));
    return true;
}

void CDsPropHttpMain::OnAuth()
{
    // Pulls the click into the held value first, since AuthOn reads that value. Example: switching
    // the flag on while no method is checked checks them all, which then enables user and
    // password.
    UpdateData(true);
    CheckAllIfNone();
    UpdateCtrls();
}

void CDsPropHttpMain::OnMethods()
{
    // Unchecking the last method switches authorisation off: a login sent
    // for no request is no login.
    if (AuthOn() && CheckedMethods() == 0) {
        // UpdateData(false) then pushes the cleared value back to the check box, so box and held
        // value agree.
        Fields().Value(IDC_AUTH).state = 0;
        UpdateData(false);
    }
    UpdateCtrls();
}

// ---------------------------------------------------------------------------
// CDsPropHttpDoc

CDsPropHttpDoc::CDsPropHttpDoc(KV_DsTreeNodeHttp* node)
    : CDsPropPage(IDD_HTTP_DOCUMENTS, QStringLiteral("Documents"), false), node(node)
{
    PageLayout()->addWidget(Static(QStringLiteral("Registered documents:")));
    // The list spans grid rows 0 to 3 beside the four buttons, with the path edit on row 4 under
    // it. Sorting makes the list keep its own order whatever order addItem is called in.
    auto* grid = new QGridLayout;
    auto* list = Named(new QListWidget, IDC_DOC_LIST);
    list->setSortingEnabled(true);
    grid->addWidget(list, 0, 0, 4, 1);
    grid->addWidget(Named(new QPushButton(QStringLiteral("&Add")), IDC_ADD), 0, 1);
    grid->addWidget(Named(new QPushButton(QStringLiteral("&Set")), IDC_SET), 1, 1);
    grid->addWidget(Named(new QPushButton(QStringLiteral("&Remove")), IDC_REMOVE), 2, 1);
    grid->addWidget(Named(new QPushButton(QStringLiteral("Remove &all")), IDC_REMOVE_ALL), 3, 1);
    grid->addWidget(Edit(IDC_DOC_PATH), 4, 0);
    PageLayout()->addLayout(grid);
    PageLayout()->addWidget(
        Static(QStringLiteral("Definitions ending with a \"/\" will be treated as directories. "
                              "Empty directories are expected to be DAV-compliant.\n"
                              "To define an empty non DAV-compliant directory, use \".\" as a "
                              "file name (e.g. \"/nodav/.\")")));
    PageLayout()->addWidget(
        Check(IDC_DOC_AUTO_UPDATE,
              QStringLiteral("Automatically update the list (non DAV dirs. only ).")));
    connect(Item<QPushButton>(IDC_ADD), &QPushButton::clicked, this, &CDsPropHttpDoc::OnAdd);
    connect(Item<QPushButton>(IDC_SET), &QPushButton::clicked, this, &CDsPropHttpDoc::OnSet);
    connect(Item<QPushButton>(IDC_REMOVE), &QPushButton::clicked, this, &CDsPropHttpDoc::OnRemove);
    connect(Item<QPushButton>(IDC_REMOVE_ALL), &QPushButton::clicked, this,
            &CDsPropHttpDoc::OnRemoveAll);
    connect(list, &QListWidget::itemSelectionChanged, this, &CDsPropHttpDoc::OnSelChange);
    connect(Item<QLineEdit>(IDC_DOC_PATH), &QLineEdit::textChanged, this,
            [this] { UpdateCtrls(); });
}

bool CDsPropHttpDoc::InList(const QString& text) const
{
    const auto* list = Item<QListWidget>(IDC_DOC_LIST);
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == text) {
            return true;
        }
    }
    return false;
}

// All rules use the trimmed edit text and a current item that is also selected. Add and Set both
// refuse a text already listed: with "/docs/" listed, typing " /docs/ " disables both. Controls
// not named here stay enabled.
bool CDsPropHttpDoc::IsCtrlEnabled(int id) const
{
    const auto* list = Item<QListWidget>(IDC_DOC_LIST);
    const bool selected = list->currentItem() != nullptr && list->currentItem()->isSelected();
    const QString typed = Item<QLineEdit>(IDC_DOC_PATH)->text().trimmed();
    switch (id) {
    case IDC_ADD:
        return !typed.isEmpty() && !InList(typed);
    case IDC_SET:
        return selected && !typed.isEmpty() && !InList(typed);
    case IDC_REMOVE:
        return selected;
    case IDC_REMOVE_ALL:
        return list->count() > 0;
    default:
        return true;
    }
}

void CDsPropHttpDoc::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#documents"));
    CDsPropPage::OnInitDialog();
}

void CDsPropHttpDoc::DoDataExchange(CDataExchange& dx)
{
    CDsPropPage::DoDataExchange(dx);
    dx.Text(IDC_DOC_PATH, path);
    dx.Check(IDC_DOC_AUTO_UPDATE, update_docs);
}

void CDsPropHttpDoc::LoadData()
{
    path.clear();
    update_docs = node->params_http().update_docs() ? 1 : 0;
    auto* list = Item<QListWidget>(IDC_DOC_LIST);
    {
        // Blocked so filling the list cannot run OnSelChange and copy an item into path.
        const QSignalBlocker quiet(list);
        list->clear();
        KVTL::KV_ListVal<KV_String> docs;
        node->params_http().get_docs(docs);
        for (uint32_t i = 0; i < docs.size(); ++i) {
            list->addItem(ToQ(docs.at(i)));
        }
    }
    CDsPropPage::LoadData();
}

bool CDsPropHttpDoc::SaveData()
{
    if (!CDsPropPage::SaveData()) {
        return false;
    }
    // Rows are saved in the list's sorted order and joined into one stored value by JoinDocs.
    const auto* list = Item<QListWidget>(IDC_DOC_LIST);
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->item(i)->text();
    }
    node->params_http().set_docs(ToKv(kvprop::JoinDocs(items)));
    node->params_http().set_update_docs(update_docs != 0);
    return true;
}

// Works on the member path, so callers run UpdateData(true) first. The trimmed text goes out
// through text even when it is refused.
bool CDsPropHttpDoc::CheckPath(QString& text)
{
    text = path.trimmed();
    switch (kvprop::CheckDocPath(text)) {
    case kvprop::DocCheck::ok:
        return true;
    case kvprop::DocCheck::invalid:
        ShowErrorBox(QStringLiteral("Invalid HTTP document/directory specified. ( valid paths "
                                    "begin with a '/' )"),
                     this);
        return false;
    case kvprop::DocCheck::empty:
        break;
    }
    return false;
}

void CDsPropHttpDoc::OnAdd()
{
    // A path already listed is ignored without a message. A new one is added and made current, so
    // it shows selected in the sorted list.
    UpdateData(true);
    QString text;
    if (CheckPath(text) && !InList(text)) {
        auto* list = Item<QListWidget>(IDC_DOC_LIST);
        auto* item = new QListWidgetItem(text);
        list->addItem(item);
        list->setCurrentItem(item);
    }
    UpdateCtrls();
}

void CDsPropHttpDoc::OnSet()
{
    auto* list = Item<QListWidget>(IDC_DOC_LIST);
    QListWidgetItem* sel = list->currentItem();
    if (sel == nullptr || !sel->isSelected()) {
        return;
    }
    UpdateData(true);
    QString text;
    if (CheckPath(text)) {
        const QString old = sel->text();
        // The old row goes first, so setting a row to its own text finds no duplicate and puts it
        // back. Example: "/a/" selected and "/b/" typed while "/b/" is listed: "/a/" is removed,
        // then re-added unchanged.
        delete list->takeItem(list->row(sel));
        // A text already listed brings the old item back: Set never loses
        // a path by merging it into another.
        auto* item = new QListWidgetItem(InList(text) ? old : text);
        list->addItem(item);
        list->setCurrentItem(item);
    }
    UpdateCtrls();
}

void CDsPropHttpDoc::OnRemove()
{
    auto* list = Item<QListWidget>(IDC_DOC_LIST);
    QListWidgetItem* sel = list->currentItem();
    if (sel == nullptr || !sel->isSelected()) {
        return;
    }
    {
        // Blocked so removing the row does not run OnSelChange and copy the next row into the
        // edit; the edit is cleared below instead.
        const QSignalBlocker quiet(list);
        delete list->takeItem(list->row(sel));
        list->setCurrentItem(nullptr);
    }
    path.clear();
    Item<QLineEdit>(IDC_DOC_PATH)->clear();
    UpdateCtrls();
}

void CDsPropHttpDoc::OnRemoveAll()
{
    auto* list = Item<QListWidget>(IDC_DOC_LIST);
    if (list->count() == 0) {
        return;
    }
    // Asks before clearing; answering No keeps the list and the edit as they were.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Question"),
                    QStringLiteral("Are you sure you want to remove all registered paths?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (box.exec() == QMessageBox::Yes) {
        {
            const QSignalBlocker quiet(list);
            list->clear();
        }
        path.clear();
        Item<QLineEdit>(IDC_DOC_PATH)->clear();
    }
    UpdateCtrls();
}

void CDsPropHttpDoc::OnSelChange()
{
    const QListWidgetItem* sel = Item<QListWidget>(IDC_DOC_LIST)->currentItem();
    // Only a selected current item is copied. setText also fires textChanged, and because that
    // text is now listed, Add and Set stay disabled until the user changes it.
    if (sel != nullptr && sel->isSelected()) {
        path = sel->text();
        Item<QLineEdit>(IDC_DOC_PATH)->setText(path);
    }
    UpdateCtrls();
}

// ---------------------------------------------------------------------------
// CDsPropHttpAdv

CDsPropHttpAdv::CDsPropHttpAdv(KV_FileManHttpOpts* own, KV_FileManHttpOpts* parent)
    : CDsPropPage(IDD_HTTP_DETAILS, QStringLiteral("Details"), true), own(own), parent(parent)
{
    using T = KV_FileManHttpOpts;
    // The getter is Target(), so every field acts on whichever options object Target picks at that
    // moment. The header timeout accepts 1 to 3600, and the auto-mkdir flag uses kvprop::Whole
    // rather than Proto, so it lives on the whole options, not the HTTP part. The version radios
    // go through DoDataExchange.
    SetFields(MakePropFields<T>(
        [this] { return Target(); },
        {kvprop::WorkerCountField<T>(), kvprop::ScanCacheField<T>(), kvprop::MinPartField<T>(),
         kvprop::ResumeGetField<T>(Proto), kvprop::ResumePutField<T>(Proto),
         kvprop::NumberField<T>(
             IDC_TM_HEADER, "Header response:", 1, 3600,
             [](const T& t) { return kvprop::MsToSeconds(Proto(t).tmout_hdr_resp()); },
             [](T& t, uint32_t s) { Proto(t).set_tmout_hdr_resp(s); }),
         kvprop::BufSendField<T>(Proto), kvprop::BufRecvField<T>(Proto),
         kvprop::PartFlag<T>(IDC_PERSISTENT, "Persistent connections.", Proto,
                             &KV_HttpManOpts::persistent, &KV_HttpManOpts::set_persistent),
         kvprop::PartFlag<T>(IDC_AUTO_MKDIR,
                             "The server creates subdirectories automatically\n"
                             "( non DAV directories only ).",
                             kvprop::Whole, &T::auto_mkdir, &T::set_auto_mkdir)}));
    QVBoxLayout* col2 = kvprop::TransferRows(Fields(), PageLayout(), IDC_TM_HEADER);
    QFormLayout* ver = kvprop::FormGroup(col2, QStringLiteral("HTTP version"));
    ver->addRow(Radio(IDC_HTTP_10, QStringLiteral("1.0")));
    ver->addRow(Radio(IDC_HTTP_11, QStringLiteral("1.1")));
    Fields().AddRows(ver, {IDC_PERSISTENT});
    col2->addWidget(Fields().Make(IDC_AUTO_MKDIR));
    for (int id : {IDC_HTTP_10, IDC_HTTP_11}) {
        connect(Item<QRadioButton>(id), &QRadioButton::clicked, this, &CDsPropHttpAdv::OnVersion);
    }
}

// While the page inherits and a group exists, edits go to the group's options. With no group,
// inheritance is ignored and the node's own options are used.
KV_FileManHttpOpts* CDsPropHttpAdv::Target() const
{
    return IsInherited() && parent != nullptr ? parent : own;
}

void CDsPropHttpAdv::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#details"));
    CDsPropPage::OnInitDialog();
}

void CDsPropHttpAdv::DoDataExchange(CDataExchange& dx)
{
    CDsPropPage::DoDataExchange(dx);
    dx.Radio({IDC_HTTP_10, IDC_HTTP_11}, version);
}

void CDsPropHttpAdv::LoadData()
{
    version = kvprop::VersionToRadio(Proto(*Target()).version());
    CDsPropPage::LoadData();
}

bool CDsPropHttpAdv::SaveData()
{
    if (!CDsPropPage::SaveData()) {
        return false;
    }
    // Any index other than 0 or 1, such as the initial -1, leaves the stored version unchanged.
    if (version == 0 || version == 1) {
        Proto(*Target()).set_version(kvprop::RadioToVersion(version));
    }
    return true;
}

void CDsPropHttpAdv::OnVersion()
{
    // Refreshes version from the radios before it is tested. Index 1 (1.1) enables the persistent
    // flag, while 1.0 or no choice disables it.
    UpdateData(true);
    // HTTP/1.0 knows no persistent connections.
    Item(IDC_PERSISTENT)->setEnabled(version > 0);
}
