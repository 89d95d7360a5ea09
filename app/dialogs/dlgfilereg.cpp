/*
 * Offers the data sources that fit a file's type and server name in a combo box, together with an
 * editable path. The lookup runs in OnInitDialog against the application's pool. Each combo item's
 * index equals its position in the lookup list, which OnOK and OnProperties use to get the node
 * info back. Before accepting or editing, Live checks that the chosen source is still in the
 * pool's tree, and shows an error box when it is not.
 */
#include "dialogs/dlgfilereg.h"

#include "core/dslive.h"
#include "core/strconv.h"
#include "dialogs/checkcombo.h"
#include "res/ids.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Lookup flags: clone what is found, leave out instances, add a new data
// source for the name; 0x20 makes that one secure.
constexpr uint8_t kLookup = 0x0B;
constexpr uint8_t kLookupSecure = 0x2B;
constexpr uint8_t kNoSearch = 0x04;

} // namespace

CDlgFileReg::CDlgFileReg(KV_DS_NODE_TYPE type, const KV_String& name, const KV_String& path,
                         bool secure, QWidget* parent, const KV_LoginData& login)
    : CKVDialog(IDD_FILE_REG, parent), type(type), name(name), login(login), path(path),
      secure(secure ? 1 : 0)
{
    setWindowTitle(QStringLiteral("Kivrel: Data source registration"));
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* file = new QLineEdit;
    file->setObjectName(QString::number(IDC_FILE));
    form->addRow(QStringLiteral("File:"), file);
    auto* ds_row = new QHBoxLayout;
    combo = new CComboDs;
    combo->setObjectName(QString::number(IDC_DS));
    // The items come after construction: the box asks for the longest.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ds_row->addWidget(combo, 1);
    auto* props = new QPushButton(QStringLiteral("Properties"));
    props->setObjectName(QString::number(IDC_DS_PROPS));
    ds_row->addWidget(props);
    form->addRow(QStringLiteral("Data source:"), ds_row);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(props, &QPushButton::clicked, this, &CDlgFileReg::OnProperties);
}

CDlgFileReg::~CDlgFileReg() = default;

QString CDlgFileReg::ItemText(const KV_DsTreeNodeInfo& info)
{
    // Example: a node named Docs whose identifier names a live manager becomes "Docs", a space and
    // that identifier; a new node also gains " [ New ]" at the end.
    QString text = ToQ(info.orig()->name());
    const KV_FileManId id = info.orig()->id();
    if (id.valid_man()) {
        text += QLatin1Char(' ') + ToQ(static_cast<KV_String>(id));
    }
    if (info.new_node()) {
        text += QStringLiteral(" [ New ]");
    }
    return text;
}

void CDlgFileReg::OnInitDialog()
{
    KV_FileManPool* pool = CKivrelApp::Instance() ? CKivrelApp::Instance()->GetPool() : nullptr;
    // With no application or no pool, lookup stays null and the combo empty; OnOK then accepts
    // with no selection.
    if (pool != nullptr) {
        lookup = std::make_unique<KV_DsTreeInfo>(*pool);
        // A data source of the tree logs in as its own user: with a login of
        // the address's own, only the new data source that carries it fits.
        const bool own_login = !login.empty();
        pool->tree().get_info(*lookup, type, name,
                              (secure ? kLookupSecure : kLookup) | (own_login ? kNoSearch : 0),
                              own_login ? &login : nullptr);
        for (uint32_t i = 0; i < lookup->list().size(); ++i) {
            const KV_DsTreeNodeInfo* info = lookup->list().at(i);
            // The combo keeps each node's orig pointer beside its text.
            combo->AddItem(ItemText(*info), info->orig());
        }
    }
    // The first entry is preselected when any exist; with none, currentIndex stays -1.
    if (combo->count() > 0) {
        combo->setCurrentIndex(0);
    }
    file_text = ToQ(path);
    CKVDialog::OnInitDialog();
}

void CDlgFileReg::exchange(bool save)
{
    CKVDialog::exchange(save);
    auto* file = Item<QLineEdit>(IDC_FILE);
    if (save) {
        file_text = file->text();
    } else {
        file->setText(file_text);
    }
}

KV_DsTreeNode* CDlgFileReg::Live(const KV_DsTreeNodeInfo* info)
{
    const KV_FileManPool* pool =
        CKivrelApp::Instance() ? CKivrelApp::Instance()->GetPool() : nullptr;
    // A null info or a missing pool gives null without the error box, which appears only for a
    // chosen source that has vanished.
    KV_DsTreeNode* node = pool != nullptr ? LiveDsNode(pool->tree(), info) : nullptr;
    if (node == nullptr && info != nullptr) {
        ShowErrorBox(QStringLiteral("The chosen data source no longer exists."), this);
    }
    return node;
}

void CDlgFileReg::OnOK()
{
    const int index = combo->currentIndex();
    // Bounds are checked because the combo can be empty (index -1) or lookup absent; either leaves
    // sel_info null, and OK still accepts.
    sel_info =
        lookup != nullptr && index >= 0 && static_cast<uint32_t>(index) < lookup->list().size()
            ? lookup->list().at(static_cast<uint32_t>(index))
            : nullptr;
    // A vanished source clears sel_info and returns without accepting, so the dialog stays open
    // for another choice.
    if (sel_info != nullptr && Live(sel_info) == nullptr) {
        sel_info = nullptr;
        return;
    }
    CKVDialog::OnOK();
}

void CDlgFileReg::OnProperties()
{
    const int index = combo->currentIndex();
    if (lookup == nullptr || index < 0 || static_cast<uint32_t>(index) >= lookup->list().size()) {
        return;
    }
    const KV_DsTreeNodeInfo* info = lookup->list().at(static_cast<uint32_t>(index));
    if (KV_DsTreeNode* node = Live(info)) {
        // Both the live node and the info's clone are handed over, so edits reach the tree and the
        // copy the caller reads after OK.
        CKivrelApp::Instance()->EditProperties(node, info->clone(), this);
    }
}
