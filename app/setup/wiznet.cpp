/*
 * Builds the network wizard: a choice between a direct connection and a proxy, the proxy's
 * address, protocol and port, its login, and a bandwidth limit. The proxy pages start from the
 * system proxy handed in, and the first page's nextId skips both proxy pages for a direct
 * connection. Each page checks its own fields in validatePage and reports through the wizard's
 * ShowRangeError; GetSetup then reads all four pages into one CNetSetup.
 */
#include "setup/wiznet.h"

#include "core/strconv.h"
#include "res/ids.h"
#include "res/resources.h"
#include "shell/named.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

QLineEdit* DigitsEdit(int id, const QString& text)
{
    // The validator admits digits only, and the empty text, so an empty field is still possible.
    auto* edit = Named(new QLineEdit(text), id);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    return edit;
}

// A speed as typed, in the C locale whatever the user's; false when the text
// is no number.
bool ParseSpeed(const QString& text, double& value)
{
    bool ok = false;
    // The C locale reads a dot as the decimal point whatever the user's settings; spaces at either
    // end are dropped first.
    value = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok;
}

// Matches the 999999 in the bandwidth page's message.
const double kMaxSpeed = 999999.0;

} // namespace

// ---------------------------------------------------------------------------
// CWizNetMain

CWizNetMain::CWizNetMain(bool firewall, QWidget* parent) : QWizardPage(parent)
{
    setObjectName(QString::number(IDD));
    setTitle(QStringLiteral("Network setup"));
    setSubTitle(QStringLiteral("How does this computer reach the Internet?"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QButtonGroup(this);
    auto* direct = Named(new QRadioButton(QStringLiteral("Direct connection")), IDC_DIRECT);
    auto* proxy = Named(new QRadioButton(QStringLiteral("Through a firewall")), IDC_FIREWALL);
    group->addButton(direct, 0);
    group->addButton(proxy, 1);
    layout->addWidget(direct);
    layout->addWidget(proxy);
    layout->addStretch(1);
    (firewall ? proxy : direct)->setChecked(true);
}

int CWizNetMain::Kind() const
{
    // 0 for direct, 1 for firewall; GetSetup stores it as the setup's kind.
    return NamedChild<QRadioButton>(this, IDC_FIREWALL)->isChecked() ? 1 : 0;
}

int CWizNetMain::nextId() const
{
    // A direct connection has no proxy to ask about; going back from the
    // bandwidth page returns here by the same road.
    return Kind() == 0 ? CWizNet::kPageBwt : CWizNet::kPageSrv;
}

// ---------------------------------------------------------------------------
// CWizNetSrv

CWizNetSrv::CWizNetSrv(const CSysProxy& sys, QWidget* parent) : QWizardPage(parent)
{
    setObjectName(QString::number(IDD));
    setTitle(QStringLiteral("Network setup: proxy server"));
    setSubTitle(QStringLiteral("Type the address of the proxy server and choose its protocol."));
    auto* form = new QFormLayout(this);
    auto* addr = Named(new QLineEdit(ToQ(sys.addr)), IDC_SERVER);
    form->addRow(QStringLiteral("Address:"), addr);
    auto* protocol = Named(new QComboBox, IDC_PROXY_TYPE);
    protocol->addItems(
        {QStringLiteral("HTTP"), QStringLiteral("SOCKS4"), QStringLiteral("SOCKS5")});
    // The system protocol is an index into HTTP, SOCKS4 and SOCKS5, in that order.
    protocol->setCurrentIndex(sys.protocol);
    form->addRow(QStringLiteral("Protocol:"), protocol);
    const QString port = sys.port.empty() ? QStringLiteral("8080") : ToQ(sys.port);
    form->addRow(QStringLiteral("Port number:"), DigitsEdit(IDC_PORT, port));

    connect(addr, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    // activated fires for the user's choices only, so setCurrentIndex above leaves the system port
    // in place; a later choice replaces any typed port with the protocol's default.
    connect(protocol, &QComboBox::activated, this, &CWizNetSrv::OnProtocolChanged);
}

void CWizNetSrv::OnProtocolChanged(int protocol)
{
    NamedChild<QLineEdit>(this, IDC_PORT)->setText(QString::number(NetProxyDefaultPort(protocol)));
}

bool CWizNetSrv::isComplete() const
{
    return !NamedChild<QLineEdit>(this, IDC_SERVER)->text().isEmpty();
}

bool CWizNetSrv::validatePage()
{
    auto* port = NamedChild<QLineEdit>(this, IDC_PORT);
    uint16_t value = 0;
    // An empty port passes; any other text must satisfy ParseProxyPort.
    if (port->text().trimmed().isEmpty() || ParseProxyPort(ToKv(port->text()), value)) {
        return true;
    }
    if (auto* wiz = qobject_cast<CWizNet*>(wizard())) {
        // Outside a CWizNet the page refuses without a message.
        wiz->ShowRangeError(QStringLiteral("Please enter a number between 0 and 65535."), port);
    }
    return false;
}

// ---------------------------------------------------------------------------
// CWizNetLogin

CWizNetLogin::CWizNetLogin(const CSysProxy& sys, QWidget* parent) : QWizardPage(parent)
{
    setObjectName(QString::number(IDD));
    setTitle(QStringLiteral("Network setup: proxy login parameters"));
    setSubTitle(QStringLiteral("Leave both empty when the proxy asks for no login."));
    auto* form = new QFormLayout(this);
    auto* user = Named(new QLineEdit(ToQ(sys.user)), IDC_USER);
    auto* pass = Named(new QLineEdit(ToQ(sys.pass)), IDC_PASS);
    pass->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("User:"), user);
    form->addRow(QStringLiteral("Password:"), pass);
    connect(user, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(pass, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
}

bool CWizNetLogin::isComplete() const
{
    // Complete unless a password is typed with no user: both empty, a user alone, or both filled
    // let the user go on.
    return !(NamedChild<QLineEdit>(this, IDC_USER)->text().isEmpty() &&
             !NamedChild<QLineEdit>(this, IDC_PASS)->text().isEmpty());
}

// ---------------------------------------------------------------------------
// CWizNetBwt

CWizNetBwt::CWizNetBwt(QWidget* parent) : QWizardPage(parent)
{
    setObjectName(QString::number(IDD));
    setTitle(QStringLiteral("Network setup: bandwidth throttle"));
    setSubTitle(QStringLiteral("Kivrel can keep its transfers below a speed you choose."));
    auto* layout = new QVBoxLayout(this);
    auto* limit =
        Named(new QCheckBox(QStringLiteral("Yes, I want to limit the transfer speed:")), IDC_LIMIT);
    layout->addWidget(limit);
    auto* form = new QFormLayout;
    // These edits have no validator; validatePage checks their text only while the limit is on.
    form->addRow(QStringLiteral("Download (KB/s):"),
                 Named(new QLineEdit(QStringLiteral("0")), IDC_DOWN));
    form->addRow(QStringLiteral("Upload (KB/s):"),
                 Named(new QLineEdit(QStringLiteral("0")), IDC_UP));
    layout->addLayout(form);
    layout->addStretch(1);
    connect(limit, &QCheckBox::clicked, this, &CWizNetBwt::OnLimitClicked);
    // Disables the speed fields at once, the box starting unticked.
    OnLimitClicked();
}

void CWizNetBwt::initializePage()
{
    // Re-syncs the fields with the box each time the page is entered.
    OnLimitClicked();
}

void CWizNetBwt::OnLimitClicked()
{
    const bool on = NamedChild<QCheckBox>(this, IDC_LIMIT)->isChecked();
    NamedChild<QWidget>(this, IDC_DOWN)->setEnabled(on);
    NamedChild<QWidget>(this, IDC_UP)->setEnabled(on);
}

bool CWizNetBwt::validatePage()
{
    if (!NamedChild<QCheckBox>(this, IDC_LIMIT)->isChecked()) {
        return true;
    }
    // Download is checked before upload; the first bad field gets the message and the focus, and
    // the page stays.
    for (int id : {IDC_DOWN, IDC_UP}) {
        auto* edit = NamedChild<QLineEdit>(this, id);
        double value = 0;
        // For 1000000 the upper bound refuses; -1 parses but fails the lower one.
        if (!ParseSpeed(edit->text(), value) || value < 0 || value > kMaxSpeed) {
            if (auto* wiz = qobject_cast<CWizNet*>(wizard())) {
                wiz->ShowRangeError(QStringLiteral("Please enter a number between 0 and 999999."),
                                    edit);
            }
            return false;
        }
    }
    return true;
}

double CWizNetBwt::Down() const
{
    double v = 0;
    // Text that is no number reads as 0, which matters when the limit is off and the field was
    // never checked.
    return ParseSpeed(NamedChild<QLineEdit>(this, IDC_DOWN)->text(), v) ? v : 0.0;
}

double CWizNetBwt::Up() const
{
    double v = 0;
    return ParseSpeed(NamedChild<QLineEdit>(this, IDC_UP)->text(), v) ? v : 0.0;
}

// ---------------------------------------------------------------------------
// CWizNet

CWizNet::CWizNet(bool next_follows, const CSysProxy& sys, QWidget* parent)
    : QWizard(parent), main_page(new CWizNetMain(sys.uses_proxy)), srv(new CWizNetSrv(sys)),
      login(new CWizNetLogin(sys)), bwt(new CWizNetBwt)
{
    setWindowTitle(QString());
    setWindowIcon(kvres::LoadIcon(IDI_PROPERTIES));
    setWizardStyle(QWizard::ClassicStyle);
    setPage(kPageMain, main_page);
    setPage(kPageSrv, srv);
    setPage(kPageLogin, login);
    setPage(kPageBwt, bwt);
    setStartId(kPageMain);
    if (next_follows) {
        // When another step follows, Finish reads Next > but still ends this wizard's exec as
        // Accepted.
        setButtonText(QWizard::FinishButton, QStringLiteral("&Next >"));
    }
}

void CWizNet::ShowRangeError(const QString& text, QWidget* field)
{
    QMessageBox::warning(this, QStringLiteral("Kivrel"), text);
    // The box is modal; focus returns to the refused field when it closes.
    field->setFocus();
}

CNetSetup CWizNet::GetSetup() const
{
    CNetSetup s;
    // Every page is read, even the proxy pages a direct connection skipped, so their prefilled
    // values travel with kind 0.
    s.kind = main_page->Kind();
    s.addr = ToKv(NamedChild<QLineEdit>(srv, IDC_SERVER)->text());
    s.port = ToKv(NamedChild<QLineEdit>(srv, IDC_PORT)->text());
    // Read as an index, the same one setCurrentIndex took from the system proxy.
    s.protocol = NamedChild<QComboBox>(srv, IDC_PROXY_TYPE)->currentIndex();
    s.user = ToKv(NamedChild<QLineEdit>(login, IDC_USER)->text());
    s.pass = ToKv(NamedChild<QLineEdit>(login, IDC_PASS)->text());
    s.limit = NamedChild<QCheckBox>(bwt, IDC_LIMIT)->isChecked();
    s.down = bwt->Down();
    s.up = bwt->Up();
    return s;
}
