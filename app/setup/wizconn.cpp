/*
 * Builds the three connection wizard pages and keeps their fields consistent. The server page
 * rewrites address, protocol and port against each other through ConnAddressChanged,
 * ConnProtocolChosen and ConnPortChanged, with the updating flag keeping its own writes from
 * starting another round. When shown, the login page and the data source page read the server
 * page's URI through the wizard: the login page hides the anonymous box outside FTP and FTPS, and
 * the data source page proposes the host as the name. Every control is found again by its numeric
 * id, so the ids given in the constructors must stay unique per page.
 */
#include "setup/wizconn.h"

#include "core/connsetup.h"
#include "core/propvalues.h"
#include "core/strconv.h"
#include "res/ids.h"
#include "res/resources.h"
#include "shell/named.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

// Text of the line edit named id on page, converted to KV_String; a line edit with that id must
// exist there.
KV_String Text(const QWidget* page, int id)
{
    return ToKv(NamedChild<QLineEdit>(page, id)->text());
}

} // namespace

// ---------------------------------------------------------------------------
// CWizConnSrv

CWizConnSrv::CWizConnSrv(QWidget* parent) : QWizardPage(parent)
{
    setObjectName(QString::number(IDD));
    setTitle(QStringLiteral("Connection setup: destination server"));
    setSubTitle(QStringLiteral("Type the address of the server and choose its protocol."));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Server address:")));
    layout->addWidget(Named(new QLineEdit, IDC_SERVER));
    auto* group = new QButtonGroup(this);
    auto* protocols = new QHBoxLayout;
    // Button i gets the id IDC_FTP + i, so the protocol numbers, the ids from IDC_FTP on and this
    // list must stay in the same order, and kConnProtocols may not exceed the list's five entries.
    const char* const names[] = {"FTP", "FTPS", "HTTP", "HTTPS", "SFTP"};
    for (int i = 0; i < kConnProtocols; ++i) {
        auto* radio = Named(new QRadioButton(QString::fromLatin1(names[i])), IDC_FTP + i);
        group->addButton(radio, i);
        protocols->addWidget(radio);
    }
    protocols->addStretch(1);
    layout->addWidget(new QLabel(QStringLiteral("Protocol:")));
    layout->addLayout(protocols);
    auto* port_row = new QFormLayout;
    // The field starts at 21 to match FTP, the protocol checked below; the validator lets through
    // only digits or nothing.
    auto* port = Named(new QLineEdit(QStringLiteral("21")), IDC_PORT);
    port->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), port));
    port_row->addRow(QStringLiteral("Port number:"), port);
    layout->addLayout(port_row);
    layout->addStretch(1);
    NamedChild<QRadioButton>(this, IDC_FTP)->setChecked(true);

    connect(NamedChild<QLineEdit>(this, IDC_SERVER), &QLineEdit::textChanged, this,
            &CWizConnSrv::OnAddrChanged);
    connect(group, &QButtonGroup::idClicked, this, &CWizConnSrv::OnProtocolClicked);
    connect(port, &QLineEdit::textChanged, this, &CWizConnSrv::OnPortChanged);
}

int CWizConnSrv::Protocol() const
{
    // The exclusive group, with FTP checked at construction, keeps one button on; 0 is only the
    // fallback.
    for (int i = 0; i < kConnProtocols; ++i) {
        if (NamedChild<QRadioButton>(this, IDC_FTP + i)->isChecked()) {
            return i;
        }
    }
    return 0;
}

void CWizConnSrv::SetProtocol(int protocol)
{
    NamedChild<QRadioButton>(this, IDC_FTP + protocol)->setChecked(true);
}

void CWizConnSrv::SetText(int id, const KV_String& text)
{
    // An equal text is left alone so that a field is not rewritten under the user's cursor for
    // nothing.
    auto* edit = NamedChild<QLineEdit>(this, id);
    const QString q = ToQ(text);
    if (edit->text() != q) {
        edit->setText(q);
    }
}

void CWizConnSrv::OnAddrChanged()
{
    // Emitted before the guard, so the Next button follows the address even when the page itself
    // changed it.
    emit completeChanged();
    if (updating) {
        return;
    }
    updating = true;
    int protocol = Protocol();
    KV_String port = Text(this, IDC_PORT);
    // The helper gets the protocol and port as variables; whatever it leaves in them is written
    // back, and the port write's textChanged reaches OnPortChanged, which the flag stops.
    ConnAddressChanged(Text(this, IDC_SERVER), protocol, port);
    SetProtocol(protocol);
    SetText(IDC_PORT, port);
    updating = false;
}

void CWizConnSrv::OnProtocolClicked(int protocol)
{
    // No guard check here: only a click reaches this handler, and the flag keeps the address and
    // port writes below from running their own handlers.
    updating = true;
    KV_String addr = Text(this, IDC_SERVER);
    KV_String port = Text(this, IDC_PORT);
    ConnProtocolChosen(protocol, addr, port);
    SetText(IDC_SERVER, addr);
    SetText(IDC_PORT, port);
    updating = false;
}

void CWizConnSrv::OnPortChanged()
{
    if (updating) {
        return;
    }
    updating = true;
    KV_String addr = Text(this, IDC_SERVER);
    ConnPortChanged(Text(this, IDC_PORT), addr);
    SetText(IDC_SERVER, addr);
    updating = false;
}

KV_String CWizConnSrv::GetUri() const
{
    return ConnUri(Text(this, IDC_SERVER), Protocol(), Text(this, IDC_PORT));
}

bool CWizConnSrv::isComplete() const
{
    return !NamedChild<QLineEdit>(this, IDC_SERVER)->text().isEmpty();
}

bool CWizConnSrv::validatePage()
{
    auto* port = NamedChild<QLineEdit>(this, IDC_PORT);
    uint32_t value = 0;
    // The message is built from the same bounds, so both change together.
    const kvprop::NumCheck check = kvprop::CheckUInt(port->text(), 1, 65535, value);
    if (check == kvprop::NumCheck::ok) {
        return true;
    }
    // Outside a CWizConn no message shows, but the page still refuses.
    if (auto* wiz = qobject_cast<CWizConn*>(wizard())) {
        wiz->ShowRangeError(kvprop::NumCheckMessage(check, 1, 65535), port);
    }
    return false;
}

// ---------------------------------------------------------------------------
// CWizConnLogin

CWizConnLogin::CWizConnLogin(QWidget* parent) : QWizardPage(parent)
{
    setObjectName(QString::number(IDD));
    setTitle(QStringLiteral("Connection setup: login parameters"));
    setSubTitle(QStringLiteral("Type the user name and password the server knows you by."));
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("User:"), Named(new QLineEdit, IDC_USER));
    auto* pass = Named(new QLineEdit, IDC_PASS);
    pass->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Password:"), pass);
    form->addRow(Named(new QCheckBox(QStringLiteral("Anonymous login ( the user \"Anonymous\" will "
                                                    "be used in the login sequence).")),
                       IDC_ANONYMOUS));
    connect(NamedChild<QCheckBox>(this, IDC_ANONYMOUS), &QCheckBox::clicked, this,
            &CWizConnLogin::OnAnonymousClicked);
    connect(NamedChild<QLineEdit>(this, IDC_USER), &QLineEdit::textChanged, this,
            &QWizardPage::completeChanged);
    connect(pass, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
}

KV_String CWizConnLogin::Scheme() const
{
    const auto* wiz = qobject_cast<const CWizConn*>(wizard());
    // Upper-cased so the comparisons with upper-case names match; empty when the page is not in a
    // CWizConn.
    return wiz ? SplitUri(wiz->GetUri()).scheme.upper() : KV_String();
}

void CWizConnLogin::initializePage()
{
    const KV_String scheme = Scheme();
    const bool applies = scheme == "FTP" || scheme == "FTPS";
    auto* anon = NamedChild<QCheckBox>(this, IDC_ANONYMOUS);
    // A box ticked for an FTP server before the user went back and chose
    // another protocol must not carry an anonymous login over to it.
    if (!applies) {
        anon->setChecked(false);
    }
    anon->setVisible(applies);
    // Syncs the user and password fields, and the Next button, with the box, which may just have
    // been cleared.
    OnAnonymousClicked();
}

void CWizConnLogin::OnAnonymousClicked()
{
    const bool login = !NamedChild<QCheckBox>(this, IDC_ANONYMOUS)->isChecked();
    NamedChild<QWidget>(this, IDC_USER)->setEnabled(login);
    NamedChild<QWidget>(this, IDC_PASS)->setEnabled(login);
    emit completeChanged();
}

bool CWizConnLogin::isComplete() const
{
    const KV_String scheme = Scheme();
    // HTTP and HTTPS may go on without a user; other schemes need a user unless the anonymous box
    // is ticked.
    return NamedChild<QCheckBox>(this, IDC_ANONYMOUS)->isChecked() || scheme == "HTTP" ||
           scheme == "HTTPS" || !NamedChild<QLineEdit>(this, IDC_USER)->text().isEmpty();
}

// ---------------------------------------------------------------------------
// CWizConnDs

CWizConnDs::CWizConnDs(QWidget* parent) : QWizardPage(parent)
{
    setObjectName(QString::number(IDD));
    setTitle(QStringLiteral("Connection setup: data source"));
    setSubTitle(QStringLiteral("Name the new data source and describe it briefly."));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Name:")));
    layout->addWidget(Named(new QLineEdit, IDC_NAME));
    layout->addWidget(new QLabel(QStringLiteral("Description:")));
    auto* comment = Named(new QPlainTextEdit, IDC_COMMENT);
    comment->setTabChangesFocus(true);
    layout->addWidget(comment, 1);
    connect(NamedChild<QLineEdit>(this, IDC_NAME), &QLineEdit::textChanged, this,
            &QWizardPage::completeChanged);
}

void CWizConnDs::initializePage()
{
    auto* name = NamedChild<QLineEdit>(this, IDC_NAME);
    const auto* wiz = qobject_cast<const CWizConn*>(wizard());
    // Only an empty name is filled, so a name typed before going back survives the return.
    if (name->text().isEmpty() && wiz != nullptr) {
        name->setText(ToQ(SplitUri(wiz->GetUri()).host));
    }
}

bool CWizConnDs::isComplete() const
{
    return !NamedChild<QLineEdit>(this, IDC_NAME)->text().isEmpty();
}

// ---------------------------------------------------------------------------
// CWizConn

CWizConn::CWizConn(QWidget* parent)
    : QWizard(parent), srv(new CWizConnSrv), login(new CWizConnLogin), ds(new CWizConnDs)
{
    // The pages are made without a parent; setPage hands them to the wizard, which deletes them
    // with itself.
    setWindowTitle(QString());
    setWindowIcon(kvres::LoadIcon(IDI_PROPERTIES));
    setWizardStyle(QWizard::ClassicStyle);
    setPage(kPageSrv, srv);
    setPage(kPageLogin, login);
    setPage(kPageDs, ds);
    // None of these pages overrides nextId, so they follow in id order.
    setStartId(kPageSrv);
}

void CWizConn::ShowRangeError(const QString& text, QWidget* field)
{
    QMessageBox::warning(this, QStringLiteral("Kivrel"), text);
    // Focus goes to the field once the modal box closes.
    field->setFocus();
}

KV_String CWizConn::GetUser() const
{
    // User and password come back as typed, even while the anonymous box has them disabled.
    return Text(login, IDC_USER);
}

KV_String CWizConn::GetPass() const
{
    return Text(login, IDC_PASS);
}

bool CWizConn::IsAnonymous() const
{
    return NamedChild<QCheckBox>(login, IDC_ANONYMOUS)->isChecked();
}

KV_String CWizConn::GetName() const
{
    return Text(ds, IDC_NAME);
}

KV_String CWizConn::GetComment() const
{
    // The description may span several lines, so it is read from the plain text edit, not through
    // the line edit helper.
    return ToKv(NamedChild<QPlainTextEdit>(ds, IDC_COMMENT)->toPlainText());
}
