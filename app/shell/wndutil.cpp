#include "shell/wndutil.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

const char* const kKeyX = "ScreenX";
const char* const kKeyY = "ScreenY";
const char* const kKeyCX = "ScreenCX";
const char* const kKeyCY = "ScreenCY";

// Part of a window that stays on the screen, and the smallest saved size that
// is taken as it is.
const int kOnScreen = 30;

QSize PrimaryScreenSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen == nullptr ? QSize() : screen->size();
}

// The top-left corner of a frame of `size` at `at`, moved into `area` where
// the frame would reach past it; a frame larger than the area keeps its
// top-left corner, and so its title bar, inside.
QPoint InArea(const QRect& area, const QSize& size, const QPoint& at)
{
    return QPoint(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())),
                  std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height())));
}

const char kPlacerName[] = "kv_frame_placer";

// Waits for the window manager to frame its window, then moves the frame
// where it belongs (the place asked for, or where it stands) and into the
// work area, once, and goes. Without a window manager no frame comes and it
// does nothing. The frame's size and extents are known only once the window
// is framed; its place may still be the one from before, but the move is
// made to a place on the screen, through the frame's extents, and so holds
// either way.
class CFramePlacer : public QObject
{
public:
    CFramePlacer(QWidget* wnd, const QPoint& at, bool has_at)
        : QObject(wnd), wnd(wnd), at(at), has_at(has_at)
    {
        setObjectName(QString::fromLatin1(kPlacerName));
        wnd->installEventFilter(this);
        Watch();
        Check();
    }

    // A placer that a later one replaces: it does nothing more.
    void Retire()
    {
        done = true;
        setObjectName(QString());
        deleteLater();
    }

    bool eventFilter(QObject* obj, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Expose:
        case QEvent::WinIdChange:
            Watch();
            Check();
            break;
        default:
            break;
        }
        return QObject::eventFilter(obj, event);
    }

private:
    // The frame's extents come with events of the native window, which the
    // widget does not always see.
    void Watch()
    {
        QWindow* handle = wnd->windowHandle();
        if (handle != nullptr && handle != watched) {
            if (watched != nullptr) {
                watched->removeEventFilter(this);
            }
            handle->installEventFilter(this);
            watched = handle;
        }
    }

    void Check()
    {
        if (done || !wnd->isWindow() || !wnd->isVisible() || wnd->windowHandle() == nullptr ||
            wnd->windowHandle()->frameMargins().isNull()) {
            return;
        }
        done = true;
        // Not from inside the window's own event: the move goes to the
        // window manager, whose answer comes back as events of the window.
        QTimer::singleShot(0, this, [this] { Settle(); });
    }

    void Settle()
    {
        if (objectName().isEmpty()) {
            return; // retired meanwhile
        }
        const Qt::WindowStates placed_by_wm =
            Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
        if (wnd->isWindow() && wnd->isVisible() && (wnd->windowState() & placed_by_wm) == 0) {
            const QRect frame = wnd->frameGeometry();
            const QPoint want =
                InArea(WorkAreaOf(wnd), frame.size(), has_at ? at : frame.topLeft());
            if (want != frame.topLeft()) {
                wnd->move(want);
            }
        }
        Retire();
    }

    QWidget* const wnd;
    QPointer<QWindow> watched;
    const QPoint at;
    const bool has_at;
    bool done = false;
};

// Gives `wnd` a new placer, retiring the one it has.
void Install(QWidget* wnd, const QPoint& at, bool has_at)
{
    for (QObject* child : wnd->findChildren<QObject*>(QString::fromLatin1(kPlacerName),
                                                      Qt::FindDirectChildrenOnly)) {
        if (auto* old = dynamic_cast<CFramePlacer*>(child)) {
            old->Retire();
        }
    }
    new CFramePlacer(wnd, at, has_at);
}

} // namespace

bool SaveWndPlacement(QSettings& settings, const QString& section, const QWidget* wnd)
{
    if (wnd == nullptr || !wnd->isWindow()) {
        return false;
    }
    const QRect r = wnd->normalGeometry().isValid() ? wnd->normalGeometry() : wnd->geometry();
    settings.beginGroup(section);
    settings.setValue(kKeyX, r.x());
    settings.setValue(kKeyY, r.y());
    settings.setValue(kKeyCX, r.width());
    settings.setValue(kKeyCY, r.height());
    settings.endGroup();
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool LoadWndPos(QSettings& settings, const QString& section, QRect& rect, const QSize& screen)
{
    settings.beginGroup(section);
    bool ok[4] = {false, false, false, false};
    const int x = settings.value(kKeyX, -1).toInt(&ok[0]);
    const int y = settings.value(kKeyY, -1).toInt(&ok[1]);
    const int cx = settings.value(kKeyCX, -1).toInt(&ok[2]);
    const int cy = settings.value(kKeyCY, -1).toInt(&ok[3]);
    settings.endGroup();
    // A value that is no number counts as missing.
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || x < 0 || y < 0 || cx < 0 || cy < 0) {
        return false;
    }
    int left = x;
    int top = y;
    if (left + kOnScreen > screen.width()) {
        left = screen.width() - kOnScreen;
    }
    if (top + kOnScreen > screen.height()) {
        top = screen.height() - kOnScreen;
    }
    // A screen smaller than the strip that must stay on it pins the corner.
    left = std::max(left, 0);
    top = std::max(top, 0);
    const int width = cx < kOnScreen ? rect.width() : cx;
    const int height = cy < kOnScreen ? rect.height() : cy;
    rect = QRect(left, top, width, height);
    return true;
}

bool LoadWndPos(QSettings& settings, const QString& section, QRect& rect)
{
    return LoadWndPos(settings, section, rect, PrimaryScreenSize());
}

bool LoadWndPlacement(QSettings& settings, const QString& section, QWidget* wnd)
{
    if (wnd == nullptr) {
        return false;
    }
    QRect r = wnd->geometry();
    if (!LoadWndPos(settings, section, r)) {
        return false;
    }
    wnd->setGeometry(r);
    KeepFrameOnScreen(wnd);
    return true;
}

QRect WorkAreaOf(const QWidget* wnd)
{
    const QScreen* screen = wnd != nullptr ? wnd->screen() : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QMargins FrameMarginsOf(const QWidget* wnd)
{
    const auto framed = [](const QWidget* w) {
        const QWindow* handle = w->isVisible() ? w->windowHandle() : nullptr;
        return handle != nullptr ? handle->frameMargins() : QMargins();
    };
    if (wnd != nullptr) {
        if (const QMargins own = framed(wnd); !own.isNull()) {
            return own;
        }
    }
    // The window manager frames windows of a kind alike: one of the same
    // kind first.
    QMargins any;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w == wnd || !w->isWindow() || w->windowType() == Qt::Popup ||
            w->windowType() == Qt::ToolTip) {
            continue;
        }
        const QMargins m = framed(w);
        if (m.isNull()) {
            continue;
        }
        if (wnd == nullptr || w->windowType() == wnd->windowType()) {
            return m;
        }
        if (any.isNull()) {
            any = m;
        }
    }
    return any;
}

void PlaceFrame(QWidget* wnd, const QPoint& at)
{
    if (wnd == nullptr || !wnd->isWindow()) {
        return;
    }
    if (!wnd->isVisible() && wnd->testAttribute(Qt::WA_WState_Created)) {
        // A native window that exists places itself by its client area
        // until it is shown: the frame it will get goes around it.
        const QMargins m = FrameMarginsOf(wnd);
        wnd->move(at + QPoint(m.left(), m.top()));
    } else {
        // Not made yet, it is placed by its frame when it is; shown, Qt
        // takes the frame's extents into account.
        wnd->move(at);
    }
    Install(wnd, at, true);
}

void KeepFrameOnScreen(QWidget* wnd)
{
    if (wnd != nullptr) {
        Install(wnd, QPoint(), false);
    }
}

void ResizeWnd(QWidget* wnd, const QSize& size)
{
    if (wnd == nullptr) {
        return;
    }
    const Qt::WindowStates placed_by_wm =
        Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    QWindow* handle = wnd->isWindow() && wnd->isVisible() ? wnd->windowHandle() : nullptr;
    // A resize goes to the window manager with the place Qt last read for
    // the native window; the widget keeps the one the program gave it until
    // the window manager tells another.
    if (handle != nullptr && handle->handle() != nullptr &&
        (wnd->windowState() & placed_by_wm) == 0 &&
        handle->position() != wnd->geometry().topLeft()) {
        handle->setPosition(wnd->geometry().topLeft());
    }
    wnd->resize(size);
}

int MenuBarFullWidth(const QMenuBar* bar)
{
    if (bar == nullptr) {
        return 0;
    }
    // As the bar lays out its items.
    const QStyle* style = bar->style();
    const int spacing = style->pixelMetric(QStyle::PM_MenuBarItemSpacing, nullptr, bar);
    const int margin = style->pixelMetric(QStyle::PM_MenuBarHMargin, nullptr, bar);
    const int frame = style->pixelMetric(QStyle::PM_MenuBarPanelWidth, nullptr, bar);
    int width = 2 * (margin + frame);
    for (QAction* action : bar->actions()) {
        if (!action->isVisible() || action->isSeparator()) {
            continue;
        }
        QStyleOptionMenuItem opt;
        opt.initFrom(bar);
        opt.menuItemType = QStyleOptionMenuItem::Normal;
        opt.text = action->text();
        opt.icon = action->icon();
        const QSize text = bar->fontMetrics().size(Qt::TextShowMnemonic, action->text());
        width += style->sizeFromContents(QStyle::CT_MenuBarItem, &opt, text, bar).width() + spacing;
    }
    return width;
}

QString FormatByteAmount(double amount, bool speed, bool variable_decimals)
{
    static const char* const kSizeUnits[] = {"byte(s)", "kB", "MB", "GB", "TB"};
    static const char* const kSpeedUnits[] = {"b", "kB", "MB", "GB", "TB"};
    const int kUnits = 5;
    int i = 0;
    while (amount / 1024.0 > 1.0 && i + 1 < kUnits) {
        amount /= 1024.0;
        ++i;
    }
    if (!speed) {
        return QString::asprintf("%.2f %s", amount, kSizeUnits[i]);
    }
    const char* format = "%.2f %s/s";
    if (variable_decimals && amount >= 100.0) {
        format = "%.0f %s/s";
    } else if (variable_decimals && amount >= 10.0) {
        format = "%.1f %s/s";
    }
    return QString::asprintf(format, amount, kSpeedUnits[i]);
}

int CalcTextHeight(const QWidget* wnd, const QFont* font, const QString& text, int width, int flags)
{
    const QFont& f = font != nullptr ? *font : wnd != nullptr ? wnd->font() : QApplication::font();
    const QFontMetrics metrics(f);
    return metrics.boundingRect(QRect(0, 0, width, 0), flags, text).height();
}

bool IsFocusIn(const QWidget* wnd)
{
    if (wnd == nullptr) {
        return false;
    }
    for (const QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
        if (w == wnd) {
            return true;
        }
    }
    return false;
}

bool IsEditControl(const QWidget* wnd)
{
    return qobject_cast<const QLineEdit*>(wnd) != nullptr ||
           qobject_cast<const QTextEdit*>(wnd) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(wnd) != nullptr;
}

QString OneLineBreaks(const QString& text)
{
    if (!text.contains(QLatin1Char('\r'))) {
        return text;
    }
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

QString PlainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}
