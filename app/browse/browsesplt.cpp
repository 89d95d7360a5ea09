#include "browse/browsesplt.h"

#include "browse/browsefrm.h"
#include "browse/filemandata.h"
#include "core/filecols.h"
#include "foundation/kv_filetreenode.h"
#include "menus/commands.h"
#include "menus/kvtoolbar.h"
#include "menus/menufind.h"
#include "requests/kv_fileman.h"
#include "res/ids.h"
#include "res/resources.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "shell/wndutil.h"
#include "transfers/kv_filereqtaskstrans.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

namespace {

QPointer<CBrowseSplt> g_in_creation;

QWidget* MakeBrowseSplt()
{
    return new CBrowseSplt(KV_FileManId(), KV_FileManId(), 0);
}

// The check items of the side popups: tree, list, details.
const uint32_t kLeftItems[3] = {ID_LEFT_TREE, ID_LEFT_LIST, ID_LEFT_DETAILS};
const uint32_t kRightItems[3] = {ID_RIGHT_TREE, ID_RIGHT_LIST, ID_RIGHT_DETAILS};

const CRuntimeClass* const kViewClasses[3] = {&classCFileTreeView, &classCFileListView,
                                              &classCFileDetailView};

// Which view kind (0 tree, 1 list, 2 details) a view class is; -1 for none.
int ViewKind(const CRuntimeClass* view)
{
    for (int i = 0; i < 3; ++i) {
        if (view != nullptr && view->IsDerivedFrom(kViewClasses[i])) {
            return i;
        }
    }
    return -1;
}

const int kTreeWidth = 225;
const int kListWidth = 240;
const int kMinWidth = 450;
const int kHeight = 480;

} // namespace

const CRuntimeClass CBrowseSplt::classCBrowseSplt("CBrowseSplt", &MakeBrowseSplt,
                                                  &CInnerFrm::classCInnerFrm);

CBrowseSplt* BrowseWndInCreation()
{
    return g_in_creation.data();
}

// ---------------------------------------------------------------------------
// CBrowseMsgPane

CBrowseMsgPane::CBrowseMsgPane(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void CBrowseMsgPane::SetPaneText(const QString& text)
{
    raw = text;
    bool red = false;
    // The label keeps the shown text for readers (accessibility, tests);
    // painting is done here.
    setText(Shown(text, &red));
    update();
}

QString CBrowseMsgPane::Shown(const QString& text, bool* red)
{
    *red = false;
    const QString sep = QStringLiteral("\r\n");
    if (!text.startsWith(sep)) {
        return text;
    }
    const qsizetype end = text.indexOf(sep, 3);
    if (end < 0) {
        return text;
    }
    bool ok = false;
    const uint code = text.mid(2, end - 2).toUInt(&ok);
    *red = ok && code != 0;
    return text.mid(end + 2);
}

void CBrowseMsgPane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect r = contentsRect();
    p.fillRect(r, palette().button());
    r.adjust(1, 0, 0, -1);
    bool red = false;
    const QString shown = Shown(raw, &red);
    p.setPen(red ? QColor(255, 0, 0) : palette().color(QPalette::ButtonText));
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// ---------------------------------------------------------------------------
// CBrowseSplt

void CBrowseSplt::CBrowseSpltNtf::node_updated(KV_FileTreeNode*)
{
    if (wnd != nullptr) {
        wnd->RequestCounts();
    }
}

CBrowseSplt::CBrowseSplt(const KV_FileManId& left, const KV_FileManId& right, uint16_t flags,
                         QWidget* parent)
    : CInnerFrm(1, 0, parent), ntf(this), left(left), right(right), flags(flags)
{
    static uint64_t made = 0;
    serial = ++made;
    setAttribute(Qt::WA_DeleteOnClose, false);
}

CBrowseSplt::~CBrowseSplt()
{
    // The panes go with the window; their views must not report to a
    // window that is half destroyed.
    if (g_in_creation == this) {
        g_in_creation = nullptr;
    }
    tearing_down = true;
    // The table goes with the engine root; a root made again since is
    // another table.
    CKivrelApp* app = CKivrelApp::Instance();
    KV_FileManPool* pool = app != nullptr ? app->GetPool() : nullptr;
    if (req_info != nullptr && pool != nullptr && &pool->man_trans().man_info() == req_info) {
        req_info->unreg(&req_ntf);
    }
    delete GetSplitter();
}

void CBrowseSplt::CReqEndNtf::notify(unsigned int id, KV_REQ_NTF kind)
{
    // A request gone from the list took its parts with it, maybe through
    // another instance of the data source than this window's: the local
    // panes list their folders again, as after a request that finished.
    if (kind == KV_REQ_NTF_ENDED) {
        wnd->request_finished = true;
    }
    if (kind == KV_REQ_NTF_STATUS || kind == KV_REQ_NTF_ENDED) {
        wnd->RequestChangedRefresh();
    }
    // A request that finished without an error clears a request's error.
    // The table does not say which managers a request used, so this holds
    // for both panes.
    if (kind == KV_REQ_NTF_STATUS && wnd->req_info != nullptr) {
        const KV_FileReqInfo* info = wnd->req_info->at(id);
        if (info != nullptr && info->status() == KV_REQ_STAT_COMPLETED && info->err_cnt() == 0) {
            wnd->OnPaneSucceeded(0, ErrKind::Request);
        }
        if (info != nullptr && info->status() >= KV_REQ_STAT_COMPLETED) {
            wnd->request_finished = true;
        }
    }
}

void CBrowseSplt::RequestChangedRefresh()
{
    if (refresh_requested) {
        return;
    }
    refresh_requested = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refresh_requested = false;
            CKivrelApp* app = CKivrelApp::Instance();
            KV_FileManPool* pool = app != nullptr ? app->GetPool() : nullptr;
            if (pool == nullptr) {
                return;
            }
            // While requests run, more of the same is to come: the folder is
            // listed once, after the last one.
            KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
                pool->man_trans().man_info().map());
            for (it.first(); !it.end(); it.next()) {
                if (it.value()->status() < KV_REQ_STAT_COMPLETED) {
                    return;
                }
            }
            // A local folder is listed again after any request finished:
            // the request may have written there through another instance
            // of the data source (another window's, or one resumed at
            // start), whose notices this pane never hears, and its part
            // file was renamed without any. Listing it costs no server.
            const bool finished = request_finished;
            request_finished = false;
            for (uint32_t side : {kLeft, kRight}) {
                CBrowseFrm* pane = GetPane(side);
                CFileManData* data = pane != nullptr ? pane->GetData() : nullptr;
                if (data == nullptr) {
                    continue;
                }
                const bool local = data->GetFileMan() != nullptr &&
                                   data->GetFileMan()->type() == KV_FILE_MAN_TYPE_STD;
                // A listing merged into the tree, as any other: the rows
                // keep their place and the user's selection.
                if ((data->TakeFolderChanged() || (finished && local)) &&
                    !data->GetPath().empty()) {
                    data->Scan(data->GetPath(), false);
                }
            }
        },
        Qt::QueuedConnection);
}

CBrowseSplt* CBrowseSplt::FromChild(QWidget* wnd)
{
    for (QWidget* w = wnd; w != nullptr; w = w->parentWidget()) {
        if (auto* browse = qobject_cast<CBrowseSplt*>(w)) {
            return browse;
        }
    }
    return nullptr;
}

const CRuntimeClass* CBrowseSplt::PaneClassOf(const KV_DsId& id)
{
    if (!id.valid()) {
        return nullptr;
    }
    switch (id.type()) {
    case 1:
        return &CBrowseStd::classCBrowseStd;
    case 2:
        return &CBrowseFtp::classCBrowseFtp;
    case 3:
        return &CBrowseSftp::classCBrowseSftp;
    case 4:
        return &CBrowseHttp::classCBrowseHttp;
    default:
        return nullptr;
    }
}

int CBrowseSplt::SideWidth(uint8_t side_flags)
{
    return ((side_flags & kTree) != 0 ? kTreeWidth : 0) +
           ((side_flags & kList) != 0 ? kListWidth : 0);
}

int CBrowseSplt::InitialWidth(const KV_FileManId& left, const KV_FileManId& right, uint16_t flags)
{
    int width = 0;
    if (left.valid()) {
        width += SideWidth(static_cast<uint8_t>(flags & 0xFF));
    }
    if (right.valid()) {
        width += SideWidth(static_cast<uint8_t>(flags >> 8));
    }
    return std::max(width, kMinWidth);
}

QSize CBrowseSplt::FirstSize() const
{
    const QScreen* screen =
        this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    const QRect desk = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    int width = std::max(InitialWidth(left, right, flags), MenuBarFullWidth(menuBar()));
    if (toolbar != nullptr) {
        width = std::max(width, toolbar->sizeHint().width() + frame);
    }
    // A list opens in details with the default columns, as wide as they
    // open in the list's font (a name of 24 characters, the time whole).
    width = std::max(width, SidesWidth(OpenColumnsWidth()));
    return QSize(std::min(width, desk.width()), std::min(kHeight, desk.height()));
}

int CBrowseSplt::OpenColumnsWidth() const
{
    const QFontMetrics fm(font());
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 4;
    int columns = 0;
    for (int index : DefaultFileColumns()) {
        columns += FileColumnWidth(
            index, [&fm](const QString& text) { return fm.horizontalAdvance(text); },
            fm.averageCharWidth(), margin);
    }
    return columns;
}

int CBrowseSplt::LeastWidth() const
{
    const int open = OpenColumnsWidth();
    if (!HasListSide()) {
        return FirstSize().width(); // no list: nothing to narrow
    }
    // The lists' columns as CFileListView::FitColumns narrows them, in the
    // list's font as FirstSize measures them.
    const QFontMetrics fm(font());
    const auto advance = [&fm](const QString& text) { return fm.horizontalAdvance(text); };
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 4;
    const int title_margin = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin) + 6;
    const int columns = FileColumnsNameKeptWidth(DefaultFileColumns(), advance, advance,
                                                 fm.averageCharWidth(), margin, title_margin);
    // The sides share the window in proportion to the widths they open
    // with (CFileSplitter::SetSplitShares): the window is as narrow as it
    // can be while the share of each side with a list still holds its
    // tree and its narrowest columns.
    const int open_sides = SideOpenWidth(kLeft, open) + SideOpenWidth(kRight, open);
    int sides = 0;
    for (uint32_t side : {kLeft, kRight}) {
        const int side_open = SideOpenWidth(side, open);
        if (side_open <= 0 || (SideBits(side) & kList) == 0) {
            continue;
        }
        const int64_t need = SideOpenWidth(side, columns);
        sides = std::max(sides, static_cast<int>((need * open_sides + side_open - 1) / side_open));
    }
    // Not below what the window's layout lets it shrink to.
    return std::min(
        std::max({sides + SidesFrameWidth(), minimumWidth(), minimumSizeHint().width()}),
        FirstSize().width());
}

uint8_t CBrowseSplt::SideBits(uint32_t side) const
{
    if (GetPane(side) == nullptr) {
        return side == kLeft ? GetLeftFlags() : GetRightFlags();
    }
    uint8_t bits = 0;
    for (int kind = 0; kind < 3; ++kind) {
        if (GetSplitter()->IsPaneShown(CPaneInfo(kViewClasses[kind], side))) {
            bits = static_cast<uint8_t>(bits | (1u << kind));
        }
    }
    return bits;
}

bool CBrowseSplt::HasListSide() const
{
    for (uint32_t side : {kLeft, kRight}) {
        const uint8_t bits = SideBits(side);
        if (GetSideId(side)->valid() && (bits & kList) != 0) {
            return true;
        }
    }
    return false;
}

int CBrowseSplt::SideOpenWidth(uint32_t side, int columns) const
{
    if (!GetSideId(side)->valid()) {
        return 0;
    }
    const uint8_t bits = SideBits(side);
    const int tree = (bits & kTree) != 0 ? kTreeWidth : 0;
    if ((bits & kList) == 0) {
        // The details alone open as wide as a list would.
        return tree != 0 ? tree : kListWidth;
    }
    // The list's frame and the room its rows keep for a vertical scroll
    // bar besides its columns; the tree keeps its width and its handle.
    const int list = columns + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                     4 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    return tree != 0 ? tree + style()->pixelMetric(QStyle::PM_SplitterWidth) + list : list;
}

int CBrowseSplt::SidesFrameWidth() const
{
    CFileSplitter* splitter = GetSplitter();
    const int frame = splitter != nullptr ? 2 * splitter->frameWidth() : 0;
    if (!GetSideId(kLeft)->valid() || !GetSideId(kRight)->valid()) {
        return frame;
    }
    return frame + (splitter != nullptr ? splitter->handleWidth()
                                        : style()->pixelMetric(QStyle::PM_SplitterWidth));
}

int CBrowseSplt::SidesWidth(int columns) const
{
    if (!HasListSide()) {
        return 0;
    }
    return SideOpenWidth(kLeft, columns) + SideOpenWidth(kRight, columns) + SidesFrameWidth();
}

const KV_FileManId* CBrowseSplt::GetSideId(uint32_t side) const
{
    return side == kLeft ? &left : side == kRight ? &right : nullptr;
}

bool CBrowseSplt::HasNoListPane(uint32_t side) const
{
    if (side == kLeft) {
        return (GetLeftFlags() & kList) == 0;
    }
    if (side == kRight) {
        return (GetRightFlags() & kList) == 0;
    }
    return false;
}

bool CBrowseSplt::IsTwoPane() const
{
    return PaneClassOf(left) != nullptr && PaneClassOf(right) != nullptr;
}

CBrowseFrm* CBrowseSplt::GetPane(uint32_t side) const
{
    CFileSplitter* splitter = GetSplitter();
    for (int i = 0; i < splitter->count(); ++i) {
        auto* pane = qobject_cast<CBrowseFrm*>(splitter->widget(i));
        if (pane != nullptr && pane->GetNumber() == side) {
            return pane;
        }
    }
    return nullptr;
}

KV_FileManId CBrowseSplt::GetLeftManId() const
{
    // A side whose views are all gone is closed, whatever its pane holds.
    CBrowseFrm* pane = left.valid() ? GetPane(kLeft) : nullptr;
    return pane != nullptr && pane->GetData() != nullptr ? pane->GetData()->GetManId()
                                                         : KV_FileManId();
}

KV_FileManId CBrowseSplt::GetRightManId() const
{
    CBrowseFrm* pane = right.valid() ? GetPane(kRight) : nullptr;
    return pane != nullptr && pane->GetData() != nullptr ? pane->GetData()->GetManId()
                                                         : KV_FileManId();
}

CFileManData* CBrowseSplt::GetFocusData() const
{
    CBrowseFrm* pane = CBrowseFrm::FromChild(CCommandLayer::WorkFocusOf(this));
    if (pane == nullptr || FromChild(pane) != this) {
        return nullptr;
    }
    return pane->GetData();
}

QWidget* CBrowseSplt::GetListView() const
{
    return GetSplitter()->LocatePane(GetSplitter()->GetFocusPaneInfo(&classCFileListView));
}

// ---------------------------------------------------------------------------
// creation

void CBrowseSplt::OnBeforeCreatePane(const CRuntimeClass*)
{
    g_in_creation = this;
}

void CBrowseSplt::OnAfterCreatePane(const CRuntimeClass*)
{
    g_in_creation = nullptr;
}

bool CBrowseSplt::CreateFrame()
{
    if (CKivrelApp* app = CKivrelApp::Instance();
        app != nullptr && app->GetPool() != nullptr && req_info == nullptr) {
        KV_FileReqInfoMan& info = app->GetPool()->man_trans().man_info();
        req_info = info.reg(&req_ntf) ? &info : nullptr;
    }
    CKivrelApp::SetHelpTopic(this, QStringLiteral("html\\browsewnd.htm"));
    resize(InitialWidth(left, right, flags), kHeight);
    const CRuntimeClass* left_cls = PaneClassOf(left);
    const CRuntimeClass* right_cls = PaneClassOf(right);
    if (left_cls == nullptr) {
        return false;
    }
    GetSplitter()->AddPane(left_cls, SideWidth(GetLeftFlags()), kLeft);
    if (right_cls != nullptr) {
        GetSplitter()->AddPane(right_cls, SideWidth(GetRightFlags()), kRight);
    }
    const uint8_t lf = GetLeftFlags();
    const CRuntimeClass* first = (lf & kTree) != 0      ? &classCFileTreeView
                                 : (lf & kList) != 0    ? &classCFileListView
                                 : (lf & kDetails) != 0 ? &classCFileDetailView
                                                        : &classCFileTreeView;
    CFileSplitter::SetPendingPane(CPaneInfo(first, kLeft));
    if (!LoadFrame(IDR_BROWSE)) {
        return false;
    }
    const bool made = Create();
    g_in_creation = nullptr;
    if (!made) {
        return false;
    }
    if (!popups.LoadMenu(IDR_BROWSE_POPUPS)) {
        return false;
    }
    popups.SetOwnerWindow(this);
    if (right_cls == nullptr) {
        if (QMenu* popup = SidePopup(kRight)) {
            DeleteSubMenu(&DefaultMenu(), popup);
        }
    }

    toolbar = new CKVToolBar(this);
    toolbar->setObjectName(QStringLiteral("toolbar_browse"));
    if (!toolbar->LoadToolBar(IDR_BROWSE)) {
        return false;
    }
    toolbar->SetBitmaps(IDB_BROWSE_TOOLBAR, IDB_BROWSE_TOOLBAR_OFF);
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (QAction* action : toolbar->actions()) {
        auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
        if (button == nullptr) {
            continue;
        }
        if (action->objectName() == kvres::CommandName(ID_LIST_VIEW_MENU)) {
            button->setPopupMode(QToolButton::MenuButtonPopup);
        } else if (action->objectName() == kvres::CommandName(ID_FILE_DELETE)) {
            button->setText(QStringLiteral("Delete"));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        } else if (action->objectName() == kvres::CommandName(ID_REFRESH)) {
            button->setText(QStringLiteral("Refresh"));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
    }
    addToolBar(Qt::TopToolBarArea, toolbar);

    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("statusbar_browse"));
    msg_pane = new CBrowseMsgPane(bar);
    msg_pane->setObjectName(QStringLiteral("status_message"));
    count_pane = new QLabel(bar);
    count_pane->setObjectName(QStringLiteral("status_count"));
    count_pane->setTextFormat(Qt::PlainText);
    size_pane = new QLabel(bar);
    size_pane->setObjectName(QStringLiteral("status_size"));
    size_pane->setTextFormat(Qt::PlainText);
    const QFontMetrics metrics(bar->font());
    count_pane->setMinimumWidth(metrics.horizontalAdvance(kvres::LoadString(ID_INDICATOR_COUNT)));
    size_pane->setMinimumWidth(metrics.horizontalAdvance(kvres::LoadString(ID_INDICATOR_SIZE)));
    bar->addWidget(msg_pane, 1);
    bar->addPermanentWidget(count_pane);
    bar->addPermanentWidget(size_pane);
    SetIdleText();

    toolbar->AddMenuImages(&DefaultMenu());
    toolbar->AddMenuImages(&popups);
    // The application's command pictures come from a toolbar that is never
    // shown.
    if (CKVToolBar* icons = CKivrelApp::Instance()->GetCmdIconBar()) {
        icons->AddMenuImages(&DefaultMenu());
        icons->AddMenuImages(&popups);
    }
    RegisterCommands();

    for (uint32_t side : {kRight, kLeft}) {
        const uint8_t bits = side == kLeft ? GetLeftFlags() : GetRightFlags();
        if (PaneClassOf(side == kLeft ? left : right) == nullptr) {
            continue;
        }
        for (int kind = 0; kind < 3; ++kind) {
            if ((bits & (1u << kind)) != 0) {
                GetSplitter()->ShowPane(CPaneInfo(kViewClasses[kind], side));
                g_in_creation = nullptr;
            }
        }
    }
    if (right_cls != nullptr) {
        // A side with a tree and a list needs more room than one with a
        // list alone or a tree alone: each gets its share by what it shows.
        const int open = OpenColumnsWidth();
        GetSplitter()->SetSplitShares(SideOpenWidth(kLeft, open), SideOpenWidth(kRight, open));
    }
    resize(FirstSize());
    UpdateTitle();
    return true;
}

void CBrowseSplt::RegisterCommands()
{
    RegisterConnCommands();
    RegisterFileCommands();
}

// ---------------------------------------------------------------------------
// views, popups, title

QMenu* CBrowseSplt::SidePopup(uint32_t side) const
{
    CNewMenu* menu = FindMenuById(const_cast<CNewMenu*>(&default_menu_),
                                  side == kLeft ? ID_LEFT_TREE : ID_RIGHT_TREE);
    return menu != nullptr ? menu->GetSafeHmenu() : nullptr;
}

namespace {

QAction* ItemOf(QMenu* popup, uint32_t id)
{
    if (popup == nullptr) {
        return nullptr;
    }
    const QString name = kvres::CommandName(id);
    for (QAction* action : popup->actions()) {
        if (action->objectName() == name) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

void CBrowseSplt::OnViewShown(const CRuntimeClass* view, uint32_t side)
{
    if (tearing_down) {
        return;
    }
    const int kind = ViewKind(view);
    QMenu* popup = SidePopup(side);
    if (kind >= 0 && popup != nullptr) {
        if (QAction* item = ItemOf(popup, (side == kLeft ? kLeftItems : kRightItems)[kind])) {
            item->setCheckable(true);
            item->setChecked(true);
        }
    }
    OnPaneActivated(nullptr);
}

void CBrowseSplt::RequestSidesFit(bool list_shown)
{
    // Views made while the window opens are in its first size already.
    if (!isVisible()) {
        return;
    }
    fit_list = fit_list || list_shown;
    if (fit_requested) {
        return;
    }
    fit_requested = true;
    // Once the view is in place: its pane is split while it is made.
    QMetaObject::invokeMethod(
        this,
        [this] {
            fit_requested = false;
            const bool grow = fit_list;
            fit_list = false;
            if (tearing_down) {
                return;
            }
            const int open = OpenColumnsWidth();
            if (GetPane(kLeft) != nullptr && GetPane(kRight) != nullptr) {
                GetSplitter()->SetSplitShares(SideOpenWidth(kLeft, open),
                                              SideOpenWidth(kRight, open));
            }
            // The tree beside a list turned on was split off a side that had
            // no room for the list yet, and keeps its width: it gets the
            // width it opens with back.
            for (uint32_t side : {kLeft, kRight}) {
                CFileSplitter* holder = nullptr;
                QWidget* tree =
                    grow ? GetSplitter()->LocatePane(CPaneInfo(&classCFileTreeView, side), &holder)
                         : nullptr;
                if (tree == nullptr || holder == nullptr || holder->count() != 2 ||
                    holder->indexOf(tree) != 0 || (SideBits(side) & kList) == 0) {
                    continue;
                }
                const QList<int> now = holder->sizes();
                if (now[0] < kTreeWidth) {
                    holder->setSizes({kTreeWidth, std::max(1, now[0] + now[1] - kTreeWidth)});
                }
            }
            // A list turned on gets the room its columns open with, as far
            // as the screen has it, as a window opened with it would.
            const int wanted = FirstSize().width();
            if (!grow || windowState() != Qt::WindowNoState || width() >= wanted) {
                return;
            }
            resize(wanted, height());
            const QRect area = WorkAreaOf(this);
            const QRect frame = frameGeometry();
            if (frame.right() > area.right()) {
                move(std::max(area.left(), pos().x() - (frame.right() - area.right())), pos().y());
            }
        },
        Qt::QueuedConnection);
}

void CBrowseSplt::OnViewHidden(const CRuntimeClass* view, uint32_t side)
{
    if (tearing_down) {
        return;
    }
    const int kind = ViewKind(view);
    QMenu* popup = SidePopup(side);
    if (kind >= 0 && popup != nullptr) {
        const uint32_t* items = side == kLeft ? kLeftItems : kRightItems;
        if (QAction* item = ItemOf(popup, items[kind])) {
            item->setChecked(false);
        }
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            QAction* item = ItemOf(popup, items[i]);
            any = any || (item != nullptr && item->isChecked());
        }
        if (!any) {
            // The side shows nothing any more: it is closed.
            DeleteSubMenu(&DefaultMenu(), popup);
            if (CBrowseFrm* other = GetPane(side == kLeft ? kRight : kLeft)) {
                other->DropStatusBar();
            }
            (side == kLeft ? left : right) = KV_FileManId();
            UpdateTitle();
        }
    }
    OnPaneActivated(nullptr);
}

void CBrowseSplt::OnPaneActivated(KV_FileTreeNode* node)
{
    if (CFileManData* data = GetFocusData()) {
        if (KV_FileTree* tree = data->GetFileTree()) {
            tree->set_act_inf(node);
        }
    }
    RequestCounts();
    FindDataSource(false);
    UpdateDataSourceMenu(nullptr);
}

void CBrowseSplt::UpdateTitle()
{
    QString text;
    for (uint32_t side : {kLeft, kRight}) {
        if (PaneClassOf(side == kLeft ? left : right) == nullptr) {
            continue;
        }
        CBrowseFrm* pane = GetPane(side);
        const QString title = pane != nullptr ? pane->GetTitle() : QString();
        if (!text.isEmpty()) {
            text += QStringLiteral(", ");
        }
        text += title;
        if (QMenu* popup = SidePopup(side)) {
            // A name is shown as it is ("&" no mnemonic); the digit keeps
            // the popup one key away whatever the name's letters.
            QString shown = title;
            shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
            SetMenuItemText(&DefaultMenu(), popup,
                            (side == kLeft ? QStringLiteral("&1 ") : QStringLiteral("&2 ")) +
                                shown);
        }
    }
    if (windowTitle() != text) {
        setWindowTitle(text);
    }
}

void CBrowseSplt::UpdateDataSourceMenu(QWidget* fallback)
{
    CNewMenu& bar = DefaultMenu();
    uint32_t pos = 0;
    CNewMenu* current = FindMenuByText(&bar, QStringLiteral("&Data Source"), &pos, false);
    QWidget* focus = CCommandLayer::WorkFocusOf(this);
    if (focus == nullptr || FromChild(focus) != this) {
        focus = fallback;
    }
    CBrowseFrm* pane = CBrowseFrm::FromChild(focus);
    const char* name = pane != nullptr ? pane->GetProtoPopupName() : nullptr;
    CNewMenu* wanted = name != nullptr
                           ? FindMenuByText(&popups, QString::fromLatin1(name), nullptr, false)
                           : nullptr;
    if (current == wanted && wanted != nullptr) {
        return;
    }
    if (pane == nullptr) {
        // No pane has the focus: the popup goes and none replaces it.
        if (current != nullptr) {
            bar.RemoveItemById(pos, MF_BYPOSITION);
            DrawMenuBar();
        }
        return;
    }
    if (wanted == nullptr) {
        return;
    }
    if (current != nullptr) {
        bar.RemoveItemById(pos, MF_BYPOSITION);
    }
    bar.InsertItemWithIcon(2, QStringLiteral("&Data Source"),
                           MF_POPUP | MF_OWNERDRAW | MF_BYPOSITION,
                           MenuHandleId(wanted->GetSafeHmenu()), -1);
    DrawMenuBar();
}

// ---------------------------------------------------------------------------
// status bar

void CBrowseSplt::SetStatusText(const QString& text, uint32_t code)
{
    if (msg_pane == nullptr) {
        return;
    }
    msg_pane->SetPaneText(code == 0 ? text : QStringLiteral("\r\n%1\r\n%2").arg(code).arg(text));
}

void CBrowseSplt::ShowPaneError(uint32_t side, const QString& text, ErrKind kind)
{
    SetStatusText(text, 1);
    err_side = side;
    err_kind = kind;
    err_text = text;
}

void CBrowseSplt::OnPaneListingFailed(uint32_t side, const QString& text, const KV_PathDef& folder)
{
    // The listing's error notice comes first, as any request's does.
    if (err_side == side && err_kind == ErrKind::Request && err_text == text) {
        err_kind = ErrKind::Listing;
        err_folder = folder;
    }
}

void CBrowseSplt::OnPaneSucceeded(uint32_t side, ErrKind kind)
{
    if (err_side == 0 || (side != 0 && side != err_side)) {
        return;
    }
    if (kind != err_kind && !(kind == ErrKind::Login && err_kind == ErrKind::Connection)) {
        return;
    }
    // Only while the line still shows that error: another text since then
    // stays.
    if (msg_pane != nullptr && msg_pane->PaneText() == QStringLiteral("\r\n1\r\n") + err_text) {
        SetIdleText();
    }
    err_side = 0;
    err_text.clear();
}

void CBrowseSplt::OnPaneListed(uint32_t side, const KV_PathDef& folder)
{
    if (err_side != side) {
        return;
    }
    if (err_kind == ErrKind::Connection ||
        (err_kind == ErrKind::Listing && folder.is_equal(err_folder, true))) {
        OnPaneSucceeded(side, err_kind);
    }
}

void CBrowseSplt::SetIdleText()
{
    SetStatusText(kvres::LoadString(IDS_IDLE_MESSAGE), 0);
}

void CBrowseSplt::ShowNodeCounts(KV_FileTreeNode* node)
{
    if (count_pane == nullptr || size_pane == nullptr) {
        return;
    }
    if (node == nullptr) {
        count_pane->clear();
        size_pane->clear();
        return;
    }
    // A folder without a listing, or whose listing failed, has nothing to
    // count: not 0, and never the engine's "not listed" mark as a number.
    if (node->valid_items() == 0xFFFFFFFFu || node->status() == KV_TREE_NODE_STAT_FAILED) {
        count_pane->clear();
        size_pane->clear();
        return;
    }
    // Counted from the entries the folder holds now: the engine's counters
    // are those of the last listing, and a copy, delete or rename since
    // then changed the entries without one.
    uint32_t items = 0;
    int64_t bytes = 0;
    for (const KV_FileTreeNode* child : node->list()) {
        if (child == nullptr || child->is_dot_dir() || child->temp()) {
            continue;
        }
        ++items;
        if (child->fdc().valid_size(true)) {
            bytes += child->fdc().size(false);
        }
    }
    count_pane->setText(QStringLiteral("%1 %2").arg(items).arg("item(s)"));
    size_pane->setText(FormatByteAmount(static_cast<double>(bytes), false, true));
}

void CBrowseSplt::RequestCounts()
{
    if (counts_requested) {
        return;
    }
    // Once per turn of the event loop, however many notices a batch holds;
    // and counting walks every entry of the folder, so after a count that
    // took long the next waits twenty times as long: a folder of 100,000
    // entries listed in slices was counted again after each.
    counts_requested = true;
    QTimer::singleShot(static_cast<int>(count_ns * 20 / 1000000), this, [this] {
        counts_requested = false;
        QElapsedTimer spent;
        spent.start();
        // The pane with the focus, else the one that had it last (the
        // window may be in the background), else the left one.
        CBrowseFrm* pane = CBrowseFrm::FromChild(CCommandLayer::WorkFocusOf(this));
        if (pane != nullptr && FromChild(pane) == this) {
            counts_pane = pane;
        } else if (counts_pane != nullptr) {
            pane = counts_pane;
        } else {
            pane = GetPane(kLeft);
        }
        CFileManData* data = pane != nullptr ? pane->GetData() : nullptr;
        KV_FileTree* tree = data != nullptr ? data->GetFileTree() : nullptr;
        KV_FileTreeNode* folder = nullptr;
        if (tree != nullptr && !data->GetPath().empty()) {
            folder = tree->find(data->GetPath().list());
        }
        ShowNodeCounts(folder);
        count_ns = spent.nsecsElapsed();
    });
}

QString CBrowseSplt::StatusText() const
{
    return msg_pane != nullptr ? msg_pane->PaneText() : QString();
}

QString CBrowseSplt::CountText() const
{
    return count_pane != nullptr ? count_pane->text() : QString();
}

QString CBrowseSplt::SizeText() const
{
    return size_pane != nullptr ? size_pane->text() : QString();
}

// ---------------------------------------------------------------------------
// closing

bool CBrowseSplt::DestroyIfIdle()
{
    if (isVisible() || destroying || !PanesIdle()) {
        return false;
    }
    destroying = true;
    deleteLater();
    return true;
}

namespace {

// Watches the whole program's input for the first click or key in one
// window: the window's own event filter serves its menus.
class CUseWatch : public QObject
{
public:
    explicit CUseWatch(QWidget* wnd) : QObject(wnd), wnd(wnd) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::KeyPress) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget != nullptr && widget->window() == wnd) {
                static_cast<CBrowseSplt*>(wnd)->SetRestoredUnused(false);
                deleteLater();
            }
        }
        return false;
    }

private:
    QWidget* wnd;
};

} // namespace

void CBrowseSplt::SetRestoredUnused(bool unused)
{
    if (unused && !restored_unused) {
        new CUseWatch(this);
    }
    restored_unused = unused;
}

bool CBrowseSplt::CloseIfRestoredIdle()
{
    if (!restored_unused || destroying || !PanesIdle()) {
        return false;
    }
    hide();
    return DestroyIfIdle();
}

bool CBrowseSplt::PanesIdle() const
{
    for (uint32_t side : {kLeft, kRight}) {
        CBrowseFrm* pane = GetPane(side);
        if (pane == nullptr) {
            continue;
        }
        // A side that never bound a manager holds no lock and so waits for
        // nothing.
        CFileManData* data = pane->GetData();
        KV_FileMan* man = data != nullptr ? data->GetFileMan() : nullptr;
        if (man != nullptr && man->lock_cnt() > 1) {
            return false;
        }
    }
    return true;
}

void CBrowseSplt::closeEvent(QCloseEvent* event)
{
    event->ignore();
    hide();
    if (DestroyIfIdle()) {
        return;
    }
    KV_FileManPool* pool =
        CKivrelApp::Instance() != nullptr ? CKivrelApp::Instance()->GetPool() : nullptr;
    if (pool == nullptr) {
        return;
    }
    for (uint32_t side : {kLeft, kRight}) {
        CBrowseFrm* pane = GetPane(side);
        if (pane != nullptr && pane->GetData() != nullptr) {
            pool->man_trans().add_task(
                KV_FileReqTaskUsgChck(pool->informer(), pane->GetData()->GetManId()));
        }
    }
}

void CBrowseSplt::changeEvent(QEvent* event)
{
    CInnerFrm::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        FindDataSource(false);
    }
}
