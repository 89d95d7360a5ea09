/*
 * Builds the quick-connect dialog: an editable combo of past server URLs, login fields and the
 * anonymous and temporary switches. OnInitDialog loads the history and fills the combo in
 * alphabetical order, and each item carries its entry's index in the history. Picking an item, or
 * typing its exact text, copies that entry into the members and then, through exchange(false),
 * into the fields. Leaving it by typing resets the fields. The picking flag marks combo changes
 * the dialog makes itself, so OnUrlEdited ignores them. OnOK reads and checks the fields, adds the
 * connection to the history, stores the history and accepts.
 */
#include "setup/dlgquickconn.h"

#include "core/settings.h"
#include "core/strconv.h"
#include "res/ids.h"
#include "res/resources.h"
#include "shell/kivrelapp.h"
#include "shell/named.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

int TemporaryPreset()
{
    // Any positive stored value gives 1. Zero, a negative value or a missing one gives 0.
    return GetProfileInt(QStringLiteral("UI"), QStringLiteral("QuickConnTmp"), 0) > 0 ? 1 : 0;
}

} // namespace

CDlgQuickConn::CDlgQuickConn(QWidget* parent) : CKVDialog(IDD, parent)
{
    setWindowTitle(QStringLiteral("Kivrel: Quick connect"));
    setWindowIcon(kvres::LoadIcon(IDI_QUICK_CONNECT));
    CKivrelApp::SetHelpTopic(this, QStringLiteral("html\\quickconn.htm"));
    temporary = TemporaryPreset();

    auto* server = new QGroupBox(QStringLiteral("Server address"), this);
    auto* url_box = Named(new QComboBox, IDC_SERVER);
    url_box->setEditable(true);
    // Typed URLs never become items, so the list holds only history entries and each item's data
    // stays a valid history index.
    url_box->setInsertPolicy(QComboBox::NoInsert);
    url_box->setMinimumWidth(320);
    auto* server_form = new QFormLayout(server);
    server_form->addRow(QStringLiteral("URL:"), url_box);
    auto* hint = new QLabel(QStringLiteral("When the URL names no protocol, FTP is assumed. A port "
                                           "can follow the host after a colon, for example "
                                           "ftp://ftp.example.com:2121/pub."));
    hint->setWordWrap(true);
    server_form->addRow(hint);

    auto* login = new QGroupBox(QStringLiteral("Login parameters"), this);
    auto* login_form = new QFormLayout(login);
    login_form->addRow(Named(new QCheckBox(QStringLiteral("Anonymous")), IDC_ANONYMOUS));
    login_form->addRow(QStringLiteral("User:"), Named(new QLineEdit, IDC_USER));
    auto* pass_edit = Named(new QLineEdit, IDC_PASS);
    pass_edit->setEchoMode(QLineEdit::Password);
    login_form->addRow(QStringLiteral("Password:"), pass_edit);

    auto* temp_box = Named(new QCheckBox(QStringLiteral("Temporary data source")), IDC_TEMPORARY);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("&Connect"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(server);
    layout->addWidget(login);
    layout->addWidget(temp_box);
    layout->addWidget(buttons);
    // The box joined the dialog after the buttons; Tab reads it before them.
    setTabOrder(pass_edit, temp_box);

    // clicked comes only from the user. setChecked in exchange and RefreshUrl does not emit it, so
    // those paths call RefreshLogin themselves.
    connect(Item<QCheckBox>(IDC_ANONYMOUS), &QCheckBox::clicked, this,
            &CDlgQuickConn::OnAnonymousClicked);
    connect(url_box, &QComboBox::activated, this, &CDlgQuickConn::OnUrlPicked);
    // editTextChanged also fires for text the dialog sets itself, and the picking flag filters
    // those changes out.
    connect(url_box, &QComboBox::editTextChanged, this, &CDlgQuickConn::OnUrlEdited);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CDlgQuickConn::OnInitDialog()
{
    history.LoadFromProfile();
    auto* url_box = Item<QComboBox>(IDC_SERVER);
    // Alphabetical, each item carrying its entry's place in the history.
    std::vector<std::pair<QString, int>> urls;
    // For example, a history of [b, a] gives the sorted pairs (a,1) and (b,0), so combo item 0
    // shows "a" and carries index 1.
    for (size_t i = 0; i < history.Items().size(); ++i) {
        urls.emplace_back(ToQ(history.Items()[i].url), static_cast<int>(i));
    }
    std::sort(urls.begin(), urls.end());
    // Adding to an empty combo selects the first item and changes the edit text, which would
    // otherwise look like a user pick.
    picking = true;
    for (const auto& [text, index] : urls) {
        url_box->addItem(text, index);
    }
    // The dialog opens with nothing selected and an empty URL, so no entry's login is filled in.
    url_box->setCurrentIndex(-1);
    url_box->setEditText(QString());
    picking = false;
    CKVDialog::OnInitDialog();
    // With the empty URL, this hides the anonymous box if anonymous does not apply.
    RefreshUrl();
}

void CDlgQuickConn::exchange(bool save)
{
    CKVDialog::exchange(save);
    auto* anon_box = Item<QCheckBox>(IDC_ANONYMOUS);
    auto* temp_box = Item<QCheckBox>(IDC_TEMPORARY);
    auto* user_edit = Item<QLineEdit>(IDC_USER);
    auto* pass_edit = Item<QLineEdit>(IDC_PASS);
    if (save) {
        // The fields are stored as 0 or 1 whatever the members held before.
        anonymous = anon_box->isChecked() ? 1 : 0;
        temporary = temp_box->isChecked() ? 1 : 0;
        user = ToKv(user_edit->text());
        pass = ToKv(pass_edit->text());
    } else {
        anon_box->setChecked(anonymous != 0);
        temp_box->setChecked(temporary != 0);
        user_edit->setText(ToQ(user));
        pass_edit->setText(ToQ(pass));
    }
}

void CDlgQuickConn::RefreshLogin()
{
    // The user and password fields are disabled while anonymous is checked, but they keep their
    // text.
    const bool login = !Item<QCheckBox>(IDC_ANONYMOUS)->isChecked();
    Item(IDC_USER)->setEnabled(login);
    Item(IDC_PASS)->setEnabled(login);
}

void CDlgQuickConn::RefreshUrl()
{
    const bool applies =
        QuickConnAnonymousApplies(ToKv(Item<QComboBox>(IDC_SERVER)->currentText()));
    auto* anon_box = Item<QCheckBox>(IDC_ANONYMOUS);
    // The box is unchecked before RefreshLogin, so a URL where anonymous does not apply leaves the
    // login fields enabled.
    if (!applies && anon_box->isChecked()) {
        anon_box->setChecked(false);
    }
    RefreshLogin();
    anon_box->setVisible(applies);
}

void CDlgQuickConn::OnAnonymousClicked()
{
    RefreshLogin();
}

void CDlgQuickConn::OnUrlPicked(int index)
{
    auto* url_box = Item<QComboBox>(IDC_SERVER);
    // itemData of index -1 converts to 0, so the check on index must come before entry is trusted.
    const int entry = url_box->itemData(index).toInt();
    if (index < 0 || entry < 0 || entry >= static_cast<int>(history.Items().size())) {
        return;
    }
    const CQuickConnItem& it = history.Items()[static_cast<size_t>(entry)];
    user = it.user;
    pass = it.pass;
    anonymous = it.anonymous;
    temporary = it.temporary;
    // Pushes the entry into the fields. filled records this, so a later edit of the URL clears
    // them again.
    exchange(false);
    filled = true;
    RefreshUrl();
}

void CDlgQuickConn::OnUrlEdited(const QString& text)
{
    if (picking) {
        return;
    }
    auto* url_box = Item<QComboBox>(IDC_SERVER);
    const int found = url_box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0) {
        picking = true;
        url_box->setCurrentIndex(found);
        picking = false;
        OnUrlPicked(found);
        return;
    }
    // Only values filled from a pick are cleared, so a login the user typed survives edits to the
    // URL.
    if (filled) {
        ResetLogin();
    }
    RefreshUrl();
}

void CDlgQuickConn::ResetLogin()
{
    auto* url_box = Item<QComboBox>(IDC_SERVER);
    // Saved first, because setCurrentIndex(-1) below empties the edit text.
    const QString text = url_box->currentText();
    user.clear();
    pass.clear();
    anonymous = 1;
    temporary = TemporaryPreset();
    exchange(false);
    filled = false;
    // Leaving the picked item keeps the text the user is typing.
    if (url_box->currentIndex() >= 0) {
        // Guarded so that restoring the text does not re-enter OnUrlEdited.
        picking = true;
        url_box->setCurrentIndex(-1);
        url_box->setEditText(text);
        picking = false;
    }
}

void CDlgQuickConn::ShowError(const QString& text, QWidget* focus)
{
    ShowErrorBox(text, this);
    // focus is dereferenced, so callers must pass a widget.
    focus->setFocus();
}

void CDlgQuickConn::OnOK()
{
    // Reads the fields into the members first, so the checks use what is shown.
    exchange(true);
    // A URL of blanks alone trims to empty. The dialog then stays open with the focus on the URL.
    const KV_String typed = ToKv(Item<QComboBox>(IDC_SERVER)->currentText()).trim();
    if (typed.empty()) {
        ShowError(QStringLiteral("Invalid server address specified."), Item(IDC_SERVER));
        return;
    }
    // The login is stored trimmed, and this is what the getters return.
    user = user.trim();
    pass = pass.trim();
    // Anonymous skips the login check. QuickConnLoginOk is also given the URL.
    if (anonymous == 0 && !QuickConnLoginOk(typed, user, pass)) {
        ShowError(QStringLiteral("Missing login parameter(s)."), Item(IDC_USER));
        return;
    }
    // url is set only once the checks pass.
    url = typed;
    CQuickConnItem entry;
    entry.url = url;
    entry.user = user;
    entry.pass = pass;
    entry.anonymous = static_cast<uint8_t>(anonymous != 0);
    entry.temporary = static_cast<uint8_t>(temporary != 0);
    entry.last_use.now();
    history.Add(entry);
    // A history that cannot be stored is no reason to stop the connection.
    history.SaveToProfile();
    QDialog::accept();
}
