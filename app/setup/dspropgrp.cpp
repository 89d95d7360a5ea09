/*
 * Edits a data-source group's "Main" page: name and description, plus, on the FTP, HTTP and SFTP
 * pages, a proxy (type, server, port, login) and for FTP the anonymous password and PASV. Values
 * pass from the group into member fields in LoadData, then between members and controls in
 * DoDataExchange, and back to the group in SaveData. Name and description always go to the own
 * group. Proxy values go to Target(), which is the parent while the page inherits. Each protocol
 * page reaches its proxy through four virtual accessors that cast Target() to its own node type.
 * Which controls are enabled depends on inheritance and on the `type` member, which OnTypeChanged
 * refreshes from the combo before the controls are updated.
 */
#include "setup/dspropgrp.h"

#include "core/propvalues.h"
#include "core/strconv.h"
#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenodegrp.h"
#include "res/ids.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "shell/named.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// Returns the engine pool's tree, or null when there is no application instance or no pool yet.
const KV_DsTree* PoolTree()
{
    CKivrelApp* app = CKivrelApp::Instance();
    return app != nullptr && app->GetPool() != nullptr ? &app->GetPool()->tree() : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// CDsPropGrpMain

CDsPropGrpMain::CDsPropGrpMain(int template_id, KV_DsTreeNodeGrp* group, const KV_DsTree* tree)
    : CDsPropPage(template_id, QStringLiteral("Main"), true), group(group), tree(tree)
{
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name:"), Named(new QLineEdit, IDC_NAME));
    // Tab moves focus out of the description rather than typing a tab, and the height cap keeps
    // the box from taking the page.
    auto* comment_edit = Named(new QPlainTextEdit, IDC_COMMENT);
    comment_edit->setMaximumHeight(70);
    comment_edit->setTabChangesFocus(true);
    form->addRow(QStringLiteral("Description:"), comment_edit);
    PageLayout()->addLayout(form);
}

void CDsPropGrpMain::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#main_folder"));
    CDsPropPage::OnInitDialog();
}

// Only the name can be locked here. Every other control is left to the subclasses' rules.
bool CDsPropGrpMain::IsCtrlEnabled(int id) const
{
    if (id != IDC_NAME) {
        return true;
    }
    // A tree given to the constructor wins over the pool's. When neither exists the name stays
    // editable.
    const KV_DsTree* t = tree != nullptr ? tree : PoolTree();
    return t == nullptr || !t->rdonly(group->id(), false);
}

void CDsPropGrpMain::DoDataExchange(CDataExchange& dx)
{
    CDsPropPage::DoDataExchange(dx);
    dx.Text(IDC_NAME, name);
    dx.Text(IDC_COMMENT, comment);
}

void CDsPropGrpMain::LoadData()
{
    // Reads from the own group, never from Target(), so an inheriting page still shows and edits
    // its own name.
    name = ToQ(group->name());
    comment = ToQ(group->comment());
    CDsPropPage::LoadData();
}

bool CDsPropGrpMain::SaveData()
{
    // When the base page refuses its data, the group is left untouched.
    if (!CDsPropPage::SaveData()) {
        return false;
    }
    group->set_name(ToKv(name));
    group->set_comment(ToKv(comment));
    return true;
}

// ---------------------------------------------------------------------------
// CDsPropGrpProxyMain

CDsPropGrpProxyMain::CDsPropGrpProxyMain(int template_id, KV_DsTreeNodeGrp* group,
                                         KV_DsTreeNodeGrp* parent, const QStringList& types,
                                         const KV_DsTree* tree)
    : CDsPropGrpMain(template_id, group, tree), parent(parent)
{
    // This form is added before the proxy box, so rows that subclasses put in TopForm() show above
    // it.
    top_form = new QFormLayout;
    PageLayout()->addLayout(top_form);
    auto* box = new QGroupBox(QStringLiteral("Proxy"));
    proxy_form = new QFormLayout(box);
    auto* type_box = Named(new QComboBox, IDC_PROXY_TYPE);
    type_box->addItems(types);
    proxy_form->addRow(QStringLiteral("Type:"), type_box);
    proxy_form->addRow(QStringLiteral("Server:"), Named(new QLineEdit, IDC_PROXY_SERVER));
    proxy_form->addRow(QStringLiteral("Port:"), Named(new QLineEdit, IDC_PROXY_PORT));
    proxy_form->addRow(QStringLiteral("User:"), Named(new QLineEdit, IDC_USER));
    auto* pass_edit = Named(new QLineEdit, IDC_PASS);
    pass_edit->setEchoMode(QLineEdit::Password);
    proxy_form->addRow(QStringLiteral("Password:"), pass_edit);
    PageLayout()->addWidget(box);
    PageLayout()->addStretch(1);
    // activated is emitted only for a choice the user makes, not for programmatic changes to the
    // selection.
    connect(type_box, &QComboBox::activated, this, &CDsPropGrpProxyMain::OnTypeChanged);
}

KV_DsTreeNodeGrp* CDsPropGrpProxyMain::Target() const
{
    // A page marked as inheriting but given no parent falls back to its own group.
    return IsInherited() && parent != nullptr ? parent : group;
}

int CDsPropGrpProxyMain::ProxyType() const
{
    // Reads the combo itself, which can run ahead of `type` until OnTypeChanged copies it. It is
    // -1 when nothing is selected.
    return Item<QComboBox>(IDC_PROXY_TYPE)->currentIndex();
}

bool CDsPropGrpProxyMain::IsCtrlEnabled(int id) const
{
    // The base rule runs first, so a read-only group's name stays locked on the proxy pages too.
    if (!CDsPropGrpMain::IsCtrlEnabled(id)) {
        return false;
    }
    const bool own = !IsInherited();
    switch (id) {
    case IDC_PROXY_TYPE:
        return own;
    case IDC_PROXY_SERVER:
    case IDC_PROXY_PORT:
    case IDC_USER:
    case IDC_PASS:
        // Index 0 is "None" in all three type lists, so type 0 greys server, port, user and
        // password.
        return own && type > 0;
    default:
        return true;
    }
}

void CDsPropGrpProxyMain::DoDataExchange(CDataExchange& dx)
{
    CDsPropGrpMain::DoDataExchange(dx);
    dx.ComboIndex(IDC_PROXY_TYPE, type);
    dx.Text(IDC_PROXY_SERVER, server);
    // Ports are 16 bits: anything larger is refused rather than wrapped.
    dx.UInt(IDC_PROXY_PORT, port, 0, 65535);
    dx.Text(IDC_USER, user);
    dx.Text(IDC_PASS, pass);
}

void CDsPropGrpProxyMain::LoadData()
{
    // Read through Target(), so an inheriting page shows the parent's proxy.
    server = ToQ(Proxy().addr());
    port = Proxy().port();
    type = GetType();
    user = ToQ(Login().user());
    pass = ToQ(Login().pass());
    CDsPropGrpMain::LoadData();
}

bool CDsPropGrpProxyMain::SaveData()
{
    // Validation first: when the base refuses, neither group changes.
    if (!CDsPropGrpMain::SaveData()) {
        return false;
    }
    // Disabled fields (type "None") keep and save what they hold.
    Proxy().set_addr(ToKv(server));
    // Written to Target(): with inheritance on, these values land in the parent group.
    Proxy().set_port(port);
    SetType(type);
    Login().set_user(ToKv(user));
    Login().set_pass(ToKv(pass));
    return true;
}

void CDsPropGrpProxyMain::OnTypeChanged()
{
    // `type` must be updated before UpdateCtrls, because IsCtrlEnabled decides from it and not
    // from the combo.
    type = ProxyType();
    UpdateCtrls();
}

// ---------------------------------------------------------------------------
// CDsPropGrpFtpMain

CDsPropGrpFtpMain::CDsPropGrpFtpMain(KV_DsTreeNodeGrpFtp* group, KV_DsTreeNodeGrpFtp* parent,
                                     const KV_DsTree* tree)
    : CDsPropGrpProxyMain(
          IDD, group, parent,
          {QStringLiteral("None"), QStringLiteral("HTTP"), QStringLiteral("SOCKS 4"),
           QStringLiteral("SOCKS 5"), QStringLiteral("SITE site"), QStringLiteral("OPEN site"),
           QStringLiteral("USER user@site:port"), QStringLiteral("USER user@site port")},
          tree)
{
    auto* anon = Named(new QLineEdit, IDC_ANON_PASS);
    // Goes into TopForm(), so it sits above the proxy box.
    TopForm()->addRow(QStringLiteral("Anonymous password:"), anon);
    // Under the port, as the template has it.
    auto* pasv = Named(new QCheckBox(QStringLiteral("PASV")), IDC_PASV);
    // Row 3 falls after Type, Server and Port (rows 0 to 2) and before User.
    ProxyForm()->insertRow(3, pasv);
    // Both joined the page after the proxy box; Tab reads them in place.
    setTabOrder(Item<QPlainTextEdit>(IDC_COMMENT), anon);
    setTabOrder(Item<QLineEdit>(IDC_PROXY_PORT), pasv);
}

KV_DsTreeNodeGrpFtp* CDsPropGrpFtpMain::FtpTarget() const
{
    // Valid because the constructor accepts only FTP nodes for both the group and the parent.
    return static_cast<KV_DsTreeNodeGrpFtp*>(Target());
}

KV_ProxyOpts& CDsPropGrpFtpMain::Proxy() const
{
    return FtpTarget()->proxy();
}

KV_LoginData& CDsPropGrpFtpMain::Login() const
{
    return FtpTarget()->proxy().ldata();
}

int CDsPropGrpFtpMain::GetType() const
{
    // The enum value is used as the combo index, and SetType casts the index back to the enum. The
    // item list in the constructor must therefore follow the enum's order.
    return FtpTarget()->proxy().type();
}

void CDsPropGrpFtpMain::SetType(int t) const
{
    // A -1 index (no selection) leaves the stored type as it is.
    if (t >= 0) {
        FtpTarget()->proxy().set_type(static_cast<KV_PROXY_FTP>(t));
    }
}

bool CDsPropGrpFtpMain::IsCtrlEnabled(int id) const
{
    if (id == IDC_ANON_PASS) {
        // The anonymous password depends only on inheritance, not on the proxy type.
        return !IsInherited();
    }
    if (id == IDC_PASV) {
        // With type 0 ("None") or 1 ("HTTP") PASV is greyed; from 2 ("SOCKS 4") on it can be
        // changed.
        return !IsInherited() && type >= 2;
    }
    return CDsPropGrpProxyMain::IsCtrlEnabled(id);
}

void CDsPropGrpFtpMain::DoDataExchange(CDataExchange& dx)
{
    CDsPropGrpProxyMain::DoDataExchange(dx);
    dx.Text(IDC_ANON_PASS, anon_pass);
    dx.Check(IDC_PASV, pasv);
}

void CDsPropGrpFtpMain::LoadData()
{
    anon_pass = ToQ(FtpTarget()->anonymous_pass());
    // Held as 0 or 1 because the check exchange works on an int.
    pasv = FtpTarget()->proxy().pasv() ? 1 : 0;
    CDsPropGrpProxyMain::LoadData();
}

bool CDsPropGrpFtpMain::SaveData()
{
    if (!CDsPropGrpProxyMain::SaveData()) {
        return false;
    }
    FtpTarget()->set_anonymous_pass(ToKv(anon_pass));
    FtpTarget()->proxy().set_pasv(pasv != 0);
    return true;
}

void CDsPropGrpFtpMain::OnTypeChanged()
{
    auto* pasv_box = Item<QCheckBox>(IDC_PASV);
    // Only ticks the box: `pasv` picks up the change at the next exchange. An already ticked box
    // is left alone.
    if (!pasv_box->isChecked() && ProxyType() == KV_PROXY_FTP_CONNECT) {
        pasv_box->setChecked(true);
        pasv_box->show();
    }
    // The base then copies the new type and re-evaluates which controls are enabled.
    CDsPropGrpProxyMain::OnTypeChanged();
}

// ---------------------------------------------------------------------------
// CDsPropGrpHttpMain

CDsPropGrpHttpMain::CDsPropGrpHttpMain(KV_DsTreeNodeGrpHttp* group, KV_DsTreeNodeGrpHttp* parent,
                                       const KV_DsTree* tree)
    : CDsPropGrpProxyMain(IDD, group, parent,
                          {QStringLiteral("None"), QStringLiteral("Standard (using HTTP header)"),
                           // The double blank and the missing one are the
                           // item's text as users know it.
                           QStringLiteral("Tunnel (using CONNECT command)"),
                           QStringLiteral("SOCKS 4"), QStringLiteral("SOCKS 5")},
                          tree)
{
}

// Same pattern as the FTP page: the cast holds because the constructor takes only HTTP nodes.
KV_ProxyOpts& CDsPropGrpHttpMain::Proxy() const
{
    return static_cast<KV_DsTreeNodeGrpHttp*>(Target())->proxy();
}

KV_LoginData& CDsPropGrpHttpMain::Login() const
{
    return static_cast<KV_DsTreeNodeGrpHttp*>(Target())->proxy().ldata();
}

int CDsPropGrpHttpMain::GetType() const
{
    return static_cast<KV_DsTreeNodeGrpHttp*>(Target())->proxy().type();
}

void CDsPropGrpHttpMain::SetType(int t) const
{
    // As for FTP, the combo index is cast to the HTTP proxy enum, and -1 is skipped.
    if (t >= 0) {
        static_cast<KV_DsTreeNodeGrpHttp*>(Target())->proxy().set_type(
            static_cast<KV_PROXY_HTTP>(t));
    }
}

// ---------------------------------------------------------------------------
// CDsPropGrpSftpMain

CDsPropGrpSftpMain::CDsPropGrpSftpMain(KV_DsTreeNodeGrpSftp* group, KV_DsTreeNodeGrpSftp* parent,
                                       const KV_DsTree* tree)
    : CDsPropGrpProxyMain(IDD, group, parent,
                          {QStringLiteral("None"), QStringLiteral("HTTP"),
                           QStringLiteral("SOCKS 4"), QStringLiteral("SOCKS 5")},
                          tree)
{
}

KV_ProxyOpts& CDsPropGrpSftpMain::Proxy() const
{
    // The cast holds because the constructor takes only SFTP nodes.
    return static_cast<KV_DsTreeNodeGrpSftp*>(Target())->proxy();
}

KV_LoginData& CDsPropGrpSftpMain::Login() const
{
    return static_cast<KV_DsTreeNodeGrpSftp*>(Target())->proxy().ldata();
}

int CDsPropGrpSftpMain::GetType() const
{
    return static_cast<KV_DsTreeNodeGrpSftp*>(Target())->proxy().type();
}

void CDsPropGrpSftpMain::SetType(int t) const
{
    // A negative index keeps the stored type. Otherwise the index becomes the SSH proxy enum
    // value.
    if (t >= 0) {
        static_cast<KV_DsTreeNodeGrpSftp*>(Target())->proxy().set_type(
            static_cast<KV_PROXY_SSH>(t));
    }
}
