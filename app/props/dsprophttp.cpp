#include "props/dsprophttp.h"

#include "core/propvalues.h"
#include "core/strconv.h"
#include "datasources/kv_dstreenodeds.h"
#include "datasources/kv_filemanopts.h"
#include "dialogs/checkcombo.h"
#include "props/propctrls.h"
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

// ---------------------------------------------------------------------------
// CDsPropHttpMain

CDsPropHttpMain::CDsPropHttpMain(KV_DsTreeNodeHttp* node, bool editable)
    : CDsPropPage(IDD_HTTP_MAIN, QStringLiteral("Main"), false), node(node), editable(editable),
      name_rdonly(IsNodeRdonly(node))
{
    auto* form = new QFormLayout;
    PageLayout()->addLayout(form);
    form->addRow(QStringLiteral("Name:"), Edit(IDC_NAME));
    form->addRow(QStringLiteral("Server:"), Edit(IDC_SERVER));
    form->addRow(QString(), Static(QStringLiteral("( e.g. www.example.com:80 )")));
    auto* sec = Named(new QComboBox, IDC_SECURITY);
    sec->addItems({"None", "SSL"});
    form->addRow(QStringLiteral("Security:"), sec);
    QFormLayout* login = kvprop::FormGroup(PageLayout(), QStringLiteral("Authorization"));
    login->addRow(Check(IDC_AUTH, QStringLiteral("On/Off")));
    auto* methods = Named(new CCheckComboBox, IDC_AUTH_METHODS);
    methods->addItems(kvprop::HttpMethods());
    login->addRow(QStringLiteral("Methods:"), methods);
    login->addRow(QStringLiteral("User:"), Edit(IDC_USER));
    login->addRow(QStringLiteral("Password:"), kvprop::PasswordEdit(IDC_PASS));
    auto* form2 = new QFormLayout;
    PageLayout()->addLayout(form2);
    form2->addRow(QStringLiteral("Default dir.:"), Edit(IDC_DEF_DIR));
    form2->addRow(QStringLiteral("Description:"), kvprop::MultiEdit(IDC_COMMENT));
    connect(Item<QCheckBox>(IDC_AUTH), &QCheckBox::clicked, this, &CDsPropHttpMain::OnAuth);
    connect(methods, &QComboBox::currentIndexChanged, this, &CDsPropHttpMain::OnMethods);
}

int CDsPropHttpMain::CheckedMethods() const
{
    return Item<CCheckComboBox>(IDC_AUTH_METHODS)->GetCheckedCount();
}

bool CDsPropHttpMain::IsCtrlEnabled(int id) const
{
    switch (id) {
    case IDC_NAME:
        return editable && !name_rdonly;
    case IDC_SERVER:
    case IDC_AUTH:
        return editable;
    case IDC_AUTH_METHODS:
        return auth != 0;
    case IDC_USER:
        return editable && auth != 0 && CheckedMethods() > 0;
    case IDC_PASS:
        return auth != 0 && CheckedMethods() > 0;
    default:
        return true;
    }
}

void CDsPropHttpMain::CheckAllIfNone()
{
    if (auth != 0 && CheckedMethods() == 0) {
        Item<CCheckComboBox>(IDC_AUTH_METHODS)->SetCheckAll(true);
    }
}

void CDsPropHttpMain::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#main_ds"));
    CDsPropPage::OnInitDialog();
    CheckAllIfNone();
    UpdateCtrls();
    Item(IDC_SERVER)->setFocus(Qt::OtherFocusReason);
}

void CDsPropHttpMain::DoDataExchange(CDataExchange& dx)
{
    CDsPropPage::DoDataExchange(dx);
    dx.Text(IDC_NAME, name);
    dx.Text(IDC_SERVER, server);
    dx.ComboIndex(IDC_SECURITY, security);
    dx.Check(IDC_AUTH, auth);
    dx.Text(IDC_USER, user);
    dx.Text(IDC_PASS, pass);
    dx.Text(IDC_DEF_DIR, def_path);
    dx.Text(IDC_COMMENT, comment);
}

void CDsPropHttpMain::LoadData()
{
    const KV_FileManParamsHttp& p = node->params_http();
    name = ToQ(node->name());
    server = ToQ(p.dst_addr());
    comment = ToQ(node->comment());
    security = p.security() <= 1 ? static_cast<int>(p.security()) : -1;
    user = ToQ(p.ldata().user());
    pass = ToQ(p.ldata().pass());
    auth = p.ldata().auth() ? 1 : 0;
    auto* methods = Item<CCheckComboBox>(IDC_AUTH_METHODS);
    {
        const QSignalBlocker quiet(methods);
        for (int i = 0; i < methods->count(); ++i) {
            methods->SetCheck(i, kvprop::MethodChecked(p.ldata().auth_cmds(), i));
        }
    }
    def_path = ToQ(p.def_path());
    CDsPropPage::LoadData();
}

bool CDsPropHttpMain::SaveData()
{
    if (!CDsPropPage::SaveData()) {
        return false;
    }
    KV_FileManParamsHttp& p = node->params_http();
    node->set_name(ToKv(name));
    node->set_comment(ToKv(comment));
    if (security == 0 || security == 1) {
        p.set_security(static_cast<uint32_t>(security));
    }
    p.set_dst_addr(ToKv(server));
    p.ldata().set_user(ToKv(user));
    p.ldata().set_pass(ToKv(pass));
    p.ldata().set_auth(auth != 0);
    const auto* methods = Item<CCheckComboBox>(IDC_AUTH_METHODS);
    std::vector<bool> checked;
    for (int i = 0; i < methods->count(); ++i) {
        checked.push_back(methods->GetCheck(i));
    }
    p.ldata().set_auth_cmds(kvprop::MethodMask(checked));
    p.set_def_path(ToKv(def_path), false);
    return true;
}

bool CDsPropHttpMain::OnApply()
{
    if (!UpdateData(true)) {
        return false;
    }
    if (server.trimmed().isEmpty()) {
        ShowCtrlError(QStringLiteral("Invalid server address specified."), IDC_SERVER);
        return false;
    }
    if (auth != 0 && CheckedMethods() > 0 && user.trimmed().isEmpty()) {
        ShowCtrlError(QStringLiteral("Missing login parameter(s)."), IDC_USER);
        return false;
    }
    const QString folder = def_path.trimmed();
    if (!kvprop::IsValidDefPath(folder, node->params_http().opts().man_path().dir_sep())) {
        ShowCtrlError(QStringLiteral("Invalid path (%1).").arg(folder), IDC_DEF_DIR);
        return false;
    }
    return CDsPropPage::OnApply();
}

void CDsPropHttpMain::OnAuth()
{
    UpdateData(true);
    CheckAllIfNone();
    UpdateCtrls();
}

void CDsPropHttpMain::OnMethods()
{
    // Unchecking the last method switches authorisation off: a login sent
    // for no request is no login.
    if (auth != 0 && CheckedMethods() == 0) {
        auth = 0;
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
    const auto* list = Item<QListWidget>(IDC_DOC_LIST);
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->item(i)->text();
    }
    node->params_http().set_docs(ToKv(kvprop::JoinDocs(items)));
    node->params_http().set_update_docs(update_docs != 0);
    return true;
}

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
    auto* form = new QFormLayout;
    PageLayout()->addLayout(form);
    form->addRow(QStringLiteral("Number of connections:"), Edit(IDC_WORKER_COUNT));
    form->addRow(QStringLiteral("Number of cached scan requests (0 = unlimited):"),
                 Edit(IDC_SCAN_CACHE));
    form->addRow(QStringLiteral("Minimum part size (Kb, 0 = disabled):"), Edit(IDC_MIN_PART));
    auto* row = new QHBoxLayout;
    auto* col = new QVBoxLayout;
    row->addLayout(col);
    QFormLayout* broken = kvprop::FormGroup(col, QStringLiteral("Broken transfers"));
    broken->addRow(Check(IDC_RESUME_GET, QStringLiteral("Resume downloads")));
    broken->addRow(Check(IDC_RESUME_PUT, QStringLiteral("Resume uploads")));
    QFormLayout* tm = kvprop::FormGroup(col, QStringLiteral("Timeout settings (secs.)"));
    tm->addRow(QStringLiteral("Header response:"), Edit(IDC_TM_HEADER));
    QFormLayout* buf = kvprop::FormGroup(col, QStringLiteral("Buffer sizes (bytes)"));
    buf->addRow(QStringLiteral("SEND buffer:"), Edit(IDC_BUF_SEND));
    buf->addRow(QStringLiteral("RECV buffer:"), Edit(IDC_BUF_RECV));
    auto* col2 = new QVBoxLayout;
    row->addLayout(col2);
    QFormLayout* ver = kvprop::FormGroup(col2, QStringLiteral("HTTP version"));
    ver->addRow(Radio(IDC_HTTP_10, QStringLiteral("1.0")));
    ver->addRow(Radio(IDC_HTTP_11, QStringLiteral("1.1")));
    ver->addRow(Check(IDC_PERSISTENT, QStringLiteral("Persistent connections.")));
    col2->addWidget(
        Check(IDC_AUTO_MKDIR, QStringLiteral("The server creates subdirectories automatically\n"
                                             "( non DAV directories only ).")));
    PageLayout()->addLayout(row);
    for (int id : {IDC_HTTP_10, IDC_HTTP_11}) {
        connect(Item<QRadioButton>(id), &QRadioButton::clicked, this, &CDsPropHttpAdv::OnVersion);
    }
}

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
    dx.UInt(IDC_WORKER_COUNT, ntavos, 1, 20);
    dx.UInt(IDC_SCAN_CACHE, scan_cache, 0, 9999);
    dx.UInt(IDC_MIN_PART, min_frag, 0, 999999);
    dx.Check(IDC_RESUME_GET, resume_get);
    dx.Check(IDC_RESUME_PUT, resume_put);
    dx.UInt(IDC_TM_HEADER, tm_hdr, 1, 3600);
    dx.UInt(IDC_BUF_SEND, buff_send, 256, 65536);
    dx.UInt(IDC_BUF_RECV, buff_recv, 256, 65536);
    dx.Radio({IDC_HTTP_10, IDC_HTTP_11}, version);
    dx.Check(IDC_PERSISTENT, persistent);
    dx.Check(IDC_AUTO_MKDIR, auto_mkdir);
}

void CDsPropHttpAdv::LoadData()
{
    const KV_FileManHttpOpts* t = Target();
    const KV_HttpManOpts& h = t->http();
    min_frag = kvprop::BytesToKb(t->min_frag_size());
    ntavos = t->ntavos();
    scan_cache = t->scan_cache();
    tm_hdr = kvprop::MsToSeconds(h.tmout_hdr_resp());
    buff_send = h.buff_send();
    buff_recv = h.buff_recv();
    resume_get = h.can_resume_get() ? 1 : 0;
    resume_put = h.can_resume_put() ? 1 : 0;
    persistent = h.persistent() ? 1 : 0;
    auto_mkdir = t->auto_mkdir() ? 1 : 0;
    version = kvprop::VersionToRadio(h.version());
    CDsPropPage::LoadData();
}

bool CDsPropHttpAdv::SaveData()
{
    if (!CDsPropPage::SaveData()) {
        return false;
    }
    KV_FileManHttpOpts* t = Target();
    KV_HttpManOpts& h = t->http();
    t->set_ntavos(ntavos);
    t->set_scan_cache(scan_cache);
    t->set_min_frag_size(min_frag);
    h.set_tmout_hdr_resp(tm_hdr);
    h.set_buff_send(buff_send);
    h.set_buff_recv(buff_recv);
    h.set_can_resume_get(resume_get != 0);
    h.set_can_resume_put(resume_put != 0);
    h.set_persistent(persistent != 0);
    t->set_auto_mkdir(auto_mkdir != 0);
    if (version == 0 || version == 1) {
        h.set_version(kvprop::RadioToVersion(version));
    }
    return true;
}

void CDsPropHttpAdv::OnVersion()
{
    UpdateData(true);
    // HTTP/1.0 knows no persistent connections.
    Item(IDC_PERSISTENT)->setEnabled(version > 0);
}
