/*
 * Builds the property dialogs of a directory entry. The base constructor lays out name, server,
 * time and size in a column; each subclass appends its own controls and then calls FinishLayout,
 * so OK and Cancel come last. The Unix variant keeps one permission bit set behind two views, the
 * checkboxes and an octal edit, each updating the other. It stores the boxes' bits on save, and
 * GetPermissions joins them with the listed bits it has no boxes for and turns them back into an
 * access string. The local variant maps only its read-only box onto attribute bits read from the
 * entry's letters.
 */
#include "dialogs/dlgfileprop.h"

#include "core/fileperm.h"
#include "core/strconv.h"
#include "res/ids.h"
#include "shell/named.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Texts from a server are shown as plain text, never as markup, with their
// controls escaped (ToShownQ); `file_name` comes escaped already.
QLabel* PlainLabel(int id)
{
    auto* label = Named(new QLabel, id);
    // Plain text keeps a server-supplied name from being read as rich-text markup; being
    // selectable lets the user copy it.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The boxes in the order of their bits, highest first, with their ids.
struct BoxDef
{
    int id;
    uint32_t bit;
};

// Order matters: the Unix constructor takes the entries at 3*t, 3*t+1 and 3*t+2 as read, write and
// execute of owner, group and others, so reordering the first nine entries would put ids under the
// wrong labels.
constexpr BoxDef kPermBoxes[] = {
    {IDC_OWNER_R, kPermOwnerR}, {IDC_OWNER_W, kPermOwnerW}, {IDC_OWNER_X, kPermOwnerX},
    {IDC_GROUP_R, kPermGroupR}, {IDC_GROUP_W, kPermGroupW}, {IDC_GROUP_X, kPermGroupX},
    {IDC_OTHER_R, kPermOtherR}, {IDC_OTHER_W, kPermOtherW}, {IDC_OTHER_X, kPermOtherX},
    {IDC_SETUID, kPermSetUid},  {IDC_SETGID, kPermSetGid},  {IDC_STICKY, kPermSticky},
};

constexpr BoxDef kAttrBoxes[] = {
    {IDC_READONLY, kAttrReadOnly},
    {IDC_HIDDEN, kAttrHidden},
    {IDC_SYSTEM, kAttrSystem},
    {IDC_ARCHIVE, kAttrArchive},
};

} // namespace

// ---------------------------------------------------------------------------
// CDlgFileProp

CDlgFileProp::CDlgFileProp(const KV_FileDataExt& entry, const QString& server,
                           const QString& file_name, QWidget* parent)
    : CDlgFileProp(IDD_FILE_PROP, entry, server, file_name, parent)
{
    // Only this public constructor adds the buttons itself; the protected one leaves them to
    // subclasses, which add their own rows first.
    FinishLayout();
}

CDlgFileProp::CDlgFileProp(int template_id, const KV_FileDataExt& entry, const QString& server,
                           const QString& file_name, QWidget* parent)
    : CKVDialog(template_id, parent), entry(entry), server(server), file_name(file_name)
{
    setWindowTitle(QStringLiteral("File properties"));
    if (template_id != IDD_FILE_PROP) {
        setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogInfoView));
    }
    // Without a valid time or size these texts stay empty and their labels show nothing.
    if (entry.valid_time()) {
        time_text = ToShownQ(entry.tm_disp());
    }
    if (entry.valid_size(true)) {
        size_text = QStringLiteral("%1 byte(s)").arg(entry.size(true));
    }

    layout_main = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* name_edit = Named(new QLineEdit(file_name), IDC_FILE_NAME);
    name_edit->setReadOnly(true);
    form->addRow(QStringLiteral("Name:"), name_edit);
    // The local-file template has no server row at all; the others always create it, with its ids,
    // and only hide it when server is empty.
    if (template_id != IDD_FILE_PROP_STD) {
        auto* server_label = Named(new QLabel(QStringLiteral("Server:")), IDC_SERVER_LABEL);
        auto* server_text = PlainLabel(IDC_SERVER);
        server_text->setText(server);
        form->addRow(server_label, server_text);
        if (server.isEmpty()) {
            server_label->hide();
            server_text->hide();
        }
    }
    auto* time = PlainLabel(IDC_FILE_TIME);
    time->setText(time_text);
    form->addRow(QStringLiteral("Modified:"), time);
    auto* size = PlainLabel(IDC_SIZE);
    size->setText(size_text);
    form->addRow(QStringLiteral("Size:"), size);
    layout_main->addLayout(form);
}

void CDlgFileProp::FinishLayout()
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout_main->addWidget(buttons);
}

QCheckBox* CDlgFileProp::AddBox(QGridLayout* grid, int id, const char* text, int row, int column)
{
    auto* box = Named(new QCheckBox(QLatin1String(text)), id);
    grid->addWidget(box, row, column);
    return box;
}

// ---------------------------------------------------------------------------
// CDlgFilePropUnix

CDlgFilePropUnix::CDlgFilePropUnix(int template_id, bool special, const KV_FileDataExt& entry,
                                   const QString& server, const QString& file_name, QWidget* parent)
    : CDlgFileProp(template_id, entry, server, file_name, parent), special(special),
      mask(special ? 07777u : kPermRwx)
{
    // readable records whether the entry's access string could be parsed; GetPermissions reports
    // no change without it.
    readable = PermBitsFromAccess(entry.accf(), &bits);
    // Without boxes for them the special bits are kept as listed: an "s" is
    // execute too, and OK must not take either away.
    kept = bits & ~mask;
    bits &= mask;

    auto* owners = new QFormLayout;
    auto* user = PlainLabel(IDC_USER);
    user->setText(ToShownQ(entry.user()));
    owners->addRow(QStringLiteral("User:"), user);
    auto* group = PlainLabel(IDC_GROUP);
    group->setText(ToShownQ(entry.group()));
    owners->addRow(QStringLiteral("Group:"), group);
    owners->addRow(QStringLiteral("Permissions (octal):"), Named(new QLineEdit, IDC_OCTAL));
    layout_main->addLayout(owners);

    auto* triplets = new QHBoxLayout;
    const char* titles[] = {"Owner", "Group", "Others"};
    for (int t = 0; t < 3; ++t) {
        auto* box = new QGroupBox(QLatin1String(titles[t]));
        auto* grid = new QGridLayout(box);
        AddBox(grid, kPermBoxes[3 * t].id, "Read", 0, 0);
        AddBox(grid, kPermBoxes[3 * t + 1].id, "Write", 1, 0);
        AddBox(grid, kPermBoxes[3 * t + 2].id, "Execute", 2, 0);
        triplets->addWidget(box);
    }
    layout_main->addLayout(triplets);
    // Only FTP (special true) gets the Set UID, Set GID and Sticky boxes; for SFTP those ids have
    // no control, and the loops below skip them when Item finds none.
    if (special) {
        auto* grid = new QGridLayout;
        AddBox(grid, IDC_SETUID, "Set UID", 0, 0);
        AddBox(grid, IDC_SETGID, "Set GID", 0, 1);
        AddBox(grid, IDC_STICKY, "Sticky", 0, 2);
        layout_main->addLayout(grid);
    }
    FinishLayout();

    connect(Item<QLineEdit>(IDC_OCTAL), &QLineEdit::textChanged, this,
            &CDlgFilePropUnix::OnOctalChanged);
    // clicked, not toggled: it fires only on user clicks, so SetBoxes checking boxes from the
    // octal edit does not write the edit back.
    for (const BoxDef& b : kPermBoxes) {
        if (auto* box = Item<QCheckBox>(b.id)) {
            connect(box, &QCheckBox::clicked, this, &CDlgFilePropUnix::OnBoxClicked);
        }
    }
}

uint32_t CDlgFilePropUnix::BoxBits() const
{
    uint32_t value = 0;
    for (const BoxDef& b : kPermBoxes) {
        const auto* box = Item<QCheckBox>(b.id);
        if (box != nullptr && box->isChecked()) {
            value |= b.bit;
        }
    }
    // Masking keeps the result inside the bits this variant edits, the same set bits was cut to in
    // the constructor.
    return value & mask;
}

void CDlgFilePropUnix::SetBoxes(uint32_t value)
{
    for (const BoxDef& b : kPermBoxes) {
        if (auto* box = Item<QCheckBox>(b.id)) {
            box->setChecked((value & b.bit) != 0);
        }
    }
}

void CDlgFilePropUnix::exchange(bool save)
{
    CDlgFileProp::exchange(save);
    if (save) {
        bits = BoxBits();
    } else {
        // On opening, the boxes get the parsed bits and OnBoxClicked then writes the matching
        // octal text, so both views agree from the start.
        SetBoxes(bits);
        OnBoxClicked();
    }
}

void CDlgFilePropUnix::OnOctalChanged()
{
    // Zero while OnBoxClicked writes the edit: setText emits textChanged, and without this guard
    // the dialog's own update would be parsed back into the boxes.
    if (octal_updates == 0) {
        return;
    }
    // The typed text is parsed within mask and the boxes follow it; the edit itself is left as
    // typed.
    SetBoxes(ParsePermOctal(Item<QLineEdit>(IDC_OCTAL)->text(), mask));
}

void CDlgFilePropUnix::OnBoxClicked()
{
    octal_updates = 0;
    Item<QLineEdit>(IDC_OCTAL)->setText(FormatPermOctal(BoxBits()));
    octal_updates = 1;
}

bool CDlgFilePropUnix::GetPermissions(QString& octal, KV_String& accf) const
{
    // Rebuilt from the boxes rather than taken as typed: the boxes hold what
    // the text could be read as, so "9x" never reaches the server.
    const uint32_t all = bits | kept;
    // Example for SFTP: with Set UID listed on the entry, kept holds that bit while bits holds the
    // boxes, so the octal text and the access string still carry it.
    octal = FormatPermOctal(all);
    accf = AccessFromPermBits(entry.accf(), all);
    // A change is reported only when the access string was readable at open and the rebuilt string
    // differs from the entry's.
    return readable && accf != entry.accf();
}

// ---------------------------------------------------------------------------
// CDlgFilePropFtp, CDlgFilePropSftp

CDlgFilePropFtp::CDlgFilePropFtp(const KV_FileDataExt& entry, const QString& server,
                                 const QString& file_name, QWidget* parent)
    : CDlgFilePropUnix(IDD_FILE_PROP_FTP, true, entry, server, file_name, parent)
{
}

CDlgFilePropSftp::CDlgFilePropSftp(const KV_FileDataExt& entry, const QString& server,
                                   const QString& file_name, QWidget* parent)
    : CDlgFilePropUnix(IDD_FILE_PROP_SFTP, false, entry, server, file_name, parent)
{
}

// ---------------------------------------------------------------------------
// CDlgFilePropStd

CDlgFilePropStd::CDlgFilePropStd(const KV_FileDataExt& entry, const QString& file_name,
                                 QWidget* parent)
    : CDlgFileProp(IDD_FILE_PROP_STD, entry, QString(), file_name, parent)
{
    // attrs starts from the entry's letters, so bits without a box survive into GetAttributes
    // unchanged.
    attrs = AttrFromLetters(entry.accf());
    auto* box = new QGroupBox(QStringLiteral("Attributes"));
    auto* grid = new QGridLayout(box);
    // A POSIX file has no hidden, system or archive attribute (a name that
    // starts with a dot is hidden, and stays so): only read-only, which is
    // the owner's write permission, is offered.
    AddBox(grid, IDC_READONLY, "Read only", 0, 0)
        ->setToolTip(QStringLiteral("Ticked when the owner may not write the file. Ticking it "
                                    "takes every write permission away; clearing it gives the "
                                    "owner write permission."));
    layout_main->addWidget(box);
    FinishLayout();
}

void CDlgFilePropStd::exchange(bool save)
{
    CDlgFileProp::exchange(save);
    for (const BoxDef& b : kAttrBoxes) {
        auto* box = Item<QCheckBox>(b.id);
        if (box == nullptr) {
            continue; // not offered: kept as listed
        }
        if (save) {
            // Save sets or clears only this box's bit; for example, with hidden set and read-only
            // just ticked, attrs ends up with both bits.
            attrs = box->isChecked() ? (attrs | b.bit) : (attrs & ~b.bit);
        } else {
            box->setChecked((attrs & b.bit) != 0);
        }
    }
}

bool CDlgFilePropStd::GetAttributes(KV_String& letters, KV_String& copy) const
{
    letters = LettersFromAttr(attrs);
    // Both outputs receive the same letters; comparing them with the entry's own text makes an
    // untouched box report false.
    copy = letters;
    return letters != entry.accf();
}
