/*
 * The program's control window: a tool window with the data-source and transfer panes, a toolbar,
 * two speed panes in the status bar, and a tray icon with its own menu. Engine notices arrive as
 * posted events; OnInformerNtf drains them in batches and HandleMsg dispatches each one. HandleMsg
 * drives the auto exit, shutdown or suspend, the error boxes, the tray's flashing and sounds, the
 * parameter dialogs, the opening of files and the update check. Files are opened through child
 * processes (lp, xdg-open, the configured editor, gio) that are followed only through signals, and
 * their failures go back to the engine's informer. The window keeps the engine root's pointer and
 * compares it with the application's current root before it touches the informer, because
 * DeletePool may already have removed that root.
 */
#include "shell/mainfrm.h"

#include "core/desktopint.h"
#include "core/logind.h"
#include "core/ntfbatch.h"
#include "core/reqmonitor.h"
#include "core/settings.h"
#include "core/strconv.h"
#include "foundation/kv_file.h"
#include "menus/commands.h"
#include "menus/kvtoolbar.h"
#include "menus/menufind.h"
#include "menus/newmenu.h"
#include "requests/kv_filereqtasks.h"
#include "requests/kv_reqmsg.h"
#include "requests/kv_sessinfo.h"
#include "res/ids.h"
#include "res/resources.h"
#include "root/kv_autoupdtman.h"
#include "root/kv_filemanpool.h"
#include "shell/dsview.h"
#include "shell/kivrelapp.h"
#include "shell/wndutil.h"
#include "transfers/kv_filereqtaskstrans.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTextEdit>

namespace {

// The auto action an "Auto ..." command stands for: the commands follow the
// order of kAutoExit, kAutoShutdown and kAutoSuspend.
int AutoActionOf(uint32_t id)
{
    // This relies on the three command ids being consecutive in that order: ID_AUTO_SHUTDOWN, one
    // past ID_AUTO_EXIT, gives kAutoExit + 1, which is kAutoShutdown.
    return CMainFrm::kAutoExit + static_cast<int>(id - ID_AUTO_EXIT);
}

// Yields null, so the runtime-class record cannot create a main frame; the window is made through
// its constructor.
QWidget* MakeMainFrm()
{
    return nullptr;
}

// A speed pane: a small triangle (down: inbound, up: outbound) and the
// text; an empty text draws nothing.
class CSpeedPane : public QLabel
{
public:
    CSpeedPane(bool inbound, QWidget* parent) : QLabel(parent), inbound(inbound)
    {
        setMinimumWidth(70);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (text().isEmpty()) {
            return;
        }
        QPainter p(this);
        const QRect r = rect();
        // The triangle spans rows top+2 to top+7 and the five columns ending 3 pixels from the
        // right edge; its point sits at the middle column.
        const int top = r.top() + 2;
        const int bottom = r.top() + 7;
        const int right = r.right() - 3;
        const int left = right - 4;
        QPolygon tri;
        // Inbound points down, with the base at the top and the point at the bottom; outbound is
        // the same shape flipped.
        if (inbound) {
            tri << QPoint(left, top) << QPoint(right, top) << QPoint((left + right) / 2, bottom);
        } else {
            tri << QPoint(left, bottom) << QPoint(right, bottom) << QPoint((left + right) / 2, top);
        }
        // It is filled white, and the pen is then reset to the palette's text colour so the text
        // keeps the normal look.
        p.setPen(Qt::white);
        p.setBrush(Qt::white);
        p.drawPolygon(tri);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(CKivrelApp::Instance()->GetFont(0));
        // The text is inset 2 pixels from the left, centred vertically and kept to one line, in
        // the application's normal font (kind 0).
        p.drawText(r.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::TextSingleLine, text());
    }

private:
    bool inbound;
};

// The selection of an edit field, and whether it can change.
struct EditState
{
    QWidget* widget = nullptr;
    bool has_sel = false;
    bool all_selected = false;
    bool read_only = false;
    bool can_undo = false;
};

// Returns an empty state, with a null widget and every flag false, unless the focus is an edit
// control inside `frame`. Every edit command's update handler calls this again, so the state
// always reflects the current focus.
EditState FocusEdit(QWidget* frame)
{
    EditState s;
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || !IsFocusIn(frame) || !IsEditControl(focus)) {
        return s;
    }
    s.widget = focus;
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        s.has_sel = line->hasSelectedText();
        // An empty text never counts as fully selected, so Select All stays enabled on an empty
        // field.
        s.all_selected = !line->text().isEmpty() && line->selectedText() == line->text();
        s.read_only = line->isReadOnly();
        s.can_undo = line->isUndoAvailable();
    } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        s.has_sel = text->textCursor().hasSelection();
        // Only the lengths are compared; Qt's selectedText marks paragraph breaks with one
        // character each, as toPlainText does with '\n', so a full selection matches in length.
        s.all_selected = text->textCursor().selectedText().size() == text->toPlainText().size() &&
                         !text->toPlainText().isEmpty();
        s.read_only = text->isReadOnly();
        s.can_undo = text->document()->isUndoAvailable();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        s.has_sel = plain->textCursor().hasSelection();
        s.all_selected = plain->textCursor().selectedText().size() == plain->toPlainText().size() &&
                         !plain->toPlainText().isEmpty();
        s.read_only = plain->isReadOnly();
        s.can_undo = plain->document()->isUndoAvailable();
    } else {
        // An edit control of some other kind gets a null widget, and that disables every edit
        // command for it.
        s.widget = nullptr;
    }
    return s;
}

void EditAction(QWidget* w, const char* slot)
{
    if (w != nullptr) {
        // The slot is called by name; copy, cut, paste, selectAll and undo are slots of all three
        // handled edit classes.
        QMetaObject::invokeMethod(w, slot);
    }
}

} // namespace

// The class record names CInnerFrm's record as its base.
const CRuntimeClass CMainFrm::classCMainFrm("CMainFrm", &MakeMainFrm, &CInnerFrm::classCInnerFrm);

CMainFrm::CMainFrm(QWidget* parent) : CInnerFrm(0, 0, parent)
{
    // The data-source view is added first, then the transfer list.
    GetSplitter()->AddPane(&CDsView::classCDsView, -200, 0);
    GetSplitter()->AddPane(&classCTransListView, -109, 0);
    CFileSplitter::SetPendingPane(CPaneInfo(&CDsView::classCDsView, 0));
    // The root is cached here. Every later use either checks it against null or, in the destructor
    // and OnOpenFailed, against the application's current root.
    pool = CKivrelApp::Instance()->GetPool();
    RegisterCommands();
}

CMainFrm::~CMainFrm()
{
    // A viewer or editor still running stays open when the window goes:
    // deleting its process object would kill it.
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        // A finished process needs nothing: it already deleted itself through the finished handler
        // set up by Launch.
        if (process->state() == QProcess::NotRunning) {
            continue;
        }
        // Its signals are disconnected from this window so the failure handlers, which capture
        // `this`, cannot run after the window is gone. Taking it off the window keeps the deletion
        // of the window from killing it, and it is deleted once it ends.
        process->disconnect(this);
        process->setParent(nullptr);
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
    // The root may already be deleted, which would leave `pool` dangling, so the informer is only
    // unbound when this root is still the application's. Unbinding stops notices from being posted
    // to a destroyed window.
    if (pool != nullptr && CKivrelApp::Instance()->GetPool() == pool) {
        pool->informer().set_wnd(0);
    }
    QSettings settings(SettingsEnv().user_conf, QSettings::IniFormat);
    SaveWndPlacement(settings, "LayoutWndMain", this);
    SaveBarState("LayoutBar");
    delete tray_menu;
    // This is set only by the auto shutdown in HandleMsg, after PrepareQuit. The power-off
    // (PowerAction with `suspend` false) runs as the window goes, and its error box has no owner
    // because this window is being destroyed.
    if (shut_down_on_destroy) {
        QString error;
        if (!PowerAction(false, error)) {
            ShowErrorBox(error, nullptr);
        }
    }
}

bool CMainFrm::CreateFrame()
{
    CKivrelApp::SetHelpTopic(this, "html\\ctrlwnd.htm");
    // The tool-window flag is set before LoadFrame and Create, so the frame is built as a tool
    // window from the start.
    setWindowFlag(Qt::Tool, true);
    if (!LoadFrame(IDR_MAIN) || !Create()) {
        return false;
    }
    const QString version = CKivrelApp::Instance()->GetVersionText();
    // The version is appended only when both the title and the version text are non-empty.
    if (!version.isEmpty() && !windowTitle().isEmpty()) {
        setWindowTitle(windowTitle() + " " + version);
    }
    // The tray menu exists before the toolbar is loaded, so the toolbar and the command-icon bar
    // can both lend it their pictures.
    tray_menu = new CNewMenu;
    tray_menu->LoadMenu(IDR_TRAY);
    tray_menu->SetOwnerWindow(this);
    icon_normal = kvres::LoadIcon(IDR_MAIN);
    icon_error = kvres::LoadIcon(IDI_ERROR);
    icon_done = kvres::LoadIcon(IDI_DONE);

    if (pool != nullptr) {
        // The informer is bound to this window's handle; its notices then come here as posted
        // events (see event()).
        pool->informer().set_wnd(handle.hwnd());
    }
    toolbar = new CKVToolBar(this);
    toolbar->setObjectName("toolbar_main");
    // If the toolbar cannot be loaded, the window fails to be created.
    if (!toolbar->LoadToolBar(IDR_MAIN)) {
        return false;
    }
    toolbar->SetBitmaps(IDB_MAIN_TOOLBAR, IDB_MAIN_TOOLBAR_OFF);
    addToolBar(Qt::TopToolBarArea, toolbar);
    toolbar->AddMenuImages(&DefaultMenu());
    toolbar->AddMenuImages(tray_menu);
    // The command-icon bar is never shown; it gives both menus the pictures of commands that no
    // visible toolbar carries.
    if (CKVToolBar* icons = CKivrelApp::Instance()->GetCmdIconBar()) {
        icons->AddMenuImages(&DefaultMenu());
        icons->AddMenuImages(tray_menu);
    }

    pane_in = new CSpeedPane(true, this);
    pane_in->setObjectName("speed_in");
    pane_out = new CSpeedPane(false, this);
    pane_out->setObjectName("speed_out");
    statusBar()->addPermanentWidget(pane_in);
    statusBar()->addPermanentWidget(pane_out);
    // The bar state is restored only once the named toolbar and the panes exist, because
    // restoreState matches toolbars by objectName ("toolbar_main").
    LoadBarState("LayoutBar");
    PlaceFirstTime();

    GetSplitter()->TogglePane(CPaneInfo(&classCTransListView, 0));
    if (pool != nullptr) {
        pool->informer().inform();
    }
    return true;
}

void CMainFrm::PlaceFirstTime()
{
    // At the top right unless a placement is saved; wide enough that the
    // menu bar and the toolbar each stay on one line (their hints are in
    // the screen's logical pixels, so this holds at any scale), and never
    // wider or taller than the screen.
    const QRect desk = WorkAreaOf(nullptr);
    // Example: a 300-pixel menu bar, a 280-pixel toolbar and a frame width of 1 give 302, capped
    // at the work area's width.
    int width = 225;
    width = std::max(width, MenuBarFullWidth(menuBar()));
    if (toolbar != nullptr) {
        width = std::max(width, toolbar->sizeHint().width());
    }
    width = std::min(width + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth), desk.width());
    const int height = std::min(360, desk.height());
    resize(width, height);
    // By its frame, title bar and borders included: the window manager's
    // frame is not known before the window is shown, and the frame comes
    // to the corner then.
    const QMargins frame = FrameMarginsOf(this);
    // Example: a work area ending at x 1919, a width of 302 and frame margins of 4 and 4 put the
    // frame's left edge at 1920 - 302 - 8 = 1610, at the top.
    PlaceFrame(this, QPoint(desk.right() + 1 - width - frame.left() - frame.right(), desk.top()));
    QSettings settings(SettingsEnv().user_conf, QSettings::IniFormat);
    // A saved placement, when there is one, overrides the first-time one.
    LoadWndPlacement(settings, "LayoutWndMain", this);
}

// ---------------------------------------------------------------- commands

void CMainFrm::RegisterCommands()
{
    auto pane_shown = [this](const CRuntimeClass* cls) {
        return GetSplitter()->IsPaneShown(CPaneInfo(cls, 0));
    };
    CCommandLayer::On(
        this, ID_VIEW_DATA_SOURCES,
        [this](uint32_t) { GetSplitter()->TogglePane(CPaneInfo(&CDsView::classCDsView, 0)); },
        [this, pane_shown](CCmdUI& ui) {
            // Hiding the data sources is allowed only while the transfer list is shown, so at
            // least one of the two panes always stays visible.
            ui.Enable(pane_shown(&classCTransListView));
            ui.SetCheck(pane_shown(&CDsView::classCDsView) ? 1 : 0);
        });
    CCommandLayer::On(
        this, ID_VIEW_TRANSFERS,
        [this](uint32_t) { GetSplitter()->TogglePane(CPaneInfo(&classCTransListView, 0)); },
        [pane_shown](CCmdUI& ui) {
            // This mirrors the data-source command: the transfer list can be hidden only while the
            // data-source view shows.
            ui.Enable(pane_shown(&CDsView::classCDsView));
            ui.SetCheck(pane_shown(&classCTransListView) ? 1 : 0);
        });
    CCommandLayer::On(this, ID_QUICK_CONNECT, [this](uint32_t) { OnQuickConnect(); });
    CCommandLayer::On(this, ID_OPTIONS, [this](uint32_t) { OnOptions(); });
    // The edit commands of a focused edit field.
    CCommandLayer::On(
        this, ID_EDIT_COPY, [this](uint32_t) { EditAction(FocusEdit(this).widget, "copy"); },
        [this](CCmdUI& ui) { ui.Enable(FocusEdit(this).has_sel); });
    CCommandLayer::On(
        this, ID_EDIT_CUT, [this](uint32_t) { EditAction(FocusEdit(this).widget, "cut"); },
        [this](CCmdUI& ui) {
            const EditState s = FocusEdit(this);
            ui.Enable(s.has_sel && !s.read_only);
        });
    CCommandLayer::On(
        this, ID_EDIT_PASTE, [this](uint32_t) { EditAction(FocusEdit(this).widget, "paste"); },
        [this](CCmdUI& ui) {
            const EditState s = FocusEdit(this);
            // Paste also needs text on the clipboard; a read-only field or a missing edit field
            // disables it.
            ui.Enable(s.widget != nullptr && !s.read_only &&
                      !QGuiApplication::clipboard()->text().isEmpty());
        });
    CCommandLayer::On(
        this, ID_EDIT_SELECT_ALL,
        [this](uint32_t) { EditAction(FocusEdit(this).widget, "selectAll"); },
        [this](CCmdUI& ui) {
            const EditState s = FocusEdit(this);
            // Select All is disabled once everything is selected.
            ui.Enable(s.widget != nullptr && !s.all_selected);
        });
    CCommandLayer::On(
        this, ID_EDIT_UNDO, [this](uint32_t) { EditAction(FocusEdit(this).widget, "undo"); },
        [this](CCmdUI& ui) {
            const EditState s = FocusEdit(this);
            ui.Enable(s.widget != nullptr && !s.read_only && s.can_undo);
        });
    for (uint32_t id : {ID_AUTO_EXIT, ID_AUTO_SHUTDOWN, ID_AUTO_SUSPEND}) {
        CCommandLayer::On(
            this, id, [this, id](uint32_t) { ToggleAutoAction(AutoActionOf(id)); },
            [this, id](CCmdUI& ui) {
                ui.Enable(pool != nullptr && !pool->man_trans().all_proc());
                // The check mark follows the chosen auto action, so at most one of the three is
                // checked.
                ui.SetCheck(auto_action == AutoActionOf(id) ? 1 : 0);
            });
    }
    CCommandLayer::On(
        this, ID_ALL_CANCEL, [this](uint32_t id) { AddTaskForAll(id); },
        [this](CCmdUI& ui) { ui.Enable(AnyListed(0)); });
    CCommandLayer::On(
        this, ID_ALL_DELETE, [this](uint32_t id) { AddTaskForAll(id); },
        [this](CCmdUI& ui) { ui.Enable(AnyListed(1)); });
    CCommandLayer::On(
        this, ID_ALL_RESTART, [this](uint32_t id) { AddTaskForAll(id); },
        [this](CCmdUI& ui) { ui.Enable(AnyListed(1)); });
    CCommandLayer::On(
        this, ID_ALL_PAUSE, [this](uint32_t id) { AddTaskForAll(id); },
        [this](CCmdUI& ui) { ui.Enable(AnyListed(2)); });
    CCommandLayer::On(
        this, ID_ALL_CONTINUE, [this](uint32_t id) { AddTaskForAll(id); },
        [this](CCmdUI& ui) { ui.Enable(AnyListed(3)); });
    CCommandLayer::On(this, ID_ALWAYS_ON_TOP, [this](uint32_t) {
        QAction* action = Commands()->Action(ID_ALWAYS_ON_TOP);
        // Each run flips the stay-on-top flag; the action is made checkable here because its
        // checked state mirrors the flag.
        const bool top = !windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        action->setCheckable(true);
        action->setChecked(top);
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, top);
        // Changing a window flag hides a visible widget in Qt, so a window that was showing is
        // shown again.
        if (visible) {
            show();
        }
    });
    CCommandLayer::On(
        this, ID_CLOSE_ALL_BROWSERS, [](uint32_t) { CKivrelApp::Instance()->CloseBrowseWnds(); },
        [](CCmdUI& ui) {
            QWidget* wnd = nullptr;
            CKivrelApp::Instance()->FindBrowseWnd(wnd);
            // The command is enabled while at least one browse window exists.
            ui.Enable(wnd != nullptr);
        });
    CCommandLayer::On(this, ID_APP_EXIT, [this](uint32_t) { Exit(); });
    // The tray menu's way back to the window, for trays that send no clicks.
    CCommandLayer::On(
        this, ID_TRAY_SHOW, [this](uint32_t) { RestoreFromTray(); },
        [](CCmdUI& ui) { ui.Enable(true); });
}

void CMainFrm::ToggleAutoAction(int action)
{
    // Choosing the action that is already on turns auto mode off, and choosing another replaces
    // it. Example: with kAutoExit on, Auto Shutdown gives kAutoShutdown, and Auto Exit again gives
    // kAutoNone.
    auto_action = auto_action == action ? kAutoNone : action;
    UpdateAutoModeChecks();
    if (pool != nullptr) {
        // This is on exactly while an auto action is chosen; HandleMsg acts on the resulting
        // KV_MSG_STD_NTF_ALL_PROC notice.
        pool->man_trans().set_inf_all_proc(auto_action != kAutoNone);
    }
}

void CMainFrm::UpdateAutoModeChecks()
{
    for (uint32_t id : {ID_AUTO_EXIT, ID_AUTO_SHUTDOWN, ID_AUTO_SUSPEND}) {
        const bool on = auto_action == AutoActionOf(id);
        QAction* action = Commands()->Action(id);
        action->setCheckable(true);
        action->setChecked(on);
        // The tray menu's items are separate actions, found by their command name, and are checked
        // in step with the window's own actions.
        if (tray_menu != nullptr && tray_menu->GetSafeHmenu() != nullptr) {
            for (QAction* item : tray_menu->GetSafeHmenu()->findChildren<QAction*>()) {
                if (item->objectName() == kvres::CommandName(id)) {
                    item->setCheckable(true);
                    item->setChecked(on);
                }
            }
        }
    }
}

void CMainFrm::AddTaskForAll(uint32_t id)
{
    if (pool == nullptr) {
        return;
    }
    KV_FileReqMan& man = pool->man_trans();
    switch (id) {
    case ID_ALL_CANCEL:
        man.add_task(KV_FileReqTaskCancel(0, false));
        break;
    case ID_ALL_DELETE:
        man.add_task(KV_FileReqTaskDelete(0, false, false));
        break;
    case ID_ALL_RESTART:
        man.add_task(KV_FileReqTaskRestart(0));
        break;
    case ID_ALL_PAUSE:
        // Pause and Continue are the same task; its flag tells pausing (true) from continuing
        // (false).
        man.add_task(KV_FileReqTaskPause(0, true));
        break;
    case ID_ALL_CONTINUE:
        man.add_task(KV_FileReqTaskPause(0, false));
        break;
    default:
        break;
    }
}

void CMainFrm::closeEvent(QCloseEvent* event)
{
    // Closing is the quit command; the application destroys the window once
    // the engine has stopped.
    event->ignore();
    CCommandLayer::Execute(this, ID_APP_EXIT);
}

void CMainFrm::changeEvent(QEvent* event)
{
    CInnerFrm::changeEvent(event);
    // Minimizing goes to the tray only when a tray icon exists. It is queued so the state change
    // finishes before the window hides.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && tray != nullptr) {
        QMetaObject::invokeMethod(
            this, [this] { MinimizeToTray(); }, Qt::QueuedConnection);
    }
}

// ---------------------------------------------------------------- tray

void CMainFrm::AddTrayIcon()
{
    // AddTrayIcon is idempotent. `tray_added` becomes true even with no tray available, so the
    // tip, the flashing state and the hints still run, while `tray` stays null.
    if (tray_added) {
        return;
    }
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray = new QSystemTrayIcon(icon_normal, this);
        connect(tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason r) { OnTrayActivated(r); });
        tray->show();
    }
    tray_added = true;
    if (pool != nullptr) {
        // The info manager's flashing is stopped (`stop` true) before the first tip is shown.
        pool->man_trans().man_info().flash(true, nullptr);
    }
    UpdateTrayTip();
}

QString CMainFrm::FormatTrayTip(uint32_t total, uint32_t suspended, uint32_t running,
                                uint32_t errors)
{
    // Example: 5 requests, 1 suspended, 2 running and none in error give "Total: 5", "Suspended:
    // 1", "Running: 2" and "Erroneous: 0", on four lines.
    return QString("Total: %1\r\nSuspended: %2\r\nRunning: %3\r\nErroneous: %4")
        .arg(total)
        .arg(suspended)
        .arg(running)
        .arg(errors);
}

void CMainFrm::UpdateTrayTip()
{
    if (!tray_added || pool == nullptr) {
        return;
    }
    const KV_FileReqInfoMan& info = pool->man_trans().man_info();
    const QString tip = FormatTrayTip(info.map().entries(), info.cnt(KV_REQ_STAT_SUSPENDED),
                                      info.cnt(KV_REQ_STAT_RUNNING), info.cnt(KV_REQ_STAT_ERROR));
    // A tip of 64 characters or more is dropped, and the previous one stays.
    if (tip.size() < 64) {
        SetTrayToolTip(tip);
    }
}

void CMainFrm::SetTrayToolTip(const QString& tip)
{
    // The tip is kept even without a tray icon.
    tray_tip = tip;
    if (tray != nullptr) {
        tray->setToolTip(tip);
    }
}

void CMainFrm::ShowTrayIcon(int kind)
{
    tray_icon_kind = kind;
    if (tray != nullptr) {
        // kTrayDone and kTrayError have their own icons; every other kind shows the normal one.
        tray->setIcon(kind == kTrayDone    ? icon_done
                      : kind == kTrayError ? icon_error
                                           : icon_normal);
    }
}

void CMainFrm::Flash(bool stop)
{
    if (!tray_added) {
        return;
    }
    if (!stop) {
        // Each non-stop call advances the counter, and odd counts are lit. Example: counter 0
        // becomes 1 (lit), then 2 (dark), then 3 (lit); a stop leaves it dark.
        ++blink_counter;
        blink_lit = (blink_counter & 1) != 0;
    } else {
        blink_lit = false;
    }
    KV_FileReqInfoMan* info = pool != nullptr ? &pool->man_trans().man_info() : nullptr;
    if (info != nullptr) {
        info->flash(stop, &pool->man_trans());
        // Once the info manager reports no result left, `last_result` is cleared, so the next lit
        // phase below stops the flashing.
        if (info->add() == KV_REQ_ADD_NONE) {
            last_result = KV_REQ_ADD_NONE;
        }
    }
    int kind = kTrayNormal;
    if (blink_lit) {
        if (last_result == KV_REQ_ADD_COMPLETED) {
            kind = kTrayDone;
        } else if (last_result == KV_REQ_ADD_ERROR || last_result == KV_REQ_ADD_ERRORS) {
            kind = kTrayError;
        } else {
            // In a lit phase, any result other than completed or an error ends the flashing, and
            // the icon stays normal.
            StopFlash();
        }
    }
    ShowTrayIcon(kind);
}

void CMainFrm::MinimizeToTray()
{
    // Browse windows are minimized along with the control window, which then hides into the tray.
    CKivrelApp::Instance()->ShowBrowseWnds(false);
    hide();
}

void CMainFrm::RestoreFromTray()
{
    // Back from the tray or from minimised: a maximised window stays so.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void CMainFrm::OnTrayActivated(int reason)
{
    // The status-notifier trays of most Linux desktops report a click
    // (Trigger) and never a double click: either brings the window back.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        RestoreFromTray();
    } else if (reason == QSystemTrayIcon::Context) {
        // While the window is disabled (EnableThreadWindows), no menu is offered; the window is
        // brought back instead.
        if (!isEnabled()) {
            RestoreFromTray();
            return;
        }
        if (CNewMenu* file = FindMenuByText(tray_menu, "&File", nullptr, true)) {
            if (QMenu* menu = file->GetSafeHmenu()) {
                // The File submenu's states are refreshed first, so its enabled and checked marks
                // are current when it pops up.
                Commands()->UpdateMenu(menu);
                menu->popup(QCursor::pos());
            }
        }
    }
}

// ---------------------------------------------------------------- notices

bool CMainFrm::event(QEvent* event)
{
    // Only the informer's notice message is taken here; every other event goes to the base class.
    if (event->type() == CPostedMsgEvent::EventType()) {
        if (static_cast<CPostedMsgEvent*>(event)->msg == KV_Informer::ntf_msg()) {
            OnInformerNtf();
            return true;
        }
    }
    return CInnerFrm::event(event);
}

void CMainFrm::OnInformerNtf()
{
    if (pool == nullptr) {
        return;
    }
    // Every engine-wide notice comes this way: a transfer's progress alone
    // can outrun the window, which must not hold the event loop meanwhile.
    // A handler may end the window (an error box runs the event loop).
    QPointer<CMainFrm> self(this);
    // Returning false stops the batch as soon as a handler has destroyed the window.
    CInformerBatch::Drain(this, pool->informer(), [&](KV_Msg* msg) {
        HandleMsg(msg);
        return self != nullptr;
    });
}

void CMainFrm::HandleMsg(const KV_Msg* msg)
{
    switch (msg->type()) {
    case KV_MSG_STD: {
        // Only the all-processed notice matters, and only while an auto action is chosen.
        if (static_cast<const KV_MsgStdNtf*>(msg)->ntf != KV_MSG_STD_NTF_ALL_PROC ||
            auto_action == kAutoNone) {
            return;
        }
        const int action = auto_action;
        // The action is cleared before the dialog opens, so a second notice arriving while the
        // dialog's event loop runs finds none and does nothing.
        auto_action = kAutoNone;
        UpdateAutoModeChecks();
        // When the shutdown dialog returns false, nothing is done and auto mode stays off.
        if (!RunShutdownDlg(action)) {
            return;
        }
        if (action == kAutoExit) {
            CKivrelApp::Instance()->PrepareQuit();
        } else if (action == kAutoShutdown) {
            // The power-off itself happens in the destructor, after the quit has been prepared.
            shut_down_on_destroy = true;
            CKivrelApp::Instance()->PrepareQuit();
        } else {
            QString error;
            if (!PowerAction(true, error)) {
                ShowErrorBox(error, this);
            }
        }
        return;
    }
    case KV_MSG_ERR:
        ShowErrorBox(ToQ(static_cast<const KV_MsgErrNtf*>(msg)->text), this);
        return;
    case KV_MSG_REQ: {
        // The engine root handles the notice first; the tray's flashing, sounds and hints follow
        // only once a tray has been set up.
        pool->process_ntf(msg);
        if (!tray_added) {
            return;
        }
        const auto* req = static_cast<const KV_MsgReqNtf*>(msg);
        if (req->ntf == KV_REQ_NTF_EDIT) {
            ShowHint("InfoReqEd", IDS_EDIT_UPLOAD_HINT);
            return;
        }
        const int r = static_cast<int>(pool->man_trans().man_info().add());
        // A new result always restarts the flashing. Repeating the result that is already flashing
        // does nothing, except for KV_REQ_ADD_ERRORS. Example: two completed requests in a row
        // while flashing play the done sound only once.
        if (r != KV_REQ_ADD_NONE && !(IsFlashing() && r == last_result && r != KV_REQ_ADD_ERRORS)) {
            last_result = r;
            blink_counter = 0;
            // A silent request still makes the tray flash, but plays no sound and shows no hint.
            if ((req->info.flags() & kvmon::kReqInfoSilent) == 0) {
                if (r == KV_REQ_ADD_COMPLETED) {
                    PlayResultSound("sounds/reqdone.wav");
                    if ((req->info.flags() & kvmon::kReqInfoSkipped) != 0) {
                        ShowHint(QString(), IDS_REQ_ERRORS_HINT);
                    }
                } else if (r == KV_REQ_ADD_ERROR) {
                    PlayResultSound("sounds/reqerr.wav");
                } else if (r == KV_REQ_ADD_ERRORS) {
                    PlayResultSound("sounds/reqerrs.wav");
                } else {
                    StopFlash();
                }
            }
            StartFlash();
        }
        UpdateTrayTip();
        return;
    }
    case KV_MSG_REQ_PARAMS: {
        const auto* req = static_cast<const KV_MsgReqParams*>(msg);
        if (!tray_added || req->params() == nullptr) {
            return;
        }
        QObject* asking =
            CWndRegistry::Find(reinterpret_cast<KV_HWND>(static_cast<uintptr_t>(req->usr_data())));
        QWidget* parent = qobject_cast<QWidget*>(asking);
        if (KV_FileReqTransParams* edited = RunParamsDlg(*req, parent != nullptr ? parent : this)) {
            pool->man_trans().add_task(KV_FileReqTaskPropSet(req->req_id(), edited));
        }
        return;
    }
    case KV_MSG_FILEOP:
        OnFileOpNtf(*static_cast<const KV_MsgFileOp*>(msg));
        return;
    case KV_MSG_SESS: {
        const auto* sess = static_cast<const KV_MsgSessNtf*>(msg);
        // Only session notices with `tavo_id` 0 update the speed panes.
        if (sess->tavo_id == 0) {
            OnSessSpeeds(sess->info.speed_recv(), sess->info.speed_send());
        }
        return;
    }
    case KV_MSG_MAN: {
        const auto* man = static_cast<const KV_MsgManNtf*>(msg);
        if (man->ntf == KV_MAN_NTF_BROWSE) {
            if (KV_DsTreeNode* node = pool->tree().find(man->man_id)) {
                CKivrelApp::Instance()->BrowseNode(node);
            }
            return;
        }
        if (man->ntf == KV_MAN_NTF_UNUSED) {
            DisconnectHiddenPane(*man);
            return;
        }
        // An unlocked manager's idle browse window is destroyed before the root handles the
        // notice.
        if (man->ntf == KV_MAN_NTF_UNLOCKED) {
            DestroyIdleBrowseWnd(*man);
        }
        pool->process_ntf(msg);
        return;
    }
    case KV_MSG_REQ_LOG:
        AddToRequestLog(*msg);
        return;
    default:
        pool->process_ntf(msg);
        return;
    }
}

void CMainFrm::OnSessSpeeds(double in, double out)
{
    // Speeds at or below 0.0001 give an empty text, and CSpeedPane then draws nothing at all,
    // neither triangle nor text.
    speed_in = in > 0.0001 ? FormatByteAmount(in, true, true) : QString();
    speed_out = out > 0.0001 ? FormatByteAmount(out, true, true) : QString();
    if (pane_in != nullptr) {
        pane_in->setText(speed_in);
        pane_out->setText(speed_out);
        // Repainted at once rather than scheduled, so the speeds show even while notices keep the
        // loop busy.
        pane_in->repaint();
        pane_out->repaint();
    }
}

void CMainFrm::OnFileOpNtf(const KV_MsgFileOp& msg)
{
    const QString path = ToQ(msg.path1);
    const KV_FILEOP op = msg.fileop;
    // The update check and the finished update download are handled before the range test, so they
    // need not lie between KV_FILEOP_OPEN and KV_FILEOP_PRINT.
    if (op == KV_FILEOP_UPDATE_CHECK) {
        OnUpdateChecked(msg.path1);
        return;
    }
    if (op == KV_FILEOP_UPDATE_APP) {
        RunUpdateDlg(QString("The latest version of Kivrel has been successfully downloaded and is "
                             "ready to install. Please close the application, uninstall the "
                             "previous version and start the setup file located at:\r\n%1.")
                         .arg(path),
                     true);
        return;
    }
    if (op < KV_FILEOP_OPEN || op > KV_FILEOP_PRINT) {
        return;
    }
    const KV_String file = msg.path1;
    // `flag` marks a temporary copy; OnOpenFailed offers to delete it when the open fails.
    const bool temp = msg.flag;
    auto failed = [this, file, temp](const QString& error) { OnOpenFailed(file, temp, error); };
    if (op == KV_FILEOP_PRINT) {
        // Printing goes through lp, and its exit status is checked.
        Launch("lp", {path}, true, failed);
        return;
    }
    const QString editor = GetProfileString("Init", "DefEd");
    // When "Init"/"DefEd" names an editor, viewing and editing use it, without an exit check;
    // opening always uses xdg-open.
    if (op != KV_FILEOP_OPEN && !editor.isEmpty()) {
        // An editor runs as long as the user edits: only a failed start
        // tells that the file was not opened.
        Launch(editor, {path}, false, failed);
    } else if (op == KV_FILEOP_OPEN) {
        Launch("xdg-open", {path}, true, failed);
    } else {
        // A file to view or edit whose type no program takes (a log, a
        // listing named oddly) is still text to the user.
        Launch("xdg-open", {path}, true, [this, path, failed](const QString& error) {
            OpenInTextEditor(path, error, failed);
        });
    }
}

void CMainFrm::OpenInTextEditor(const QString& path, const QString& first_error,
                                std::function<void(const QString& error)> failed)
{
    // Asked without waiting on this thread, as every start is.
    auto* query = new QProcess(this);
    query->setProgram(QStringLiteral("xdg-mime"));
    query->setArguments(
        {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/plain")});
    query->setStandardInputFile(QProcess::nullDevice());
    query->setStandardErrorFile(QProcess::nullDevice());
    // Without a default editor there is no second try: what the first one
    // said stands.
    connect(query, &QProcess::errorOccurred, this,
            [query, first_error, failed](QProcess::ProcessError e) {
                // A query that cannot start is reported with the first error. Qt sends no finished
                // signal for it, so this handler is the only cleanup.
                if (e == QProcess::FailedToStart) {
                    query->deleteLater();
                    failed(first_error);
                }
            });
    connect(
        query, &QProcess::finished, this,
        [this, query, path, first_error, failed](int code, QProcess::ExitStatus status) {
            query->deleteLater();
            // Only the first line of the query's output is used, as the desktop entry's id.
            const QString id =
                QString::fromLocal8Bit(query->readAllStandardOutput()).section('\n', 0, 0);
            const QString entry = status == QProcess::NormalExit && code == 0
                                      ? FindDesktopEntry(id.trimmed())
                                      : QString();
            if (entry.isEmpty()) {
                failed(first_error);
                return;
            }
            // gio launches the found entry with the file, and its exit status is checked like the
            // first try's.
            Launch(QStringLiteral("gio"), {QStringLiteral("launch"), entry, path}, true, failed);
        });
    query->start();
}

void CMainFrm::OnOpenFailed(const KV_String& path, bool temp, const QString& error)
{
    // The informer is used only while this window's root is still the application's.
    if (pool == nullptr || CKivrelApp::Instance()->GetPool() != pool) {
        return;
    }
    if (!error.isEmpty()) {
        pool->informer().set_err(2, ToKv(error));
    }
    if (temp) {
        // A temporary copy bears the server's name for the file.
        const QString q =
            QString("The file couldn't be opened. Do you want to delete the temporary file (%1)?")
                .arg(ToShownQ(path));
        // The question defaults to Yes, and the temporary file is deleted only on a Yes answer.
        if (pool->informer().ask(ToKv(q), KV_ANS_YES, KV_ASK_YES_NO, nullptr) == KV_ANS_YES) {
            KV_File::del(path, false);
        }
    }
}

// ---------------------------------------------------------------- outside world

void CMainFrm::PlayResultSound(const QString& name)
{
    CKivrelApp::Instance()->PlaySound(name);
}

void CMainFrm::Launch(const QString& program, const QStringList& args, bool check_exit,
                      std::function<void(const QString& error)> failed)
{
    // Waited for through signals, never on this thread: xdg-open may run as
    // long as the application it started.
    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(args);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // With an exit check, standard error is kept so its text can become the failure reason.
    if (!check_exit) {
        process->setStandardErrorFile(QProcess::nullDevice());
    }
    connect(process, &QProcess::errorOccurred, this, [process, failed](QProcess::ProcessError e) {
        // Qt sends no finished signal for a process that failed to start, so it is deleted and
        // reported here.
        if (e == QProcess::FailedToStart) {
            process->deleteLater();
            failed(process->errorString());
        }
    });
    connect(process, &QProcess::finished, this,
            [process, program, check_exit, failed](int code, QProcess::ExitStatus status) {
                process->deleteLater();
                // Without an exit check, any end, crashes included, counts as success.
                if (!check_exit || (status == QProcess::NormalExit && code == 0)) {
                    return;
                }
                // What the program said is the best reason; xdg-open names
                // the file type it found no application for.
                QString reason = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
                if (reason.isEmpty()) {
                    // Example: lp exiting with 1 and writing nothing to standard error gives "lp
                    // ended with the status 1.".
                    reason = status == QProcess::NormalExit
                                 ? QString("%1 ended with the status %2.").arg(program).arg(code)
                                 : QString("%1 crashed.").arg(program);
                }
                failed(reason);
            });
    process->start();
}

bool CMainFrm::PowerAction(bool suspend, QString& error)
{
    // Uses logind over the system bus; `suspend` true suspends, false powers off.
    return LogindPowerAction(QDBusConnection::systemBus(), suspend, error);
}

void CMainFrm::OnOptions()
{
    CKivrelApp* app = CKivrelApp::Instance();
    KV_FileManPool* pool = app != nullptr ? app->GetPool() : nullptr;
    if (pool == nullptr) {
        return;
    }
    // The options are the properties of the data-source group node, edited with no work clone and
    // with this frame as owner.
    KV_DsTreeNode* root = pool->tree().find(KV_DS_NODE_GRP_DS, true);
    if (root == nullptr) {
        return;
    }
    ShowHint(QStringLiteral("InfoOpts"), IDS_OPTIONS_HINT);
    app->EditProperties(root, nullptr, this);
}

void CMainFrm::OnUpdateChecked(const KV_String& path)
{
    KV_String setup;
    KV_String text;
    uint64_t new_ver = 0;
    const uint64_t cur_ver = CKivrelApp::Instance()->GetVersion().GetProductVersion();
    CKivrelApp::Instance()->GetUpdateMan().process_check(path, cur_ver, setup, text, new_ver);
    // A zero `new_ver` from process_check means no newer version is offered.
    if (new_ver == 0) {
        return;
    }
    // Any value other than eight bytes was not written by us: no version is
    // ignored then.
    const QByteArray stored = GetProfileBinary("Init", "AutoUpdtIgn");
    uint64_t ignored = 0;
    if (stored.size() == 8) {
        // Stored least significant byte first. Example: the bytes 04 00 03 00 02 00 01 00 read
        // back as 0x0001000200030004.
        for (int i = 7; i >= 0; --i) {
            ignored = ignored << 8 | static_cast<uint8_t>(stored[i]);
        }
    }
    // A version no newer than the one the user declined is not offered again.
    if (ignored != 0 && ignored >= new_ver) {
        return;
    }
    if (RunUpdateDlg(ToQ(text), false)) {
        // The setup is downloaded through CopyUri with KV_FILEOP_UPDATE_APP; when that completes,
        // OnFileOpNtf shows the install message with its path.
        CopyUri(setup, KV_String(""), KV_FILEOP_UPDATE_APP);
        return;
    }
    // After a decline the new version is stored in the same eight-byte form, so only a later
    // release is offered again.
    QByteArray value(8, '\0');
    for (int i = 0; i < 8; ++i) {
        value[i] = static_cast<char>(new_ver >> (8 * i));
    }
    WriteProfileBinary("Init", "AutoUpdtIgn", value);
}

void CMainFrm::LoadBarState(const QString& section)
{
    QSettings settings(SettingsEnv().user_conf, QSettings::IniFormat);
    const QByteArray state = settings.value(section + "/State").toByteArray();
    if (!state.isEmpty()) {
        restoreState(state);
        // The status bar's visibility is restored only together with a saved layout, and it
        // defaults to shown.
        statusBar()->setVisible(settings.value(section + "/StatusBar", true).toBool());
    }
}

void CMainFrm::SaveBarState(const QString& section)
{
    if (toolbar == nullptr) {
        return; // never built: nothing worth keeping
    }
    QSettings settings(SettingsEnv().user_conf, QSettings::IniFormat);
    settings.setValue(section + "/State", saveState());
    settings.setValue(section + "/StatusBar", !statusBar()->isHidden());
}
