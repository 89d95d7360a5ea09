/*
 * Routes numbered commands to handlers registered per object, and keeps each window's actions
 * enabled, checked and labelled to match. Registrations live in one process-wide table keyed by
 * the target object and are dropped when that object is destroyed. Each top-level window gets one
 * layer, found by its object name. The layer builds a route from the work-area widget that last
 * held the focus, up through its parents to the window, then to the application. Updating and
 * executing walk that route and take the first matching enabler or handler. An application-wide
 * event filter records the work focus and schedules one coalesced refresh after input, focus and
 * show events.
 */
#include "menus/commands.h"

#include "res/resources.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QWidget>

namespace {

// One registration: an inclusive id range from first to last, with a handler, an enabler or both;
// Find skips an entry whose wanted callable is empty.
struct Entry
{
    uint32_t first;
    uint32_t last;
    KV_CmdHandler handler;
    KV_CmdEnabler enabler;
};

// Every layer created, held as guarded pointers so a layer destroyed with its window reads as
// null; the constructor prunes those nulls before appending.
QList<QPointer<CCommandLayer>>& Layers()
{
    static QList<QPointer<CCommandLayer>> layers;
    return layers;
}

// Registrations per target in the order made; Find returns the first match, so an earlier range
// shadows a later overlapping one on the same target.
QHash<const QObject*, QList<Entry>>& Targets()
{
    static QHash<const QObject*, QList<Entry>> map;
    return map;
}

void Register(QObject* target, Entry entry)
{
    if (target == nullptr) {
        return;
    }
    auto& map = Targets();
    // Only a target's first registration connects destroyed, so each target has one connection;
    // the lambda uses the captured pointer only as a key after the object has gone.
    if (!map.contains(target)) {
        QObject::connect(target, &QObject::destroyed, [target] { Targets().remove(target); });
    }
    map[target].append(std::move(entry));
    // What is enabled may have changed for every window.
    CCommandLayer::RequestUpdateAll();
}

const Entry* Find(const QObject* target, uint32_t id, bool wantEnabler)
{
    const auto it = Targets().constFind(target);
    if (it == Targets().constEnd()) {
        return nullptr;
    }
    for (const Entry& e : *it) {
        // Example: an entry 100 to 105 with only an enabler matches Find(t, 103, true) but is
        // skipped by Find(t, 103, false), letting a later entry supply the handler.
        if (id >= e.first && id <= e.last && (wantEnabler ? bool(e.enabler) : bool(e.handler))) {
            return &e;
        }
    }
    return nullptr;
}

// A widget of the window's work area: inside it, and not the window itself
// nor part of its menu bar, toolbars or status bar; a text field the user
// types into counts wherever it stands.
bool IsWorkWidget(const QWidget* window, const QWidget* w)
{
    if (w == nullptr || w == window || !window->isAncestorOf(w)) {
        return false;
    }
    // A line edit counts even inside a toolbar or status bar, so typing commands reach it there.
    if (qobject_cast<const QLineEdit*>(w) != nullptr) {
        return true;
    }
    // The walk stops below the window itself, so only containers inside it are checked.
    for (const QWidget* p = w; p != nullptr && p != window; p = p->parentWidget()) {
        if (qobject_cast<const QMenuBar*>(p) != nullptr ||
            qobject_cast<const QToolBar*>(p) != nullptr ||
            qobject_cast<const QStatusBar*>(p) != nullptr) {
            return false;
        }
    }
    return true;
}

// The window holds `w` or owns the window that holds it (its menus and
// dialogs).
bool OwnsFocus(const QWidget* window, const QWidget* w)
{
    // A menu may have no parent (the window's popups are kept apart).
    if (w != nullptr && qobject_cast<const QMenu*>(w->window()) != nullptr) {
        return true;
    }
    // Climbs from the top-level holding w through the top-levels of each parent, so a dialog
    // parented anywhere inside the window counts as owned.
    for (const QWidget* top = w != nullptr ? w->window() : nullptr; top != nullptr;
         top = top->parentWidget() != nullptr ? top->parentWidget()->window() : nullptr) {
        if (top == window) {
            return true;
        }
    }
    return false;
}

// The nearest widget around `w` inside `window`'s work area that takes the
// focus by a click: where the keys belong once `w` has gone.
QWidget* WorkHost(const QWidget* window, const QWidget* w)
{
    for (QWidget* p = w != nullptr ? w->parentWidget() : nullptr; p != nullptr && p != window;
         p = p->parentWidget()) {
        if ((p->focusPolicy() & Qt::ClickFocus) != 0 && IsWorkWidget(window, p)) {
            return p;
        }
    }
    return nullptr;
}

// Order: a visible work widget with the focus wins; a focus or active window belonging elsewhere
// gives null; otherwise the remembered widget is used, or its host once it is gone or hidden.
QWidget* WorkFocusIn(const QWidget* window, const QPointer<QWidget>& remembered,
                     const QPointer<QWidget>& host)
{
    QWidget* focus = QApplication::focusWidget();
    // A name editor that closed may keep the focus, hidden, until it goes.
    if (IsWorkWidget(window, focus) && focus->isVisibleTo(window)) {
        return focus;
    }
    // Another window is active (not one this window owns): the commands
    // have no target here.
    const QWidget* active = QApplication::activeWindow();
    if ((focus != nullptr && !OwnsFocus(window, focus)) ||
        (active != nullptr && !OwnsFocus(window, active))) {
        return nullptr;
    }
    // A name editor that closed while the menu bar held the focus leaves
    // the commands to its view.
    QWidget* last = remembered.data();
    if ((last == nullptr || !last->isVisibleTo(window)) && host != nullptr) {
        last = host.data();
    }
    return IsWorkWidget(window, last) ? last : nullptr;
}

} // namespace

// Parented to the window so it dies with it; the filter sees every object's events, hence the
// checks against window_ in eventFilter.
CCommandLayer::CCommandLayer(QWidget* window) : QObject(window), window_(window)
{
    setObjectName(QStringLiteral("kv_commands"));
    // A single-shot zero-interval timer: every request made in one pass of the event loop yields
    // one UpdateActions.
    idle_.setSingleShot(true);
    idle_.setInterval(0);
    connect(&idle_, &QTimer::timeout, this, &CCommandLayer::UpdateActions);
    qApp->installEventFilter(this);
    if (IsWorkWidget(window_, QApplication::focusWidget())) {
        work_focus_ = QApplication::focusWidget();
        work_host_ = WorkHost(window_, work_focus_);
    }
    Layers().removeAll(nullptr);
    Layers().append(this);
}

void CCommandLayer::RequestUpdate()
{
    // Leaving an active timer alone keeps requests from postponing the pending refresh.
    if (!idle_.isActive()) {
        idle_.start();
    }
}

void CCommandLayer::RequestUpdateAll()
{
    for (const QPointer<CCommandLayer>& layer : Layers()) {
        if (layer != nullptr) {
            layer->RequestUpdate();
        }
    }
}

CCommandLayer* CCommandLayer::Of(QWidget* widget)
{
    if (widget == nullptr) {
        return nullptr;
    }
    QWidget* window = widget->window();
    // Only a direct child of the window with this name is taken, and one is created when missing,
    // so each window has at most one layer made here.
    auto* layer = window->findChild<CCommandLayer*>(QStringLiteral("kv_commands"),
                                                    Qt::FindDirectChildrenOnly);
    return layer != nullptr ? layer : new CCommandLayer(window);
}

void CCommandLayer::On(QObject* target, uint32_t id, KV_CmdHandler handler, KV_CmdEnabler enabler)
{
    Register(target, Entry{id, id, std::move(handler), std::move(enabler)});
}

void CCommandLayer::OnRange(QObject* target, uint32_t first, uint32_t last, KV_CmdHandler handler,
                            KV_CmdEnabler enabler)
{
    Register(target, Entry{first, last, std::move(handler), std::move(enabler)});
}

void CCommandLayer::OnUpdate(QObject* target, uint32_t id, KV_CmdEnabler enabler)
{
    Register(target, Entry{id, id, {}, std::move(enabler)});
}

QWidget* CCommandLayer::WorkFocus() const
{
    return WorkFocusIn(window_, work_focus_, work_host_);
}

QWidget* CCommandLayer::WorkFocusOf(const QWidget* widget)
{
    if (widget == nullptr) {
        return nullptr;
    }
    QWidget* window = widget->window();
    auto* layer = window->findChild<CCommandLayer*>(QStringLiteral("kv_commands"),
                                                    Qt::FindDirectChildrenOnly);
    // A window without a layer has no remembered focus, so only the current focus can make a
    // target.
    return layer != nullptr ? layer->WorkFocus() : WorkFocusIn(window, nullptr, nullptr);
}

QList<QObject*> CCommandLayer::Route() const
{
    QList<QObject*> route;
    QObject* start = window_;
    if (QWidget* focus = WorkFocus()) {
        start = focus;
    }
    // The walk stops at the window, so objects above it never receive its commands; the
    // application comes last as the fallback.
    for (QObject* o = start; o != nullptr; o = o->parent()) {
        route.append(o);
        if (o == window_) {
            break;
        }
    }
    route.append(qApp);
    return route;
}

bool CCommandLayer::HasHandler(uint32_t id) const
{
    for (const QObject* o : Route()) {
        if (Find(o, id, false) != nullptr) {
            return true;
        }
    }
    return false;
}

void CCommandLayer::Update(CCmdUI& ui, bool disableIfNoHandler)
{
    for (const QObject* o : Route()) {
        if (const Entry* e = Find(o, ui.m_nID, true)) {
            e->enabler(ui);
            break;
        }
    }
    // When no enabler set the state, the command is enabled just when some object on the route
    // handles it; ids from 0xF000 up skip this and keep whatever state CCmdUI gave them.
    if (disableIfNoHandler && !ui.enable_changed) {
        ui.enabled = HasHandler(ui.m_nID);
        ui.enable_changed = true;
    }
}

bool CCommandLayer::Execute(uint32_t id)
{
    CCmdUI ui(id);
    // A disabled command runs nothing, so enablers also guard shortcuts and menu clicks.
    Update(ui, id < 0xF000);
    if (!ui.enabled) {
        return false;
    }
    for (const QObject* o : Route()) {
        if (const Entry* e = Find(o, id, false)) {
            // The handler may change the route (close the window); keep a
            // copy of it.
            const KV_CmdHandler handler = e->handler;
            handler(id);
            // start() restarts the timer, so the actions refresh after the handler's changes.
            idle_.start();
            return true;
        }
    }
    return false;
}

// Without a window only application-wide handlers are tried, and no enabler is consulted.
bool CCommandLayer::Execute(QWidget* window, uint32_t id)
{
    if (window != nullptr) {
        return Of(window)->Execute(id);
    }
    if (const Entry* e = Find(qApp, id, false)) {
        const KV_CmdHandler handler = e->handler;
        handler(id);
        return true;
    }
    return false;
}

QAction* CCommandLayer::Action(uint32_t id)
{
    // One action per id per layer, created on first request and reused.
    if (QAction* found = actions_.value(id, nullptr)) {
        return found;
    }
    auto* action = new QAction(window_);
    action->setObjectName(kvres::CommandName(id));
    action->setData(id);
    const QString prompt = kvres::LoadString(id);
    // The resource string splits at its first newline: "Opens a file\nOpen" gives the status tip
    // "Opens a file" and the text "Open"; without a newline both get the whole string.
    const qsizetype nl = prompt.indexOf(QLatin1Char('\n'));
    action->setStatusTip(nl < 0 ? prompt : prompt.left(nl));
    action->setText(nl < 0 ? prompt : prompt.mid(nl + 1));
    // Added to the window with a window-wide context, so its shortcut works while this window is
    // active, even when no menu shows the action.
    action->setShortcutContext(Qt::WindowShortcut);
    window_->addAction(action);
    connect(action, &QAction::triggered, this, [this, id] { Execute(id); });
    actions_.insert(id, action);
    return action;
}

bool CCommandLayer::LoadAccelerators(uint32_t tableId)
{
    const std::vector<kvres::Accelerator>* table = kvres::FindAccelerators(tableId);
    if (table == nullptr) {
        return false;
    }
    // Keys are grouped per command in the order commands first appear: entries (A, k1), (B, k2),
    // (A, k3) give A the shortcuts k1 and k3 and B only k2. An unknown table changes nothing.
    QHash<uint32_t, QList<QKeySequence>> keys;
    QList<uint32_t> order;
    for (const kvres::Accelerator& a : *table) {
        if (!keys.contains(a.command)) {
            order.append(a.command);
        }
        keys[a.command].append(QKeySequence(a.key));
    }
    for (uint32_t id : order) {
        Action(id)->setShortcuts(keys.value(id));
    }
    return true;
}

void CCommandLayer::Apply(const CCmdUI& ui, QAction* action)
{
    // Only what the enabler or Update touched is applied; a negative check leaves the checkable
    // state alone.
    if (ui.enable_changed) {
        action->setEnabled(ui.enabled);
    }
    if (ui.check >= 0) {
        action->setCheckable(true);
        action->setChecked(ui.check != 0);
    }
    if (ui.text_set) {
        action->setText(ui.text);
    }
}

void CCommandLayer::UpdateMenu(QMenu* popup)
{
    if (popup == nullptr) {
        return;
    }
    // An enabler may change the menu: walk a snapshot and skip what left it.
    QList<QPointer<QAction>> items;
    for (QAction* a : popup->actions()) {
        items.append(a);
    }
    for (const QPointer<QAction>& action : items) {
        if (action == nullptr || action->isSeparator() || !popup->actions().contains(action)) {
            continue;
        }
        // A submenu item is enabled like the command of its first entry; a submenu starting with a
        // separator, a nested submenu or an item without an id is left as it is.
        if (QMenu* sub = action->menu()) {
            const QList<QAction*> subItems = sub->actions();
            if (subItems.isEmpty() || subItems[0]->isSeparator() ||
                subItems[0]->menu() != nullptr) {
                continue;
            }
            const uint32_t first = subItems[0]->data().toUInt();
            if (first == 0) {
                continue;
            }
            CCmdUI ui(first);
            Update(ui, false);
            if (ui.enable_changed) {
                action->setEnabled(ui.enabled);
            }
            continue;
        }
        const uint32_t id = action->data().toUInt();
        // Items whose data holds no id are not commands and keep their state.
        if (id == 0) {
            continue;
        }
        CCmdUI ui(id);
        Update(ui, id < 0xF000);
        Apply(ui, action);
    }
}

void CCommandLayer::UpdateActions()
{
    for (auto it = actions_.constBegin(); it != actions_.constEnd(); ++it) {
        CCmdUI ui(it.key());
        Update(ui, it.key() < 0xF000);
        Apply(ui, it.value());
    }
}

void CCommandLayer::KeysBackFromMenuBar()
{
    // Acts only for this window while it is active and no popup is open.
    if (QApplication::activePopupWidget() != nullptr || QApplication::activeWindow() != window_) {
        return;
    }
    // The menu bar keeps an item current while it holds the keys; a focus
    // elsewhere is one the user chose, or the one the menu bar gave back.
    QWidget* focus = QApplication::focusWidget();
    const auto* bar = qobject_cast<const QMenuBar*>(focus);
    if (focus != nullptr &&
        (bar == nullptr || bar->window() != window_ || bar->activeAction() != nullptr)) {
        return;
    }
    // The keys return to the work focus only when that widget can take them by a click.
    QWidget* to = WorkFocus();
    if (to != nullptr && to->isVisible() && to->isEnabled() &&
        (to->focusPolicy() & Qt::ClickFocus) != 0) {
        to->setFocus(Qt::MenuBarFocusReason);
    }
}

bool CCommandLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn && watched->isWidgetType() &&
        IsWorkWidget(window_, static_cast<QWidget*>(watched))) {
        work_focus_ = static_cast<QWidget*>(watched);
        work_host_ = WorkHost(window_, work_focus_);
    }
    // Queued, so the check runs after the menu bar has finished handling the event.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
         event->type() == QEvent::MouseButtonRelease) &&
        qobject_cast<QMenuBar*>(watched) != nullptr &&
        static_cast<QWidget*>(watched)->window() == window_) {
        // Looked at once the menu bar has handled the event.
        QMetaObject::invokeMethod(this, &CCommandLayer::KeysBackFromMenuBar, Qt::QueuedConnection);
    }
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
    case QEvent::Show:
        RequestUpdate();
        break;
    default:
        break;
    }
    // Events are never consumed here; the filter only observes them.
    return QObject::eventFilter(watched, event);
}
