#ifndef KIVREL_BROWSE_BROWSESPLT_H
#define KIVREL_BROWSE_BROWSESPLT_H

// The browse window: one or two data sources side by side, each a pane
// (CBrowseFrm) bound to one engine file manager, with the menu bar, the
// toolbar, the status bar and the title.
//
// Closing the window hides it: its panes may still run requests. Each side
// then asks the engine to report when no request uses its file manager any
// more, and the control window calls DestroyIfIdle again when it hears so.
//
// Sides are keyed 1 (left) and 2 (right); the pane of a side has that
// number. The layout word holds the left side in its low byte and the right
// side in its high byte; in each byte bit 0 is the folder tree, bit 1 the
// file list and bit 2 the details view.
// User-interface thread only.

#include <QLabel>
#include <QPointer>
#include <QString>

#include "foundation/kv_ids.h"
#include "menus/newmenu.h"
#include "requests/kv_filereqinfoman.h"
#include "requests/kv_filetree.h"
#include "shell/innerfrm.h"

#include <cstdint>

class CBrowseFrm;
class CFileManData;
class CFileView;
class CKVToolBar;
class QToolBar;

// The message pane of the status bar. A text "\r\n<code>\r\n<message>" shows
// the message alone, in red when the code is not 0; any other text shows as
// it stands.
class CBrowseMsgPane : public QLabel
{
    Q_OBJECT
public:
    explicit CBrowseMsgPane(QWidget* parent = nullptr);
    void SetPaneText(const QString& text);
    const QString& PaneText() const { return raw; }
    // What is drawn and whether in red.
    static QString Shown(const QString& text, bool* red);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString raw;
};

class CBrowseSplt : public CInnerFrm
{
    Q_OBJECT
public:
    static const CRuntimeClass classCBrowseSplt;

    enum : uint32_t { kLeft = 1, kRight = 2 };
    enum : uint8_t { kTree = 1, kList = 2, kDetails = 4 };

    // Hears the engine name the node whose counts the status bar shows.
    class CBrowseSpltNtf : public KV_FileTreeGlobalNtfRecv
    {
    public:
        explicit CBrowseSpltNtf(CBrowseSplt* wnd) : wnd(wnd) {}
        void node_updated(KV_FileTreeNode* node) override;

    private:
        CBrowseSplt* wnd;
    };

    // Hears the transfer requests' states change, to show what a finished
    // one changed in the panes' folders.
    class CReqEndNtf : public KV_FileReqInfoNtfRecv
    {
    public:
        explicit CReqEndNtf(CBrowseSplt* wnd) : wnd(wnd) {}
        void notify(unsigned int id, KV_REQ_NTF kind) override;

    private:
        CBrowseSplt* wnd;
    };

    // Copies the ids and the layout word. The window is made by CreateFrame.
    CBrowseSplt(const KV_FileManId& left, const KV_FileManId& right, uint16_t flags,
                QWidget* parent = nullptr);
    ~CBrowseSplt() override;

    // Loads the frame (menu 109, accelerators), makes the panes, toolbar and
    // status bar and shows the views the layout word asks for. False when
    // the left side has no pane class or a part cannot be made.
    bool CreateFrame();

    // The browse window that holds `wnd` (or is it); null when none does.
    static CBrowseSplt* FromChild(QWidget* wnd);
    bool IsBrowseWnd() const override { return true; }

    // The pane class of a data source's type (1 local, 2 FTP, 3 SFTP,
    // 4 HTTP); null for any other and for an id that is not valid.
    static const CRuntimeClass* PaneClassOf(const KV_DsId& id);
    // Pixels a side needs: 225 for its tree, 240 for its list.
    static int SideWidth(uint8_t side_flags);
    // The width before creation: the sides with a valid id, at least 450.
    static int InitialWidth(const KV_FileManId& left, const KV_FileManId& right, uint16_t flags);
    // The size a new window opens in: at least InitialWidth by 480, and
    // wide enough that its menu bar and toolbar stay on one line and the
    // default columns of each list show whole (in logical pixels, so at any
    // scale), but no larger than the available screen.
    QSize FirstSize() const;
    // The narrowest the window may open and still show what its first size
    // is for: each list's name column 24 average characters wide and its
    // time whole, its type and size given up down to their titles as a
    // narrow list gives them up, with the sides sharing the width as they
    // do (the least the layout allows, and FirstSize's width where it has
    // no list or where that is less).
    int LeastWidth() const;

    // The id of the file manager bound to the side's pane; empty when the
    // side has no pane or the pane no adapter.
    KV_FileManId GetLeftManId() const;
    KV_FileManId GetRightManId() const;
    uint16_t GetFlags() const { return flags; }
    uint8_t GetLeftFlags() const { return static_cast<uint8_t>(flags & 0xFF); }
    uint8_t GetRightFlags() const { return static_cast<uint8_t>(flags >> 8); }
    // The id the side was opened with (empty once the side closed).
    const KV_FileManId* GetSideId(uint32_t side) const;
    // The side's layout byte lacks the file list; false for another key.
    bool HasNoListPane(uint32_t side) const;
    // Both sides have a pane class.
    bool IsTwoPane() const;
    CBrowseFrm* GetPane(uint32_t side) const;
    KV_FileTreeGlobalNtfRecv* GetTreeNtf() { return &ntf; }

    // The adapter of the pane holding the focus; null when none.
    CFileManData* GetFocusData() const;
    // The file list of the side holding the focus; null when it shows none.
    QWidget* GetListView() const;

    // A pane's view was made or is going: its check in the side's popup
    // follows; the side's last view going closes the side.
    void OnViewShown(const CRuntimeClass* view, uint32_t side);
    void OnViewHidden(const CRuntimeClass* view, uint32_t side);
    // A view gained the focus or changed folder; `node` its folder or null.
    void OnPaneActivated(KV_FileTreeNode* node);

    // ---- status bar, title and menus

    // Code 0: the text as it is; else "\r\n", the code, "\r\n", the text.
    void SetStatusText(const QString& text, uint32_t code);
    // "Ready".
    void SetIdleText();
    // What an error of the status line came from: it stays until the next
    // success of that kind in the pane that reported it. A connection error
    // came while no worker of the pane was in: a login, or any listing of
    // the pane that succeeds, shows that the pane is in.
    enum class ErrKind { Login, Listing, Request, Connection };
    // Shows a pane's error in red and remembers its pane and kind.
    void ShowPaneError(uint32_t side, const QString& text, ErrKind kind);
    // A listing of the pane's `folder` failed with `text`: an error with that
    // text from the pane is the listing's.
    void OnPaneListingFailed(uint32_t side, const QString& text, const KV_PathDef& folder);
    // A success of the kind in the pane (side 0: any pane): clears the
    // status line when it still shows that pane's error of the kind; a
    // login clears a connection error too.
    void OnPaneSucceeded(uint32_t side, ErrKind kind);
    // A listing of the pane's `folder` succeeded, whoever asked for it:
    // clears the pane's connection error, and its listing error when that
    // was this folder's.
    void OnPaneListed(uint32_t side, const KV_PathDef& folder);
    // The entries and total size of `node`'s folder as listed now (its
    // children, "." and ".." not counted); both emptied for null and for a
    // folder that has no listing (never listed, or refused).
    void ShowNodeCounts(KV_FileTreeNode* node);
    // Shows the counts of the focused pane's current folder once the event
    // loop comes round: after its folder changed or anything in it did.
    void RequestCounts();
    // Once no transfer request is running any more, the panes whose folder
    // received files (CFileManData::NoteFolderChanged) show it again, so
    // that new entries show their size and date and no part file is left.
    void RequestChangedRefresh();
    QString StatusText() const;
    QString CountText() const;
    QString SizeText() const;
    // The panes' titles, left first, joined by ", ".
    void UpdateTitle();
    // Puts the focused pane's protocol popup (or `fallback`'s pane's) in
    // place of the "&Data Source" popup.
    void UpdateDataSourceMenu(QWidget* fallback);
    CNewMenu& PopupCollection() { return popups; }

    // ---- connection and view commands

    // Registers the commands of the "&Data Source" popup, the pane and list
    // views, the next and previous pane and the folder menus of the panes.
    void RegisterConnCommands();
    // Shows the focused pane's data-source instance in the control window's
    // data-source view. Unless `explicit_request`, only when the "UI"
    // setting "DsAutosel" is set; an explicit request also activates the
    // control window.
    void FindDataSource(bool explicit_request);
    // Checks the mode item of the focused pane's transfer mode; without a
    // focused pane the checks stay as they are.
    void UpdateTransferModeChecks();
    // The leaf pane holding the focus is a details view.
    bool IsDetailsFocused() const;
    // The worker selected in the focused details view; 0 when the details
    // view does not hold the focus or no worker is selected.
    uint32_t GetFocusTavoId() const;
    // How many views (trees, lists, details) the window shows on its sides.
    int ShownViewCount() const;
    // Command handlers.
    void OnCustomCommand();
    void OnSetDefaultDir();
    void OnListViewMenu();
    void OnFolderCommand(uint32_t id);

    // Hidden and every pane's manager held by the pane alone (or no pane):
    // destroys the window (later, from the event loop) and gives true.
    bool DestroyIfIdle();
    // Whether DestroyIfIdle has scheduled the window's destruction.
    bool IsDestroying() const { return destroying; }
    // Windows in the order they were made.
    uint64_t Serial() const { return serial; }
    // A window brought back at start that the user has not used yet (no
    // click, no key in it): it is there for the requests that brought it
    // back, and closes once their managers are idle (CloseIfRestoredIdle).
    void SetRestoredUnused(bool unused);
    bool IsRestoredUnused() const { return restored_unused; }
    // A restored, unused window whose managers are idle is closed and
    // destroyed; true when it was.
    bool CloseIfRestoredIdle();

    // ---- file commands

    // The file view (list or tree) holding the focus; null when the focus
    // is elsewhere.
    CFileView* GetFocusView() const;
    // Pops up the "&File" popup of the popup collection at `global`, its
    // commands going to this window (the file views' context menu).
    void PopupFileMenu(const QPoint& global);

protected:
    void OnBeforeCreatePane(const CRuntimeClass* cls) override;
    void OnAfterCreatePane(const CRuntimeClass* cls) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The width of both sides, with their trees at the width they open
    // with and each list `columns` wide (SideOpenWidth), and the splitter
    // between and around them; 0 when no side has a list.
    int SidesWidth(int columns) const;
    // The width of the side when its list is `columns` wide: its tree and
    // the handle beside it, the list with its frame and the room its rows
    // keep for a vertical scroll bar; a tree alone its tree, details alone
    // as wide as a list opens; 0 for a side that is closed.
    int SideOpenWidth(uint32_t side, int columns) const;
    // The splitter's frame and the handle between two sides.
    int SidesFrameWidth() const;
    // The default columns at the widths they open with, in the list's font.
    int OpenColumnsWidth() const;
    // A side shows a list.
    bool HasListSide() const;
    // The views the side shows (layout bits): those made, once the side's
    // pane is (the user may have turned views on or off since), else those
    // its layout byte asks for.
    uint8_t SideBits(uint32_t side) const;
    // After the user turned a view on or off (the view commands): the sides
    // share the window by what they show now, and a window that got a list
    // is made as wide as it would open with it (within the screen). Once
    // the event loop comes round.
    void RequestSidesFit(bool list_shown);
    // Every pane's manager held by the pane alone (or no pane).
    bool PanesIdle() const;

    QMenu* SidePopup(uint32_t side) const;
    void RegisterCommands();

    CBrowseSpltNtf ntf;
    KV_FileManId left;
    KV_FileManId right;
    uint16_t flags;
    CKVToolBar* toolbar = nullptr;
    CBrowseMsgPane* msg_pane = nullptr;
    QLabel* count_pane = nullptr;
    QLabel* size_pane = nullptr;
    bool counts_requested = false;
    // How long the last count of the folder's entries took.
    int64_t count_ns = 0;
    bool refresh_requested = false;
    bool fit_requested = false;
    // A list was turned on since the last fit.
    bool fit_list = false;
    // A transfer request reached its end since the panes were last listed
    // again.
    bool request_finished = false;
    // The error the status line shows, its pane and kind; err_side 0 when
    // it shows none.
    uint32_t err_side = 0;
    ErrKind err_kind = ErrKind::Request;
    QString err_text;
    // The folder whose listing failed, for a listing error.
    KV_PathDef err_folder;
    CReqEndNtf req_ntf{this};
    // The table req_ntf is registered with; null when it is not.
    KV_FileReqInfoMan* req_info = nullptr;
    // The pane whose counts the bar shows.
    QPointer<CBrowseFrm> counts_pane;
    CNewMenu popups;
    bool destroying = false;
    bool restored_unused = false;
    uint64_t serial = 0;
    // Set while the destructor takes the panes down.
    bool tearing_down = false;

    // ---- file commands

    // What the clipboard held when it last changed (text, files); read
    // once per change rather than at every command update.
    class CClipState;

    void RegisterFileCommands();
    bool FileCommandEnabled(uint32_t id);
    void RunFileCommand(uint32_t id);
    // Whether files on the clipboard can go into the focused view's target.
    bool CanPasteFiles();
    void ShowFileProperties();
    void ChangeDirectory();

    // A child of this window; made by RegisterFileCommands.
    CClipState* clip_state = nullptr;
};

// The browse window being made: panes find it through this while the
// splitter makes them, before they have a parent.
CBrowseSplt* BrowseWndInCreation();

#endif
