/*
 * Shows a dialog that confirms one file copy: for each side, a path edit, a box of data sources, a
 * properties button, and on the destination side a browse button, plus a button for the extended
 * copy parameters. OnInitDialog fills both boxes from lookups in the file-manager pool's tree and
 * connects the change signals last. The selections are pointers into those lookup infos. Every use
 * maps them back to the live tree through Live and OptsOf, so a data source that has gone yields
 * null. The destination text and dst_names_file are kept in step as the user types, switches
 * destination data source or edits the source path. OnOK stores the trimmed texts and refuses to
 * close while a chosen data source is gone.
 */
#include "dialogs/dlgfiletrans.h"

#include "core/dslive.h"
#include "core/strconv.h"
#include "res/ids.h"

#include "core/filetrans.h"
#include "datasources/kv_filemanopts.h"
#include "dialogs/checkcombo.h"
#include "dialogs/dlgtranspar.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Lookup flags of the source (0x20 adds its secure variant) and of the
// destination.
constexpr uint8_t kSrcLookup = 0x19;
constexpr uint8_t kSrcLookupSecure = 0x39;
constexpr uint8_t kDstLookup = 0x01;
constexpr uint8_t kNoSearch = 0x04;

} // namespace

CDlgFileTrans::CDlgFileTrans(KV_DS_NODE_TYPE src_type, const KV_String& src_name,
                             const KV_String& src_path, KV_DS_NODE_TYPE dst_type,
                             const KV_String& dst_name, const KV_String& dst_path, bool src_lookup,
                             bool dst_fixed, QWidget* parent, const KV_LoginData& src_login)
    : CKVDialog(IDD_FILE_TRANS, parent), dst_fixed(dst_fixed ? 1 : 0), src_name(src_name),
      src_login(src_login), dst_name(dst_name), src_path(src_path.trim()),
      dst_path(dst_path.trim()), src_type(src_type), dst_type(dst_type),
      src_lookup(src_lookup ? 1 : 0)
{
    setWindowTitle(QStringLiteral("Kivrel: File transfer"));
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
    auto* layout = new QVBoxLayout(this);

    auto* src_group = new QGroupBox(QStringLiteral("Source file"));
    auto* src_grid = new QGridLayout(src_group);
    src_edit = new QLineEdit;
    // The numeric object name carries the control's resource id.
    src_edit->setObjectName(QString::number(IDC_FILE));
    src_grid->addWidget(src_edit, 0, 0, 1, 2);
    src_box = new CComboDs;
    src_box->setObjectName(QString::number(IDC_DS));
    src_grid->addWidget(src_box, 1, 0);
    src_props = new QPushButton(QStringLiteral("Properties"));
    src_props->setObjectName(QString::number(IDC_DS_PROPS));
    src_grid->addWidget(src_props, 1, 1);
    layout->addWidget(src_group);

    auto* dst_group = new QGroupBox(QStringLiteral("Destination file"));
    auto* dst_grid = new QGridLayout(dst_group);
    auto* dst_row = new QHBoxLayout;
    dst_edit = new QLineEdit;
    dst_edit->setObjectName(QString::number(IDC_DST_FILE));
    dst_row->addWidget(dst_edit, 1);
    // A hidden button gives its room back to the edit.
    browse = new QPushButton(QStringLiteral("..."));
    browse->setObjectName(QString::number(IDC_BROWSE));
    browse->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    dst_row->addWidget(browse);
    dst_grid->addLayout(dst_row, 0, 0, 1, 2);
    dst_box = new CComboDs;
    dst_box->setObjectName(QString::number(IDC_DST_DS));
    dst_grid->addWidget(dst_box, 1, 0);
    dst_props = new QPushButton(QStringLiteral("Properties"));
    dst_props->setObjectName(QString::number(IDC_DST_PROPS));
    dst_grid->addWidget(dst_props, 1, 1);
    layout->addWidget(dst_group);

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    extended =
        buttons->addButton(QStringLiteral("&Extended transfer"), QDialogButtonBox::ActionRole);
    extended->setObjectName(QString::number(IDC_EXTENDED));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // One handler serves both sides; the lambda's flag picks which side's selection is edited.
    connect(src_props, &QPushButton::clicked, this, [this] { OnProperties(true); });
    connect(dst_props, &QPushButton::clicked, this, [this] { OnProperties(false); });
    connect(browse, &QPushButton::clicked, this, &CDlgFileTrans::OnBrowse);
    connect(extended, &QPushButton::clicked, this, &CDlgFileTrans::OnExtended);
}

CDlgFileTrans::~CDlgFileTrans() = default;

QString CDlgFileTrans::ItemText(const KV_DsTreeNodeInfo& info)
{
    // Builds the text from name, then manager id, then marker. A new node that also has a valid
    // manager id gets both suffixes, the id first.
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

const KV_DsTreeNodeInfo* CDlgFileTrans::Selected(const CComboDs* box,
                                                 const KV_DsTreeInfo* lookup) const
{
    // The box index maps one to one onto the lookup list, because OnInitDialog adds the items in
    // list order. An empty box (index -1), an index past the list or a missing lookup gives null.
    const int index = box->currentIndex();
    return lookup != nullptr && index >= 0 && static_cast<uint32_t>(index) < lookup->list().size()
               ? lookup->list().at(static_cast<uint32_t>(index))
               : nullptr;
}

KV_DsTreeNode* CDlgFileTrans::Live(const KV_DsTreeNodeInfo* info)
{
    // Without an application instance or a pool, every selection counts as gone.
    const KV_FileManPool* pool =
        CKivrelApp::Instance() ? CKivrelApp::Instance()->GetPool() : nullptr;
    return pool != nullptr ? LiveDsNode(pool->tree(), info) : nullptr;
}

KV_FileManOpts* CDlgFileTrans::OptsOf(const KV_DsTreeNodeInfo* info)
{
    KV_DsTreeNode* node = Live(info);
    return node != nullptr ? node->opts() : nullptr;
}

bool CDlgFileTrans::ChosenStillThere()
{
    // The source is checked before the destination, and only the first missing one is reported. A
    // null selection, meaning nothing was chosen, passes.
    for (const KV_DsTreeNodeInfo* info : {src_sel, dst_sel}) {
        if (info != nullptr && Live(info) == nullptr) {
            ShowErrorBox(QStringLiteral("The chosen data source no longer exists."), this);
            return false;
        }
    }
    return true;
}

void CDlgFileTrans::OnInitDialog()
{
    // A fixed destination also locks the extended parameters, since the copy parameters belong to
    // the destination side.
    if (dst_fixed != 0) {
        dst_box->setEnabled(false);
        dst_props->setEnabled(false);
        extended->setEnabled(false);
    }
    KV_FileManPool* pool = CKivrelApp::Instance() ? CKivrelApp::Instance()->GetPool() : nullptr;
    // Without a pool both lookups stay null and both boxes stay empty, so every later selection is
    // null.
    if (pool != nullptr) {
        src_lookup_info = std::make_unique<KV_DsTreeInfo>(*pool);
        // A data source of the tree logs in as its own user: with a login of
        // the address's own, only the new data source that carries it fits.
        const bool own_login = !src_login.empty();
        // The secure flag set is chosen when the caller asked for the source's secure variant.
        // kNoSearch is added, and the login passed, only when the source carries its own login.
        pool->tree().get_info(*src_lookup_info, src_type, src_name,
                              (src_lookup != 0 ? kSrcLookupSecure : kSrcLookup) |
                                  (own_login ? kNoSearch : 0),
                              own_login ? &src_login : nullptr);
        dst_lookup_info = std::make_unique<KV_DsTreeInfo>(*pool);
        pool->tree().get_info(*dst_lookup_info, dst_type, dst_name, kDstLookup, nullptr);
        // Items are added in list order, which Selected relies on to map a box index back to its
        // node info.
        for (uint32_t i = 0; i < src_lookup_info->list().size(); ++i) {
            const KV_DsTreeNodeInfo* info = src_lookup_info->list().at(i);
            src_box->AddItem(ItemText(*info), info->orig());
        }
        for (uint32_t i = 0; i < dst_lookup_info->list().size(); ++i) {
            const KV_DsTreeNodeInfo* info = dst_lookup_info->list().at(i);
            dst_box->AddItem(ItemText(*info), info->orig());
        }
    }
    if (src_box->count() > 0) {
        src_box->setCurrentIndex(0);
    }
    if (dst_box->count() > 0) {
        dst_box->setCurrentIndex(0);
    }
    src_edit->setText(ToQ(src_path));
    // src_sel must be set before OptsOf can find the source's options for the split below.
    src_sel = Selected(src_box, src_lookup_info.get());
    KV_String dest = dst_path;
    KV_String name;
    if (const KV_FileManOpts* opts = OptsOf(src_sel)) {
        // When the source path splits under the source manager's path, the destination starts as
        // the file name alone, replacing the caller's dst_path. Otherwise dst_path is kept.
        if (FileTransSplitFile(opts->man_path(), src_path, &name, nullptr)) {
            dest = name;
        }
    }
    setting_dest = true;
    dst_edit->setText(ToQ(dest));
    setting_dest = false;
    // Both handlers run by hand here, because the index signals are only connected below. dst_sel
    // is still null at this point, so OnDstSelected treats the first destination as a change and
    // rebuilds the destination text for it.
    OnSrcSelected();
    OnDstSelected();
    if (const KV_FileManOpts* opts = OptsOf(dst_sel)) {
        KV_PathDef split;
        // The names-a-file flag is set from the text only when it splits under the destination
        // manager's path. Otherwise it keeps the value left by OnDstSelected.
        if (opts->man_path().split_path(ToKv(dst_edit->text()).trim(), split, true)) {
            dst_names_file =
                FileTransSplitFile(opts->man_path(), ToKv(dst_edit->text()), nullptr, nullptr) ? 1
                                                                                               : 0;
        }
    }
    // The signals are connected only after the initial texts and selections are in place, so the
    // fills above do not reach OnSrcEdited or OnDstEdited.
    connect(src_box, &QComboBox::currentIndexChanged, this, &CDlgFileTrans::OnSrcSelected);
    connect(dst_box, &QComboBox::currentIndexChanged, this, &CDlgFileTrans::OnDstSelected);
    connect(src_edit, &QLineEdit::textChanged, this, &CDlgFileTrans::OnSrcEdited);
    connect(dst_edit, &QLineEdit::textChanged, this, &CDlgFileTrans::OnDstEdited);
    CKVDialog::OnInitDialog();
}

void CDlgFileTrans::OnSrcSelected()
{
    src_sel = Selected(src_box, src_lookup_info.get());
    // A running instance has no sheet of its own (its data source has); a
    // data source, also a new one, has.
    const KV_DsTreeNode* node = Live(src_sel);
    // The button needs a live node, so a data source that has left the tree greys it too.
    src_props->setEnabled(node != nullptr && !node->id().valid_man());
}

void CDlgFileTrans::OnDstSelected()
{
    const KV_DsTreeNodeInfo* previous = dst_sel;
    const KV_DsTreeNodeInfo* now = Selected(dst_box, dst_lookup_info.get());
    // Reselecting the same entry, or an empty box, leaves the text alone.
    if (now != nullptr && now != previous) {
        KV_FileManOpts* old_opts = OptsOf(previous);
        const KV_FileManOpts* new_opts = OptsOf(now);
        if (new_opts != nullptr) {
            // The text is rebuilt from the old manager's path, if any, into the new one, starting
            // in the new data source's remembered folder (path_down).
            const FileTransRebuilt rebuilt = FileTransRebuildDest(
                ToKv(dst_edit->text()), old_opts != nullptr ? &old_opts->man_path() : nullptr,
                new_opts->man_path(), new_opts->path_down());
            if (rebuilt.old_folder_set && old_opts != nullptr) {
                // The folder the text pointed into on the old data source is remembered there, so
                // switching back can restore it.
                old_opts->set_path_down(rebuilt.old_folder);
            }
            // Rebuilding keeps the names-a-file state as it was.
            const uint8_t names_file = dst_names_file;
            SetDestText(rebuilt.text);
            dst_names_file = names_file;
        }
    }
    dst_sel = now;
    const KV_DsTreeNode* node = Live(dst_sel);
    // Besides a live node without a manager id, the destination sheet also needs the side to be
    // unlocked.
    dst_props->setEnabled(dst_fixed == 0 && node != nullptr && !node->id().valid_man());
    // Browsing the local file system is offered only for KV_DS_NODE_STD data sources. A hidden
    // button gives its room to the edit.
    browse->setVisible(node != nullptr && node->type() == KV_DS_NODE_STD);
}

void CDlgFileTrans::SetDestText(const KV_String& text)
{
    // textChanged is emitted synchronously from setText, so the flag is still set when OnDstEdited
    // runs and tells it the change came from the dialog.
    setting_dest = true;
    dst_edit->setText(ToQ(text));
    setting_dest = false;
    // Written by the dialog or by the user, the text names a file from now on.
    dst_names_file = 1;
}

void CDlgFileTrans::OnSrcEdited()
{
    // Nothing happens until both sides have a live data source with options.
    const KV_FileManOpts* src_opts = OptsOf(src_sel);
    const KV_FileManOpts* dst_opts = OptsOf(dst_sel);
    if (src_opts == nullptr || dst_opts == nullptr) {
        return;
    }
    KV_String dest;
    // FileTransTakeSourceName decides from the current destination text, and from whether that
    // text names a file, if the destination should take the source's name. Only a true result
    // rewrites it.
    if (FileTransTakeSourceName(dst_names_file != 0, src_opts->man_path(), ToKv(src_edit->text()),
                                dst_opts->man_path(), ToKv(dst_edit->text()), dest)) {
        SetDestText(dest);
    }
}

void CDlgFileTrans::OnDstEdited()
{
    // Only text typed by the user reaches this line. Writes by the dialog go through SetDestText,
    // which sets the flag itself.
    if (!setting_dest) {
        dst_names_file = 1;
    }
}

void CDlgFileTrans::OnBrowse()
{
    // The save dialog starts at the current destination text. An empty result means it was
    // cancelled, and the text stays.
    const QString chosen =
        QFileDialog::getSaveFileName(this, QString(), dst_edit->text().trimmed());
    if (!chosen.isEmpty()) {
        SetDestText(ToKv(chosen));
    }
}

void CDlgFileTrans::OnExtended()
{
    const KV_DsTreeNode* src = Live(src_sel);
    const KV_DsTreeNode* dst = Live(dst_sel);
    // The live node's type is preferred. The types given to the constructor stand in once a
    // selection is gone or was never made.
    const uint16_t st = static_cast<uint16_t>(src != nullptr ? src->type() : src_type);
    const uint16_t dt = static_cast<uint16_t>(dst != nullptr ? dst->type() : dst_type);
    // The dialog edits a copy of params. They are written back only on OK, and only when the
    // result really is copy parameters.
    CDlgTransParCp dlg(st, dt, params, KV_REQ_STAT_QUEUED, this);
    if (dlg.exec() == QDialog::Accepted) {
        if (const auto* cp = dynamic_cast<const KV_FileReqTransParamsCp*>(dlg.GetParams())) {
            params = *cp;
        }
    }
}

void CDlgFileTrans::OnProperties(bool source)
{
    const KV_DsTreeNodeInfo* info = source ? src_sel : dst_sel;
    // The sheet works on a clone of the selected info. A selection that has left the tree gets the
    // error box instead, and no selection does nothing.
    if (KV_DsTreeNode* node = Live(info)) {
        CKivrelApp::Instance()->EditProperties(node, info->clone(), this);
    } else if (info != nullptr) {
        ChosenStillThere();
    }
}

void CDlgFileTrans::OnOK()
{
    src_path = ToKv(src_edit->text()).trim();
    dst_path = ToKv(dst_edit->text()).trim();
    // The selections are read again in case the boxes changed without a handler having updated
    // them.
    src_sel = Selected(src_box, src_lookup_info.get());
    dst_sel = Selected(dst_box, dst_lookup_info.get());
    // Returning without the base OnOK keeps the dialog open, so the user can pick another data
    // source.
    if (!ChosenStillThere()) {
        return;
    }
    if (KV_FileManOpts* opts = OptsOf(dst_sel)) {
        KV_String folder;
        // The destination's folder is stored as the data source's path_down, which OnDstSelected
        // uses as the starting folder when that data source is chosen again.
        if (FileTransSplitFile(opts->man_path(), dst_path, nullptr, &folder)) {
            opts->set_path_down(folder);
        }
    }
    CKVDialog::OnOK();
}
