// The browse window's connection and view commands: the "&Data Source"
// popup (connect, disconnect, custom command, transfer mode, options, find
// the data source, default folder), the pane toggles, the list styles, the
// next and previous pane, and the folder menus of the panes' caption bars.
// Every command acts on the pane that holds the focus.

#include "browse/browsefrm.h"
#include "browse/browserbar.h"
#include "browse/browsesplt.h"
#include "browse/filemandata.h"
#include "core/conncmds.h"
#include "core/panebar.h"
#include "core/settings.h"
#include "core/strconv.h"
#include "datasources/kv_dstreenode.h"
#include "datasources/kv_filemanparams.h"
#include "dialogs/dlgchdir.h"
#include "menus/commands.h"
#include "menus/kvtoolbar.h"
#include "menus/menufind.h"
#include "monitor/filedetailview.h"
#include "res/ids.h"
#include "res/resources.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "shell/mainfrm.h"
#include "views/filelistview.h"
#include "views/fileview.h"

#include <QApplication>
#include <QCursor>
#include <QToolButton>

namespace {

// The toggles of each side, tree, list, details, and the views they show.
const uint32_t kLeftToggles[3] = {ID_LEFT_TREE, ID_LEFT_LIST, ID_LEFT_DETAILS};
// Index k of this array and of kLeftToggles toggles view kToggledViews[k] on that side, so the
// three arrays must keep the same order: tree, list, details.
const uint32_t kRightToggles[3] = {ID_RIGHT_TREE, ID_RIGHT_LIST, ID_RIGHT_DETAILS};
// ShownViewCount walks all three classes per side, and the toggle registration pairs each class
// with its command by this index.
const CRuntimeClass* const kToggledViews[3] = {&classCFileTreeView, &classCFileListView,
                                               &classCFileDetailView};

// The first item also serves as the key by which UpdateTransferModeChecks finds the popup that
// holds all three modes.
const uint32_t kModeItems[3] = {ID_MODE_AUTO, ID_MODE_ASCII, ID_MODE_BINARY};
// Each style item is registered as a radio item; which one is marked comes from
// ListStyleOfCommand, not from the position in this array.
const uint32_t kStyleItems[4] = {ID_VIEW_LARGE_ICONS, ID_VIEW_SMALL_ICONS, ID_VIEW_LIST,
                                 ID_VIEW_DETAILS};

// Null when no application instance exists or it has no pool; every caller in this file checks the
// result before use.
KV_FileManPool* Pool()
{
    CKivrelApp* app = CKivrelApp::Instance();
    return app != nullptr ? app->GetPool() : nullptr;
}

// The data source of the adapter, as the tree holds it (instance 0).
KV_DsTreeNode* DataSourceNode(CFileManData* data)
{
    KV_FileManPool* pool = Pool();
    if (data == nullptr || pool == nullptr) {
        return nullptr;
    }
    // Instance 0 gives the data source's own node even when the adapter's manager id names a
    // running instance; FindDataSource, by contrast, looks up the id as it is.
    return pool->tree().find(KV_FileManId(data->GetManId(), 0));
}

} // namespace

// ---------------------------------------------------------------------------
// queries

bool CBrowseSplt::IsDetailsFocused() const
{
    // True only when the focus pane is a details view; the connect, disconnect and custom-command
    // paths rely on this to pick a worker.
    return qobject_cast<CFileDetailView*>(GetSplitter()->GetFocusPane()) != nullptr;
}

uint32_t CBrowseSplt::GetFocusTavoId() const
{
    // Zero when the focus is not in a details view, so callers that skip the IsDetailsFocused
    // check get worker id 0.
    auto* details = qobject_cast<CFileDetailView*>(GetSplitter()->GetFocusPane());
    return details != nullptr ? details->GetSelectedTavoId() : 0;
}

int CBrowseSplt::ShownViewCount() const
{
    // Counts shown views over both sides, skipping a side that has no pane class. Example: left
    // tree and list shown, right details shown gives 3.
    int shown = 0;
    for (uint32_t side : {kLeft, kRight}) {
        if (PaneClassOf(side == kLeft ? left : right) == nullptr) {
            continue;
        }
        for (const CRuntimeClass* view : kToggledViews) {
            shown += GetSplitter()->IsPaneShown(CPaneInfo(view, side)) ? 1 : 0;
        }
    }
    return shown;
}

// ---------------------------------------------------------------------------
// registration

void CBrowseSplt::RegisterConnCommands()
{
    // ---- connections
    for (const bool connect : {true, false}) {
        // One registration per value of connect: true gives connect, false gives disconnect. Both
        // send the command only for the worker selected in a focused details view.
        CCommandLayer::On(
            this, connect ? ID_CONN_CONNECT : ID_CONN_DISCONNECT,
            [this, connect](uint32_t) {
                CFileManData* data = GetFocusData();
                KV_FileManPool* pool = Pool();
                if (data != nullptr && pool != nullptr && IsDetailsFocused()) {
                    pool->tavo_man(data->GetManId(), GetFocusTavoId(),
                                   connect ? KV_MANAGE_CMD_CONNECT : KV_MANAGE_CMD_DISCONNECT,
                                   KV_String());
                }
            },
            [this, connect](CCmdUI& ui) {
                CFileManData* data = GetFocusData();
                // The same three conditions as the handler, plus a check of whether the selected
                // worker currently accepts this command.
                ui.Enable(data != nullptr && IsDetailsFocused() &&
                          WorkerCommandEnabled(data->GetTavoInfoMan(), GetFocusTavoId(), connect));
            });
    }
    CCommandLayer::On(
        this, ID_CONN_DISCONNECT_ALL,
        [this](uint32_t) {
            if (CFileManData* data = GetFocusData()) {
                data->DisconnectAll();
            }
        },
        [this](CCmdUI& ui) {
            CFileManData* data = GetFocusData();
            // Enabled only while some worker of the focused adapter is running, so the command is
            // greyed out on an idle pane.
            ui.Enable(data != nullptr && AnyWorkerRunning(data->GetTavoInfoMan()));
        });
    CCommandLayer::On(
        this, ID_CUSTOM_COMMAND, [this](uint32_t) { OnCustomCommand(); },
        [this](CCmdUI& ui) { ui.Enable(GetFocusData() != nullptr); });

    // ---- transfer modes: only FTP panes answer a mode
    for (const uint32_t id : kModeItems) {
        CCommandLayer::On(
            this, id,
            [this](uint32_t cmd) {
                if (CFileManData* data = GetFocusData()) {
                    // A mode of 0 marks a pane without transfer modes; the command is ignored
                    // there rather than forcing a mode on it.
                    if (data->GetTransferMode() != 0) {
                        data->SetTransferMode(
                            static_cast<KV_FILE_MAN_TMODE>(TransferModeOfCommand(cmd)));
                        // Refreshes the checks at once, so menus and toolbar show the new mode
                        // without waiting for the next update pass.
                        UpdateTransferModeChecks();
                    }
                }
            },
            [this](CCmdUI& ui) {
                CFileManData* data = GetFocusData();
                if (data == nullptr) {
                    ui.Enable(false);
                    return;
                }
                const uint32_t mode = data->GetTransferMode();
                ui.Enable(mode != 0);
                // Exactly one of the three items is checked, the one whose mode matches; all stay
                // unchecked on a pane whose mode is 0.
                ui.SetCheck(mode != 0 && mode == TransferModeOfCommand(ui.m_nID) ? 1 : 0);
            });
    }

    // ---- the data source
    const auto has_node = [this](CCmdUI& ui) {
        // Shared by the options and find commands: both need the data source node of the focused
        // adapter.
        ui.Enable(DataSourceNode(GetFocusData()) != nullptr);
    };
    CCommandLayer::On(
        this, ID_DS_OPTIONS,
        [this](uint32_t) {
            KV_DsTreeNode* node = DataSourceNode(GetFocusData());
            if (node != nullptr) {
                // The node is non-null only when Pool found an application instance, so Instance
                // is not null here.
                CKivrelApp::Instance()->EditProperties(node, nullptr, this);
            }
        },
        has_node);
    CCommandLayer::On(
        this, ID_DS_FIND, [this](uint32_t) { FindDataSource(true); }, has_node);
    CCommandLayer::On(
        this, ID_DS_SET_DEFAULT_DIR, [this](uint32_t) { OnSetDefaultDir(); },
        [this](CCmdUI& ui) {
            CFileView* view = GetFocusView();
            // Enabled only when the focused view has a non-empty target path; OnSetDefaultDir
            // checks the view and data again, since the focus can change before the command runs.
            ui.Enable(view != nullptr && !view->GetTargetPath().empty());
        });

    // ---- pane toggles
    for (uint32_t side : {kLeft, kRight}) {
        const uint32_t* items = side == kLeft ? kLeftToggles : kRightToggles;
        for (int kind = 0; kind < 3; ++kind) {
            // The captured info pairs a view class with its side; each handler and update works on
            // that one view only.
            const CPaneInfo info(kToggledViews[kind], side);
            CCommandLayer::On(
                this, items[kind],
                [this, info, side](uint32_t) {
                    // A side that has no pane class, or has no pane yet, ignores its toggles.
                    if (PaneClassOf(side == kLeft ? left : right) == nullptr ||
                        GetPane(side) == nullptr) {
                        return;
                    }
                    GetSplitter()->TogglePane(info);
                    // Asks for the sides to be fitted, passing true only when this toggle has just
                    // shown the list view.
                    RequestSidesFit(info.GetClass() == &classCFileListView &&
                                    GetSplitter()->IsPaneShown(info));
                    // Hiding a side's last view takes its pane along, and a
                    // view going with its pane can no longer report itself:
                    // the side is closed here.
                    if (GetPane(side) == nullptr && GetSideId(side)->valid()) {
                        OnViewHidden(info.GetClass(), side);
                    }
                },
                [this, info](CCmdUI& ui) {
                    const bool shown = GetSplitter()->IsPaneShown(info);
                    ui.SetCheck(shown ? 1 : 0);
                    // The check shows the current state, and whether the toggle is allowed depends
                    // on that state and on the number of views shown in total.
                    ui.Enable(ViewToggleEnabled(shown, ShownViewCount()));
                });
        }
    }

    // ---- list styles
    const auto list_of = [this] { return qobject_cast<CFileListView*>(GetListView()); };
    CCommandLayer::On(
        this, ID_LIST_COLUMNS,
        [list_of](uint32_t) {
            CFileListView* list = list_of();
            if (list != nullptr && list->GetStyle() == CFileListView::kStyleDetails) {
                list->ChooseColumns();
            }
        },
        [list_of](CCmdUI& ui) {
            CFileListView* list = list_of();
            // Choosing columns makes sense only in the details style, so the item is greyed out in
            // the icon and list styles.
            ui.Enable(list != nullptr && list->GetStyle() == CFileListView::kStyleDetails);
        });
    for (const uint32_t id : kStyleItems) {
        CCommandLayer::On(
            this, id,
            [list_of](uint32_t cmd) {
                if (CFileListView* list = list_of()) {
                    list->SetStyle(ListStyleOfCommand(cmd));
                }
            },
            [list_of](CCmdUI& ui) {
                CFileListView* list = list_of();
                ui.Enable(list != nullptr);
                if (list != nullptr) {
                    ui.SetRadio(list->GetStyle() == ListStyleOfCommand(ui.m_nID));
                }
            });
    }
    CCommandLayer::On(
        this, ID_VIEW_ARRANGE,
        [list_of](uint32_t) {
            if (CFileListView* list = list_of()) {
                list->ArrangeIcons();
            }
        },
        [list_of](CCmdUI& ui) {
            CFileListView* list = list_of();
            // Arranging applies only to the large and small icon styles.
            ui.Enable(list != nullptr && (list->GetStyle() == CFileListView::kStyleIcons ||
                                          list->GetStyle() == CFileListView::kStyleSmallIcons));
        });
    // Sorting by name is the list's own order already.
    CCommandLayer::On(
        this, ID_VIEW_BY_NAME, [](uint32_t) {},
        [list_of](CCmdUI& ui) { ui.Enable(list_of() != nullptr); });
    CCommandLayer::On(
        this, ID_LIST_VIEW_MENU, [this](uint32_t) { OnListViewMenu(); },
        [list_of](CCmdUI& ui) { ui.Enable(list_of() != nullptr); });
    // The toolbar button's arrow opens the same popup as its command.
    if (toolbar != nullptr) {
        // Looked up by its menu text, so renaming "&List view" in the default menu leaves the
        // toolbar arrow without a popup.
        CNewMenu* styles =
            FindMenuByText(&DefaultMenu(), QStringLiteral("&List view"), nullptr, true);
        for (QAction* action : toolbar->actions()) {
            auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
            if (button != nullptr &&
                action->objectName() == kvres::CommandName(ID_LIST_VIEW_MENU) &&
                styles != nullptr) {
                // Only the button whose action carries the name of the list-view menu command gets
                // the popup.
                button->setMenu(styles->GetSafeHmenu());
            }
        }
    }

    // ---- panes
    for (const bool forward : {true, false}) {
        CCommandLayer::On(
            this, forward ? ID_NEXT_PANE : ID_PREV_PANE,
            [this, forward](uint32_t) { GetSplitter()->FocusNextPane(forward); },
            [this](CCmdUI& ui) { ui.Enable(GetSplitter()->HasSeveralPanes()); });
    }
    // One handler covers the whole id range of the folder items; OnFolderCommand resolves the id
    // to a folder name.
    CCommandLayer::OnRange(
        this, ID_FOLDER_FIRST, ID_FOLDER_LAST, [this](uint32_t id) { OnFolderCommand(id); },
        [this](CCmdUI& ui) { ui.Enable(GetFocusData() != nullptr); });
    // About: the application carries it out, while the focus is in here.
    CCommandLayer::OnUpdate(this, ID_APP_ABOUT, [this](CCmdUI& ui) {
        QWidget* focus = QApplication::focusWidget();
        // Enabled only when the widget that holds the focus lies inside this window.
        ui.Enable(focus != nullptr && FromChild(focus) == this);
    });
}

// ---------------------------------------------------------------------------
// handlers

void CBrowseSplt::FindDataSource(bool explicit_request)
{
    // An automatic request, not made by the user, does nothing unless the DsAutosel setting is
    // nonzero; it is off by default.
    if (!explicit_request &&
        GetProfileInt(QStringLiteral("UI"), QStringLiteral("DsAutosel"), 0) == 0) {
        return;
    }
    CFileManData* data = GetFocusData();
    KV_FileManPool* pool = Pool();
    if (data == nullptr || pool == nullptr) {
        return;
    }
    // The live instance's node, not the data source's own: the control
    // window shows which instance this window is.
    KV_DsTreeNode* node = pool->tree().find(data->GetManId());
    if (node == nullptr) {
        return;
    }
    if (explicit_request) {
        // Only an explicit request brings the control window forward; an automatic one leaves the
        // focus where it is.
        if (CMainFrm* main = CKivrelApp::Instance()->GetMainFrm()) {
            main->activateWindow();
        }
    }
    pool->set_status(node, 2);
}

void CBrowseSplt::UpdateTransferModeChecks()
{
    if (GetFocusData() == nullptr) {
        return;
    }
    CCommandLayer* layer = CCommandLayer::Of(this);
    // Refreshes the popup that holds the mode items, then the actions one by one, since the
    // toolbar actions are not part of that menu.
    if (CNewMenu* modes = FindMenuById(&popups, kModeItems[0])) {
        layer->UpdateMenu(modes->GetSafeHmenu());
    }
    for (const uint32_t id : kModeItems) {
        if (QAction* action = layer->FindAction(id)) {
            CCmdUI ui(id);
            layer->Update(ui, true);
            // An action is made checkable only when the update pass reported a check state; a
            // check below zero leaves it unchanged.
            if (ui.check >= 0) {
                action->setCheckable(true);
                action->setChecked(ui.check != 0);
            }
        }
    }
}

void CBrowseSplt::OnCustomCommand()
{
    // The worker is taken from the focus before the modal dialog opens, because the focus may
    // change while the dialog is shown.
    const uint32_t worker = CustomCommandWorker(IsDetailsFocused(), GetFocusTavoId());
    CFileManData* data = GetFocusData();
    if (data == nullptr) {
        return;
    }
    // The pane may close while the dialog is open; the id stays meaningful
    // (the engine refuses a manager that is gone).
    const KV_FileManId id = data->GetManId();
    CDlgUsrDefCmd dlg(this);
    if (dlg.exec() != QDialog::Accepted) {
        return;
    }
    KV_String text;
    KV_FileManPool* pool = Pool();
    // Nothing is sent when the pool is gone or CustomCommandText rejects the text that was typed.
    if (pool != nullptr && CustomCommandText(ToKv(dlg.command), text)) {
        pool->tavo_man(id, worker, KV_MANAGE_CMD_USER, text);
    }
}

void CBrowseSplt::OnSetDefaultDir()
{
    CFileView* view = GetFocusView();
    CFileManData* data = view != nullptr ? view->GetData() : nullptr;
    KV_FileManPool* pool = Pool();
    if (data == nullptr || pool == nullptr) {
        return;
    }
    KV_String text;
    // The target path is turned into text first; if that fails, the data source is not touched.
    if (!data->GetPathText(text, view->GetTargetPath(), false, 0)) {
        return;
    }
    KV_DsTreeNode* node = nullptr;
    // Edits a clone and then hands it to update together with the original node, so the tree is
    // changed through the pool. The clone is freed on every path after this call.
    KV_DsTreeNode* clone = pool->tree().clone(data->GetManId(), false, &node);
    if (node != nullptr && clone != nullptr && clone->params() != nullptr) {
        clone->params()->set_def_path(data->GetDirText(text), false);
        pool->update(node, clone, 0);
    }
    KV_DsTreeNode::destr_clone(clone);
}

void CBrowseSplt::OnListViewMenu()
{
    CNewMenu* styles = FindMenuByText(&DefaultMenu(), QStringLiteral("&List view"), nullptr, true);
    if (styles != nullptr && styles->GetSafeHmenu() != nullptr) {
        // Opens the same style popup at the mouse pointer that the toolbar arrow shows.
        styles->GetSafeHmenu()->popup(QCursor::pos());
    }
}

void CBrowseSplt::OnFolderCommand(uint32_t id)
{
    CBrowseFrm* pane = CBrowseFrm::FromChild(CCommandLayer::WorkFocusOf(this));
    // The focused pane must belong to this window and have data behind it; otherwise a folder item
    // does nothing.
    if (pane == nullptr || FromChild(pane) != this || pane->GetData() == nullptr) {
        return;
    }
    auto* bar = qobject_cast<CBrowserBar*>(pane->GetStatusBar());
    // The folder name comes from the pane's caption bar by item id; an empty name, or a status bar
    // that is not a CBrowserBar, leaves the path unchanged.
    const QString folder = bar != nullptr ? bar->FolderOf(id) : QString();
    if (!folder.isEmpty()) {
        pane->GetData()->SetPathText(ToKv(folder), true);
    }
}
