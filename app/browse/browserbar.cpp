/*
 * Draws and drives the caption bar of a browse pane. On each paint the bar asks its owner pane for
 * the adapter, browse window, title and folder, and it keeps only the last status and state it
 * read plus what it last drew. A pane without connections gets a drop-down button whose release
 * opens a folder menu built from the mounted volumes. A pane with connections instead gets a
 * status text and a state picture, and a press on that picture opens the connection lamps. Focus
 * changes across the whole application are watched, so that in a two-pane window the bar of the
 * focused pane is drawn raised.
 */
#include "browse/browserbar.h"

#include "browse/browsefrm.h"
#include "browse/browsesplt.h"
#include "browse/filemandata.h"
#include "core/appimages.h"
#include "core/strconv.h"
#include "menus/commands.h"
#include "requests/kv_fileman.h"
#include "res/ids.h"
#include "res/resources.h"
#include "shell/kivrelapp.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStorageInfo>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace {

// The bar's fixed height; kPicture is the side of every picture drawn in it.
constexpr int kBarHeight = 26;
constexpr int kPicture = 16;

// The drop-down button takes the style's scroll-bar extent as both its width and its height.
int ArrowWidth()
{
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

} // namespace

// The status reads "Disconnected" until the first UpdateStatus, which replaces it with the pane's
// own text.
CBrowserBar::CBrowserBar(CBrowseFrm* owner, QWidget* parent)
    : QWidget(parent), owner(owner), status(QStringLiteral("Disconnected"))
{
    setObjectName(QStringLiteral("BrowserBar"));
    setFixedHeight(kBarHeight);
    setMouseTracking(false);
    // The lamps carry out the browse window's own commands, enabled as its
    // menu items are.
    conn_menu.Create(this, ID_CONN_DISCONNECT_ALL, 0, ID_CONN_CONNECT);
    // The lambda captures `this`, but using the bar as the connection's context drops the
    // connection when the bar is destroyed.
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { OnFocusChanged(now); });
}

// The popup is destroyed before the id map is cleared, so no item outlives its folder entry.
CBrowserBar::~CBrowserBar()
{
    folder_popup.DestroyMenu();
    folders.clear();
}

QSize CBrowserBar::sizeHint() const
{
    return QSize(QWidget::sizeHint().width(), kBarHeight);
}

// A bar without an owner counts as local, so it keeps the button and never opens the lamps.
bool CBrowserBar::Local() const
{
    return owner == nullptr || !owner->HasConnection();
}

void CBrowserBar::UpdateStatus()
{
    if (owner == nullptr) {
        return;
    }
    QString text;
    KV_CONN_CLR now = KV_CONN_CLR_NONE;
    // For a pane without connections GetConnStatus leaves both values alone, so the text stays
    // empty and the state stays NONE. On the first call this differs from "Disconnected", so the
    // bar repaints once.
    owner->GetConnStatus(text, now);
    if (text != status || now != state) {
        status = text;
        state = now;
        // Painted at once rather than queued, so a status change shows even while the event loop
        // is busy.
        repaint();
    }
}

void CBrowserBar::OnFocusChanged(QWidget* now)
{
    bool inside = false;
    // Focus on the owner or on any of its descendants counts as inside. A null focus, such as when
    // the application loses focus, counts as outside.
    for (QWidget* w = now; w != nullptr; w = w->parentWidget()) {
        if (w == owner) {
            inside = true;
            break;
        }
    }
    if (inside != focus) {
        focus = inside;
        update();
    }
}

QRect CBrowserBar::GetButtonRect() const
{
    const int w = ArrowWidth();
    return PaneBarButtonRect(rect(), w, w);
}

// Without an adapter the picture is chosen with variant false.
int CBrowserBar::StatePicture() const
{
    CFileManData* data = owner != nullptr ? owner->GetData() : nullptr;
    return GetStateImage(static_cast<int>(state), data != nullptr && data->GetStateVariant());
}

QRect CBrowserBar::GetStateRect() const
{
    // A 16-pixel column ending 5 pixels before the right edge, as tall as the bar. For a bar 300
    // wide it spans x 279 to 294, and a press there opens the lamps.
    const int right = width() - 5;
    return QRect(right - kPicture, 0, kPicture, height());
}

QString CBrowserBar::FolderOf(uint32_t id) const
{
    auto it = folders.find(id);
    return it != folders.end() ? it->second : QString();
}

// Keeps the focus where it is if it is already inside the pane. Otherwise it tries the active
// view, then the splitter's first widget, then the pane itself. The owner must be non-null; the
// only caller checks this first.
void CBrowserBar::FocusPane()
{
    QWidget* target = nullptr;
    for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
        if (w == owner) {
            target = QApplication::focusWidget();
            break;
        }
    }
    if (target == nullptr) {
        target = owner->GetActiveView();
    }
    if (target == nullptr && owner->GetSplitter() != nullptr && owner->GetSplitter()->count() > 0) {
        target = owner->GetSplitter()->widget(0);
    }
    if (target == nullptr) {
        target = owner;
    }
    target->setFocus(Qt::MouseFocusReason);
}

void CBrowserBar::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (owner == nullptr || event->button() != Qt::LeftButton) {
        return;
    }
    FocusPane();
    const QPoint at = event->position().toPoint();
    // On a local bar only the button reacts to a press, and it is redrawn, 1 pixel wider on each
    // side, only when Press reports a change.
    if (Local()) {
        if (button.Press(GetButtonRect().contains(at))) {
            update(GetButtonRect().adjusted(-1, -1, 1, 1));
        }
        return;
    }
    if (GetStateRect().contains(at)) {
        conn_menu.Open(mapToGlobal(at));
    }
}

void CBrowserBar::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    // Mouse tracking is off, so these events arrive only while a button is held, that is, while
    // the drop-down may be pressed.
    if (Local() && button.Move(GetButtonRect().contains(event->position().toPoint()))) {
        update(GetButtonRect().adjusted(-1, -1, 1, 1));
    }
}

void CBrowserBar::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (!Local() || event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint at = event->position().toPoint();
    // The button is redrawn whatever Release returns, so a press dragged off the button still
    // springs back.
    const bool show = button.Release(GetButtonRect().contains(at));
    update(GetButtonRect().adjusted(-1, -1, 1, 1));
    if (!show) {
        return;
    }
    // The menu is rebuilt on every release, so volumes mounted since the last one appear.
    QMenu* menu = BuildFolderMenu(MountedVolumes());
    if (menu != nullptr && !menu->isEmpty()) {
        // Right-aligned at the release point.
        QPoint global = mapToGlobal(at);
        // Moving left by the menu's width puts the menu's right edge at the release point.
        global.rx() -= menu->sizeHint().width();
        menu->popup(global);
    }
}

std::vector<PaneBarVolume> CBrowserBar::MountedVolumes()
{
    std::vector<PaneBarVolume> volumes;
    for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
        // Volumes that are not ready, such as an empty removable drive, are left out.
        if (info.isValid() && info.isReady()) {
            volumes.push_back({info.rootPath(), info.displayName()});
        }
    }
    return volumes;
}

QMenu* CBrowserBar::BuildFolderMenu(const std::vector<PaneBarVolume>& volumes)
{
    // Clearing the map first makes FolderOf return empty for ids of the old popup.
    folders.clear();
    // A fresh popup each time, drawn in the program's menu look like every
    // other menu; its items run in the browse window.
    folder_popup.DestroyMenu();
    folder_popup.LoadMenu(new QMenu(this));
    folder_popup.SetOwnerWindow(CBrowseSplt::FromChild(owner));
    for (const PaneBarItem& item : PaneBarFolderItems(volumes)) {
        // The id-to-path map lets a command id from this popup be turned back into its folder.
        folders[item.id] = item.path;
        folder_popup.AppendItemWithIcon(0, item.id, item.name, -1);
    }
    return folder_popup.GetSafeHmenu();
}

void CBrowserBar::paintEvent(QPaintEvent*)
{
    CFileManData* data = owner != nullptr ? owner->GetData() : nullptr;
    CBrowseSplt* wnd = owner != nullptr ? owner->GetBrowseWnd() : nullptr;
    // Nothing is drawn without an adapter or a window, and ShownFolder reports empty.
    if (data == nullptr || wnd == nullptr) {
        shown_folder.clear();
        return;
    }
    QPainter p(this);
    const QPalette& pal = palette();
    const QRect item = rect();
    // A lone pane is never drawn raised, even when it has the focus.
    const bool active = focus && wnd->IsTwoPane();
    QColor text_colour;
    if (active) {
        p.fillRect(item, pal.color(QPalette::Dark));
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(item.topLeft(), item.topRight());
        p.drawLine(item.topLeft(), item.bottomLeft());
        p.setPen(pal.color(QPalette::Shadow));
        p.drawLine(item.bottomLeft(), item.bottomRight());
        p.drawLine(item.topRight(), item.bottomRight());
        text_colour = pal.color(QPalette::HighlightedText);
    } else {
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(item.topLeft(), item.topRight());
        p.drawLine(item.topLeft(), item.bottomLeft());
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(item.bottomLeft(), item.bottomRight());
        p.drawLine(item.topRight(), item.bottomRight());
        text_colour = pal.color(QPalette::ButtonText);
    }
    QRect work = item.adjusted(0, 2, 0, 0);

    const CKivrelApp* app = CKivrelApp::Instance();
    const QFont bold = app != nullptr ? app->GetFont(1) : font();
    const QFont normal = app != nullptr ? app->GetFont(0) : font();

    // Picture of the data source's kind.
    int icon_w = 0;
    const int kind = data->GetFileMan() != nullptr
                         ? GetManTypeImage(static_cast<uint32_t>(data->GetFileMan()->type()))
                         : -1;
    if (app != nullptr && kind >= 0) {
        app->GetDsImageList().Icon(kind).paint(
            &p, QRect(work.left() + 1, work.top() + (work.height() - kPicture) / 2, kPicture,
                      kPicture));
    }
    // The picture's room is reserved even when no picture is drawn, so the title always starts 23
    // pixels in.
    icon_w = kPicture;

    p.setPen(text_colour);

    // Right end first: the status and the state picture keep their room, and
    // the title gives way to them in a narrow pane.
    int limit = work.right() + 1;
    // `limit` is the exclusive right end still free for the title and the folder.
    if (Local()) {
        QStyleOption opt;
        opt.initFrom(this);
        opt.rect = GetButtonRect();
        opt.state |= QStyle::State_Enabled;
        if (button.Pressed()) {
            opt.state |= QStyle::State_Sunken;
        }
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &opt, &p, this);
        style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &opt, &p, this);
        limit -= GetButtonRect().width();
    } else {
        p.setFont(normal);
        const QRect text_space(work.left(), work.top(), work.width() - kPicture - 9, work.height());
        p.drawText(text_space, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, status);
        if (app != nullptr) {
            app->GetDsImageList()
                .Icon(StatePicture())
                .paint(&p, QRect(text_space.right() + 1 + 6,
                                 work.top() + (work.height() - kPicture) / 2, kPicture, kPicture));
        }
        // The status sits right-aligned in a space ending 25 pixels before the edge. For a bar 400
        // wide with a status 80 wide, limit becomes 400 − 80 − 25 = 295.
        limit -= QFontMetrics(normal).horizontalAdvance(status) + kPicture + 9;
    }

    // Title in bold. Titles come from the server's data-source names: plain
    // text, drawn as it stands, shortened with an ellipsis to end before the
    // right end rather than run under the status.
    p.setPen(text_colour);
    p.setFont(bold);
    const QFontMetrics bold_metrics(bold);
    const int title_left = work.left() + icon_w + 7;
    // Continuing that example, the title gets 295 − 6 − 23 = 266 pixels, clamped at 0 in a very
    // narrow pane.
    const int title_room = std::max(0, limit - 6 - title_left);
    shown_title = bold_metrics.elidedText(owner->GetTitle(), Qt::ElideRight, title_room);
    const int title_right = title_left + bold_metrics.horizontalAdvance(shown_title);
    // The rectangle covers only the drawn width of the title, not the whole room it was given.
    shown_title_rect = QRect(title_left, work.top(), title_right - title_left, work.height());
    p.drawText(QRect(title_left, work.top(), title_room, work.height()),
               Qt::AlignVCenter | Qt::TextSingleLine, shown_title);

    // Folder: the longest form that fits between the title and the right end.
    const int left = title_right + 10;
    const int right = limit - 6;
    shown_folder.clear();
    if (right > left) {
        const KV_PathDef& folder = data->GetPath();
        const uint32_t forms = folder.entries();
        shown_folder = PaneBarFolderText(
            [&](uint32_t i) -> QString {
                // Indices past the path's forms give empty text.
                if (i >= forms) {
                    return {};
                }
                KV_String text;
                data->GetPathText(text, folder, false, i);
                // An empty form or the "..." form is passed on as it stands, without going through
                // GetDirText.
                if (text.empty() || ToQ(text) == QLatin1String("...")) {
                    return ToQ(text);
                }
                // The folders' names are anyone's.
                return ToShownQ(data->GetDirText(text));
            },
            [&](const QString& s) { return bold_metrics.horizontalAdvance(s); }, right - left);
        if (!shown_folder.isEmpty()) {
            p.drawText(QRect(left, work.top(), right - left, work.height()),
                       Qt::AlignVCenter | Qt::TextSingleLine, shown_folder);
        }
    }
}
