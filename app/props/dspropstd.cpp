/*
 * Builds the Main page of a local data source and the Layout page that the FTP, HTTP, SFTP and
 * local sheets all add. The Main page binds a field table to the node. The Layout page keeps six
 * pane flags and a combo index as members; LoadData fills them from the display word and
 * data-source id in the target options, and SaveData writes them back. Layout's enable rules also
 * repair the checks, ticking a side's tree when that side has no pane, so OnChanged re-reads the
 * controls and re-applies the rules after each click.
 */
#include "props/dspropstd.h"

#include "core/propvalues.h"
#include "core/strconv.h"
#include "datasources/kv_dstreeinfo.h"
#include "datasources/kv_dstreenodeds.h"
#include "datasources/kv_filemanopts.h"
#include "dialogs/checkcombo.h"
#include "props/propfields.h"
#include "res/ids.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"

#include <QHBoxLayout>

using kvprop::Check;
using kvprop::Static;

namespace {

// The pane boxes in the order of the layout word's bits: this side's tree,
// list, details, then the second side's.
const int kPaneIds[6] = {IDC_FIRST_TREE,  IDC_FIRST_LIST,  IDC_FIRST_DETAILS,
                         IDC_SECOND_TREE, IDC_SECOND_LIST, IDC_SECOND_DETAILS};

} // namespace

// ---------------------------------------------------------------------------
// CDsPropStdMain

CDsPropStdMain::CDsPropStdMain(KV_DsTreeNodeStd* node, bool editable)
    : CDsPropPage(IDD_STD_MAIN, QStringLiteral("Main"), false), node(node), editable(editable),
      name_rdonly(IsNodeRdonly(node))
{
    using N = KV_DsTreeNodeStd;
    // The thread count accepts 1 to 20 and goes to the general options, while the recycler flag
    // goes to the local options from opts_std().
    SetFields(MakePropFields<N>(
        [this] { return this->node; },
        {kvprop::NameField<N>(),
         kvprop::NumberField<N>(
             IDC_WORKER_COUNT, "Number of threads used:", 1, 20,
             [](const N& n) { return n.params_std().opts().ntavos(); },
             [](N& n, uint32_t count) { n.params_std().opts().set_ntavos(count); }),
         kvprop::DefDirField<N>([](auto& n) -> auto& { return n.params_std(); }),
         kvprop::FlagField<N>(
             IDC_RECYCLE, "Use recycler when deleting files",
             [](const N& n) { return n.params_std().opts_std().recycle(); },
             [](N& n, bool on) { n.params_std().opts_std().set_recycle(on); }),
         kvprop::CommentField<N>()}));
    Fields().AddRows(kvprop::Form(PageLayout()),
                     {IDC_NAME, IDC_WORKER_COUNT, IDC_DEF_DIR, IDC_RECYCLE, IDC_COMMENT});
}

// Only the name can be disabled. It needs an editable sheet and a node that was not read-only when
// the page was built, since name_rdonly is taken once in the constructor.
bool CDsPropStdMain::IsCtrlEnabled(int id) const
{
    return id != IDC_NAME || (editable && !name_rdonly);
}

void CDsPropStdMain::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#main"));
    CDsPropPage::OnInitDialog();
}

// ---------------------------------------------------------------------------
// CDsPropLayout

CDsPropLayout::CDsPropLayout(KV_FileManOpts* own, KV_FileManOpts* parent)
    : CDsPropPage(IDD_STD_LAYOUT, QStringLiteral("Layout"), true), own(own), parent(parent)
{
    auto* first = new QGroupBox(QStringLiteral("Panes"));
    auto* first_l = new QHBoxLayout(first);
    first_l->addWidget(Check(IDC_FIRST_TREE, QStringLiteral("&Tree")));
    first_l->addWidget(Check(IDC_FIRST_LIST, QStringLiteral("&List")));
    first_l->addWidget(Check(IDC_FIRST_DETAILS, QStringLiteral("&Details")));
    PageLayout()->addWidget(first);
    auto* with = new QGroupBox(QStringLiteral("Open in one window with:"));
    auto* with_l = new QVBoxLayout(with);
    with_l->addWidget(Named(new CComboDs, IDC_OTHER_DS));
    auto* second = new QGroupBox(QStringLiteral("Panes"));
    auto* second_l = new QHBoxLayout(second);
    second_l->addWidget(Check(IDC_SECOND_TREE, QStringLiteral("&Tree")));
    second_l->addWidget(Check(IDC_SECOND_LIST, QStringLiteral("&List")));
    second_l->addWidget(Check(IDC_SECOND_DETAILS, QStringLiteral("&Details")));
    with_l->addWidget(second);
    PageLayout()->addWidget(with);
    PageLayout()->addWidget(
        Static(QStringLiteral("The layout settings are used when opening new browse windows only "
                              "(existing windows are not affected by changes in this section).")));
    // Every pane click and every change of the other data source re-reads and re-checks the page
    // through OnChanged.
    for (int id : kPaneIds) {
        connect(Item<QCheckBox>(id), &QCheckBox::clicked, this, &CDsPropLayout::OnChanged);
    }
    connect(Item<QComboBox>(IDC_OTHER_DS), &QComboBox::currentIndexChanged, this,
            &CDsPropLayout::OnChanged);
}

CDsPropLayout::~CDsPropLayout() = default;

KV_FileManOpts* CDsPropLayout::Target() const
{
    return IsInherited() && parent != nullptr ? parent : own;
}

// A missing box reads as unchecked.
bool CDsPropLayout::Checked(int id) const
{
    const auto* box = Item<QCheckBox>(id);
    return box != nullptr && box->isChecked();
}

// True only for a current index inside item_ids whose id is valid. The "<disabled>" entry's
// invalid id gives false, which disables the second side's panes.
bool CDsPropLayout::OtherChosen() const
{
    const auto* box = Item<QComboBox>(IDC_OTHER_DS);
    const int i = box != nullptr ? box->currentIndex() : -1;
    return i >= 0 && i < static_cast<int>(item_ids.size()) && item_ids[i].valid();
}

bool CDsPropLayout::IsCtrlEnabled(int id) const
{
    // A base refusal wins, and then none of the repairs below run.
    if (!CDsPropPage::IsCtrlEnabled(id)) {
        return false;
    }
    // A side with no pane at all gets its tree: a browse window never opens
    // empty.
    if (!Checked(IDC_FIRST_TREE) && !Checked(IDC_FIRST_LIST) && !Checked(IDC_FIRST_DETAILS)) {
        Item<QCheckBox>(IDC_FIRST_TREE)->setChecked(true);
    }
    if (!Checked(IDC_SECOND_TREE) && !Checked(IDC_SECOND_LIST) && !Checked(IDC_SECOND_DETAILS)) {
        Item<QCheckBox>(IDC_SECOND_TREE)->setChecked(true);
    }
    // A pane is enabled only while another pane on its side is checked, so the last checked one
    // cannot be cleared. Example: with only List checked on the first side, List is disabled while
    // Tree and Details stay enabled. The second side also needs a chosen data source.
    switch (id) {
    case IDC_FIRST_DETAILS:
        return Checked(IDC_FIRST_TREE) || Checked(IDC_FIRST_LIST);
    case IDC_FIRST_LIST:
        return Checked(IDC_FIRST_TREE) || Checked(IDC_FIRST_DETAILS);
    case IDC_FIRST_TREE:
        return Checked(IDC_FIRST_LIST) || Checked(IDC_FIRST_DETAILS);
    case IDC_SECOND_DETAILS:
        return OtherChosen() && (Checked(IDC_SECOND_TREE) || Checked(IDC_SECOND_LIST));
    case IDC_SECOND_LIST:
        return OtherChosen() && (Checked(IDC_SECOND_TREE) || Checked(IDC_SECOND_DETAILS));
    case IDC_SECOND_TREE:
        return OtherChosen() && (Checked(IDC_SECOND_LIST) || Checked(IDC_SECOND_DETAILS));
    default:
        return true;
    }
}

void CDsPropLayout::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#layout"));
    CDsPropPage::OnInitDialog();
}

void CDsPropLayout::DoDataExchange(CDataExchange& dx)
{
    CDsPropPage::DoDataExchange(dx);
    // panes[i] pairs with kPaneIds[i], so entries 0 to 2 are this side and 3 to 5 the second.
    for (int i = 0; i < 6; ++i) {
        dx.Check(kPaneIds[i], panes[i]);
    }
    dx.ComboIndex(IDC_OTHER_DS, other);
}

void CDsPropLayout::LoadData()
{
    const KV_FileManOpts* t = Target();
    // Read from the target's options, which may be the group's while inheriting.
    const kvprop::Panes p = kvprop::PanesFromWord(t->disp_info());
    for (int i = 0; i < 3; ++i) {
        panes[i] = p.own[i] ? 1 : 0;
        panes[3 + i] = p.other[i] ? 1 : 0;
    }
    auto* box = Item<CComboDs>(IDC_OTHER_DS);
    {
        // Filling the box is no choice of the user's.
        const QSignalBlocker quiet(box);
        box->clear();
        item_ids.clear();
        CKivrelApp* app = CKivrelApp::Instance();
        KV_FileManPool* pool = app != nullptr ? app->GetPool() : nullptr;
        if (pool != nullptr) {
            // The info object is created on the first load and reused afterwards.
            if (!info) {
                info = std::make_unique<KV_DsTreeInfo>(*pool);
            }
            pool->tree().get_info(*info, KV_DS_NODE_NONE, KV_String(), 0x02, nullptr);
            for (uint32_t i = 0; i < info->list().size(); ++i) {
                KV_DsTreeNode* node = info->list().at(i)->orig();
                if (node != nullptr) {
                    box->AddItem(ToQ(node->name()), node);
                    item_ids.push_back(node->id());
                }
            }
        }
        box->AddItem(QStringLiteral("<disabled>"), nullptr);
        item_ids.insert(item_ids.begin(), KV_DsId());
    }
    // -1 remains when no entry matches the stored id.
    other = -1;
    const KV_DsId& with = t->open_with();
    for (size_t i = 0; i < item_ids.size(); ++i) {
        // A valid stored id selects the entry with the equal valid id, and an invalid one selects
        // the first entry with an invalid id. Example: item_ids {invalid, A, B} with open_with B
        // gives other = 2.
        if (with.valid() ? item_ids[i].valid() && item_ids[i] == with : !item_ids[i].valid()) {
            other = static_cast<int>(i);
            break;
        }
    }
    CDsPropPage::LoadData();
    // The enable rules may have checked a tree for an empty side.
    UpdateData(true);
    UpdateCtrls();
}

bool CDsPropLayout::SaveData()
{
    if (!CDsPropPage::SaveData()) {
        return false;
    }
    KV_FileManOpts* t = Target();
    kvprop::Panes p;
    for (int i = 0; i < 3; ++i) {
        p.own[i] = panes[i] != 0;
        p.other[i] = panes[3 + i] != 0;
    }
    t->set_disp_info(kvprop::PanesToWord(p));
    // An index outside item_ids, such as -1, stores an invalid id.
    t->set_open_with(other >= 0 && other < static_cast<int>(item_ids.size()) ? item_ids[other]
                                                                             : KV_DsId());
    return true;
}

void CDsPropLayout::OnChanged()
{
    // Reads the click first so the enable rules see it, then lets them re-enable and repair.
    UpdateData(true);
    UpdateCtrls();
}
