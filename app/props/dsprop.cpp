/*
 * Implements a tabbed properties dialog for a data-source tree node, its pages, and a
 * CDataExchange that moves values between a page's controls and variables in either direction.
 * Pages join through AddPage and are built lazily: a page's OnInitDialog runs the first time
 * SetActivePage shows it, and IsCreated gates every later load, check or save. Leaving a tab,
 * pressing OK and clicking the inherit box each run UpdateData(true), which passes a CDataExchange
 * through DoDataExchange; the first failing check shows its error and the exchange skips the rest.
 * Controls are found by numeric object names, which UpdateCtrls also reads to enable or disable
 * them while the node inherits.
 */
#include "props/dsprop.h"

#include "core/propvalues.h"
#include "core/strconv.h"
#include "datasources/kv_dstreenode.h"
#include "props/propctrls.h"
#include "props/propfields.h"
#include "res/ids.h"
#include "res/resources.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------
// CDsProp

CDsProp::CDsProp(KV_DsTreeNode* node, KV_DsTreeNode* parent, QWidget* wnd, int initial_page)
    : QDialog(wnd), node(node), parent_node(parent), initial_page(initial_page)
{
    const QString name = node != nullptr ? ToQ(node->name()) : QString();
    setWindowTitle(name + QStringLiteral(" properties"));
    setWindowIcon(kvres::LoadIcon(IDI_PROPERTIES));
    auto* layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    layout->addWidget(tabs);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The OK and Cancel buttons get numeric object names, like the page controls.
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Every tab change the user makes goes through OnTabChanged; changes made by code are masked
    // by switching.
    connect(tabs, &QTabWidget::currentChanged, this, &CDsProp::OnTabChanged);
}

CDsProp::~CDsProp() = default;

void CDsProp::AddPage(CDsPropPage* page)
{
    if (page == nullptr) {
        return;
    }
    // sheet lets the page reach the node, its parent and the inherit state.
    page->sheet = this;
    pages.append(page);
    // Adding the first tab makes it current; switching keeps OnTabChanged from creating the page
    // before the dialog shows.
    switching = true;
    tabs->addTab(page, page->GetTitle());
    switching = false;
    // The page's controls joined the dialog after its buttons: made again
    // a child of the dialog, the buttons go to the end of the focus chain,
    // so that Tab reads the tabs, the page, then the buttons.
    const bool shown = !buttons->isHidden();
    buttons->setParent(nullptr);
    buttons->setParent(this);
    layout()->addWidget(buttons);
    // Reparenting hides a widget, so its earlier visibility is restored.
    buttons->setVisible(shown);
}

int CDsProp::GetPageIndex(const CDsPropPage* page) const
{
    for (int i = 0; i < pages.size(); ++i) {
        if (pages.at(i) == page) {
            return i;
        }
    }
    // -1 means the page was never added.
    return -1;
}

CDsPropPage* CDsProp::GetActivePage() const
{
    return GetPage(tabs->currentIndex());
}

bool CDsProp::SetActivePage(int index)
{
    CDsPropPage* page = GetPage(index);
    // An index with no page changes nothing and returns false; showEvent relies on this to fall
    // back to page 0.
    if (page == nullptr) {
        return false;
    }
    // shown_page records the page now on show; OnTabChanged treats it as the page being left.
    switching = true;
    tabs->setCurrentIndex(index);
    switching = false;
    shown_page = index;
    // Create runs OnInitDialog only once per page.
    page->Create();
    return true;
}

bool CDsProp::SetActivePage(CDsPropPage* page)
{
    return SetActivePage(GetPageIndex(page));
}

void CDsProp::OnTabChanged(int index)
{
    if (switching) {
        return;
    }
    // Leaving a page checks what was typed there, as a person expects
    // before the values go out of sight; a refusal keeps the page.
    CDsPropPage* old = GetPage(shown_page);
    // The tab bar has already moved, so shown_page still names the page being left; a failed check
    // moves the bar back to it.
    if (old != nullptr && shown_page != index && old->IsCreated() && !old->UpdateData(true)) {
        SetActivePage(shown_page);
        return;
    }
    SetActivePage(index);
}

void CDsProp::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show not caused by the window system picks the start page; later shows keep
    // the present page.
    if (shown_page < 0 && !event->spontaneous()) {
        if (!SetActivePage(initial_page)) {
            SetActivePage(0);
        }
        CDsPropPage* page = GetActivePage();
        // An initial_focus of 0 puts focus nowhere; otherwise that line edit on the active page
        // gets focus with its text selected.
        auto* edit =
            page != nullptr && initial_focus != 0 ? page->Item<QLineEdit>(initial_focus) : nullptr;
        if (edit != nullptr) {
            edit->setFocus(Qt::OtherFocusReason);
            edit->selectAll();
        }
    }
}

bool CDsProp::IsInherited() const
{
    // A node without a parent counts as not inheriting, whatever its flag says.
    return parent_node != nullptr && node != nullptr && node->inh_params();
}

bool CDsProp::SetInherit(bool inherit)
{
    if (node == nullptr) {
        return false;
    }
    // Each created page writes what it shows into its present targets
    // first, so that toggling back shows the node's own values as they
    // were, edits included.
    for (CDsPropPage* page : pages) {
        if (page->IsCreated() && !page->SaveData()) {
            return false;
        }
    }
    // The flag changes only after every created page has saved; each then reloads from what the
    // new state points at.
    node->set_inh_params(inherit);
    for (CDsPropPage* page : pages) {
        if (page->IsCreated()) {
            page->LoadData();
        }
    }
    return true;
}

void CDsProp::SetSheetHelpTopic(const QString& file)
{
    CKivrelApp::SetHelpTopic(this, file);
}

QString CDsProp::GetSheetHelpTopic() const
{
    return CKivrelApp::HelpTopic(this);
}

void CDsProp::accept()
{
    // Every page's values are checked before any is saved, so that a page
    // that refuses a value leaves the others unsaved too.
    for (CDsPropPage* page : pages) {
        if (page->IsCreated() && !page->UpdateData(true)) {
            return;
        }
    }
    for (CDsPropPage* page : pages) {
        // OnApply may still refuse, as CDsPropRemoteMain does for an empty server; pages applied
        // before the refusing one keep their saves and the dialog stays open.
        if (page->IsCreated() && !page->OnApply()) {
            return;
        }
    }
    QDialog::accept();
}

// ---------------------------------------------------------------------------
// CDataExchange

void CDataExchange::Fail(int id, const QString& text)
{
    // Only the first failure of an exchange is shown; every later step returns at once.
    if (failed) {
        return;
    }
    failed = true;
    page.ShowCtrlError(text, id);
}

void CDataExchange::Text(int id, QString& value)
{
    if (failed) {
        return;
    }
    // A line edit is tried first, then a multi-line edit; an id matching neither leaves value and
    // control untouched.
    if (auto* edit = page.Item<QLineEdit>(id)) {
        if (save) {
            value = edit->text();
        } else {
            edit->setText(value);
        }
    } else if (auto* multi = page.Item<QPlainTextEdit>(id)) {
        if (save) {
            value = multi->toPlainText();
        } else {
            multi->setPlainText(value);
        }
    }
}

void CDataExchange::Check(int id, int& value)
{
    auto* box = page.Item<QCheckBox>(id);
    if (failed || box == nullptr) {
        return;
    }
    if (save) {
        const Qt::CheckState s = box->checkState();
        // Partial, checked and unchecked map to 2, 1 and 0. On load any nonzero value other than 2
        // checks the box, so 5 shows as checked.
        value = s == Qt::PartiallyChecked ? 2 : s == Qt::Checked ? 1 : 0;
    } else {
        box->setCheckState(value == 2   ? Qt::PartiallyChecked
                           : value != 0 ? Qt::Checked
                                        : Qt::Unchecked);
    }
}

void CDataExchange::Radio(std::initializer_list<int> ids, int& index)
{
    if (failed) {
        return;
    }
    int i = 0;
    if (save) {
        // index becomes the position in ids of the first checked radio, or -1 when none is; ids
        // {A, B, C} with B checked gives 1.
        index = -1;
        for (int id : ids) {
            auto* radio = page.Item<QRadioButton>(id);
            if (radio != nullptr && radio->isChecked()) {
                index = i;
                break;
            }
            ++i;
        }
        return;
    }
    for (int id : ids) {
        if (auto* radio = page.Item<QRadioButton>(id)) {
            // Exclusive radios cannot all be cleared; "none checked" is a
            // state the pages show for values they do not know.
            const bool exclusive = radio->autoExclusive();
            radio->setAutoExclusive(false);
            radio->setChecked(i == index);
            radio->setAutoExclusive(exclusive);
        }
        // i advances even for a missing radio, so positions stay tied to ids.
        ++i;
    }
}

void CDataExchange::ComboIndex(int id, int& index)
{
    if (failed) {
        return;
    }
    if (auto* combo = page.Item<QComboBox>(id)) {
        if (save) {
            index = combo->currentIndex();
        } else {
            // Loading -1 leaves the combo or list with no current item.
            combo->setCurrentIndex(index);
        }
    } else if (auto* list = page.Item<QListWidget>(id)) {
        if (save) {
            index = list->currentRow();
        } else {
            list->setCurrentRow(index);
        }
    }
}

void CDataExchange::UInt(int id, uint32_t& value, uint32_t min, uint32_t max)
{
    auto* edit = page.Item<QLineEdit>(id);
    if (failed || edit == nullptr) {
        return;
    }
    if (!save) {
        edit->setText(QString::number(value));
        return;
    }
    uint32_t v = 0;
    // CheckUInt checks the text against min and max; value changes only on success, and a failure
    // shows NumCheckMessage at this edit.
    const kvprop::NumCheck check = kvprop::CheckUInt(edit->text(), min, max, v);
    if (check != kvprop::NumCheck::ok) {
        Fail(id, kvprop::NumCheckMessage(check, min, max));
        return;
    }
    value = v;
}

// ---------------------------------------------------------------------------
// CDsPropPage

CDsPropPage::CDsPropPage(int template_id, const QString& title, bool with_inherit_box)
    : template_id(template_id), title(title)
{
    setObjectName(QStringLiteral("page%1").arg(template_id));
    auto* layout = new QVBoxLayout(this);
    if (with_inherit_box) {
        inherit_box =
            new QCheckBox(QStringLiteral("Inherit properties from the parent node (%s)."), this);
        // The numeric name lets Item and UpdateCtrls find the box as IDC_INHERIT.
        inherit_box->setObjectName(QString::number(IDC_INHERIT));
        // The box is drawn in red, so that a greyed page is seen to be the
        // group's and not broken.
        QPalette pal = inherit_box->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            pal.setColor(group, QPalette::WindowText, QColor(0xFF, 0, 0));
            pal.setColor(group, QPalette::ButtonText, QColor(0xFF, 0, 0));
        }
        inherit_box->setPalette(pal);
        layout->addWidget(inherit_box);
        connect(inherit_box, &QCheckBox::clicked, this, &CDsPropPage::OnInheritClicked);
    }
    // Page controls go in layout_page, below the inherit box and above a stretch that keeps them
    // at the top.
    layout_page = new QVBoxLayout;
    layout->addLayout(layout_page);
    layout->addStretch(1);
}

CDsPropPage::~CDsPropPage() = default;

void CDsPropPage::Create()
{
    if (created) {
        return;
    }
    // Set before OnInitDialog, so a call made during it does nothing.
    created = true;
    OnInitDialog();
}

bool CDsPropPage::IsInherited() const
{
    return sheet != nullptr && sheet->IsInherited();
}

bool CDsPropPage::IsCtrlEnabled(int id) const
{
    if (!IsInherited()) {
        return true;
    }
    // While the node inherits, only the name, comment, inherit box and unnumbered containers (-1)
    // stay enabled.
    return id == IDC_NAME || id == IDC_COMMENT || id == IDC_INHERIT || id == -1;
}

void CDsPropPage::OnInitDialog()
{
    LoadData();
    if (inherit_box == nullptr) {
        return;
    }
    const KV_DsTreeNode* parent = sheet != nullptr ? sheet->GetParentNode() : nullptr;
    // A node without a parent has nothing to inherit from, so the box is hidden.
    if (parent == nullptr) {
        inherit_box->hide();
        return;
    }
    // The box's own text is the format, as the template gives it.
    QString text = inherit_box->text();
    text.replace(QStringLiteral("%s"), ToQ(parent->name()));
    inherit_box->setText(text);
}

void CDsPropPage::DoDataExchange(CDataExchange& dx)
{
    if (inherit_box != nullptr) {
        dx.Check(IDC_INHERIT, inherit);
    }
    if (fields) {
        fields->Exchange(dx);
    }
}

void CDsPropPage::SetFields(std::unique_ptr<CPropFields> table)
{
    fields = std::move(table);
}

bool CDsPropPage::UpdateData(bool save)
{
    CDataExchange dx(*this, save);
    DoDataExchange(dx);
    // True only when no exchange step failed.
    return !dx.Failed();
}

void CDsPropPage::LoadData()
{
    // inherit is taken from the node before UpdateData(false) puts it in the box.
    inherit = IsInherited() ? 1 : 0;
    if (fields) {
        fields->Load();
    }
    UpdateData(false);
    // Controls are filled first, then enabled or disabled for the inherit state.
    UpdateCtrls();
}

bool CDsPropPage::SaveData()
{
    if (!UpdateData(true)) {
        return false;
    }
    if (fields) {
        // Fields are saved only after every control's value has passed its checks.
        fields->Save();
    }
    return true;
}

bool CDsPropPage::OnApply()
{
    return OnOK();
}

bool CDsPropPage::OnOK()
{
    return SaveData();
}

void CDsPropPage::UpdateCtrls()
{
    UpdateCtrls(this);
}

void CDsPropPage::UpdateCtrls(QWidget* parent)
{
    // Walks the child widgets and skips separate windows. A numbered widget is a control: it is
    // enabled by IsCtrlEnabled(id) and its inner widgets are not visited. An unnumbered one is a
    // container: it is enabled by IsCtrlEnabled(-1) and walked in turn.
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w == nullptr || w->isWindow()) {
            continue;
        }
        bool numbered = false;
        const int id = w->objectName().toInt(&numbered);
        if (numbered) {
            // A control: its own inner widgets follow it.
            w->setEnabled(IsCtrlEnabled(id));
            continue;
        }
        w->setEnabled(IsCtrlEnabled(-1));
        UpdateCtrls(w);
    }
}

bool CDsPropPage::IsNodeRdonly(const KV_DsTreeNode* node)
{
    const CKivrelApp* app = CKivrelApp::Instance();
    const KV_FileManPool* pool = app != nullptr ? app->GetPool() : nullptr;
    // Asks the pool's tree whether the node is read-only; with no node or no pool the answer is
    // false.
    return node != nullptr && pool != nullptr && pool->tree().rdonly(node->id(), false);
}

void CDsPropPage::SetHelpTopic(const QString& anchor)
{
    // The page's topic is the sheet's file followed by the anchor, so file F with "#main_ds" gives
    // F#main_ds; with no sheet topic nothing is set.
    const QString file = sheet != nullptr ? sheet->GetSheetHelpTopic() : QString();
    if (file.isEmpty()) {
        return;
    }
    help_topic = file + anchor;
    CKivrelApp::SetHelpTopic(this, help_topic);
}

QString CDsPropPage::GetHelpTopic() const
{
    return help_topic;
}

void CDsPropPage::ShowCtrlError(const QString& text, int id)
{
    // With no control for that id, the error shows and focus stays where it was.
    QWidget* ctrl = Item(id);
    if (ctrl == nullptr) {
        ShowErrorBox(text, this);
        return;
    }
    if (sheet != nullptr) {
        // The page is brought forward first so the control that gets focus can be seen.
        sheet->SetActivePage(this);
    }
    ShowErrorBox(text, this);
    ctrl->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(ctrl)) {
        edit->selectAll();
    }
}

void CDsPropPage::OnInheritClicked()
{
    // The click is read into inherit, then the sheet saves every created page and switches; if any
    // step refuses, the box goes back to the node's present state.
    if (!UpdateData(true) || sheet == nullptr || !sheet->SetInherit(inherit != 0)) {
        // Nothing changed: the box shows the state that holds.
        inherit = IsInherited() ? 1 : 0;
        if (inherit_box != nullptr) {
            inherit_box->setChecked(inherit != 0);
        }
    }
}

// ---------------------------------------------------------------------------
// CDsPropRemoteMain

CDsPropRemoteMain::CDsPropRemoteMain(int template_id, const KV_DsTreeNode* node, bool editable)
    : CDsPropPage(template_id, QStringLiteral("Main"), false), editable(editable),
      name_rdonly(IsNodeRdonly(node))
{
}

QFormLayout* CDsPropRemoteMain::IdentityRows(const QString& example)
{
    QFormLayout* form = kvprop::Form(PageLayout());
    Fields().AddRows(form, {IDC_NAME, IDC_SERVER});
    form->addRow(QString(), kvprop::Static(example));
    return form;
}

bool CDsPropRemoteMain::IsCtrlEnabled(int id) const
{
    switch (id) {
    case IDC_NAME:
        // The name is fixed when the page is not editable or the tree marks the node read-only.
        return editable && !name_rdonly;
    case IDC_SERVER:
        return editable;
    default:
        // Every other control stays enabled, even while the node inherits.
        return true;
    }
}

void CDsPropRemoteMain::OnInitDialog()
{
    SetHelpTopic(QStringLiteral("#main_ds"));
    CDsPropPage::OnInitDialog();
    // OnLoaded runs after the base has loaded the controls and set which are enabled.
    OnLoaded();
    Item(IDC_SERVER)->setFocus(Qt::OtherFocusReason);
}

bool CDsPropRemoteMain::OnApply()
{
    if (!UpdateData(true)) {
        return false;
    }
    // Checks run in order: server, user, then default folder. The first failure shows at its
    // control and stops the apply.
    if (Fields().Value(IDC_SERVER).text.trimmed().isEmpty()) {
        ShowCtrlError(QStringLiteral("Invalid server address specified."), IDC_SERVER);
        return false;
    }
    // A user name is required only when NeedsUser says so.
    if (NeedsUser() && Fields().Value(IDC_USER).text.trimmed().isEmpty()) {
        ShowCtrlError(QStringLiteral("Missing login parameter(s)."), IDC_USER);
        return false;
    }
    const QString folder = Fields().Value(IDC_DEF_DIR).text.trimmed();
    // The trimmed folder is checked against the separator DirSep gives.
    if (!kvprop::IsValidDefPath(folder, DirSep())) {
        ShowCtrlError(QStringLiteral("Invalid path (%1).").arg(folder), IDC_DEF_DIR);
        return false;
    }
    // The base checks the controls again, then saves the fields.
    return CDsPropPage::OnApply();
}
