#ifndef KIVREL_MONITOR_TRANSLISTVIEW_H
#define KIVREL_MONITOR_TRANSLISTVIEW_H

// The transfer list: the lower pane of the control window, a view over the
// rows of CTransListModel (one per request of the transfer manager). The
// notices of the manager's request-info table go to the model; the rows are
// never read from anywhere else. Column 0 shows the request's traffic
// light, its icon and, over the icon, the result overlay that blinks with
// the control window until the user has seen the result. Commands on the
// selected request become tasks of the transfer manager. User-interface
// thread only.

#include <QTreeView>

#include "monitor/translistmodel.h"
#include "requests/kv_filereqinfoman.h"
#include "shell/paneclass.h"

#include <cstdint>
#include <vector>

class CTlMenu;
class KV_FileManPool;

class CTransListView : public QTreeView
{
    Q_OBJECT
public:
    // Item data of column 0.
    using Role = CTransListModel::Role;
    using enum CTransListModel::Role;

    // How long the mouse rests on a row before its tip shows.
    static constexpr int kTipDelayMs = 500;
    // How often a row follows its progress (see CTransListModel).
    static constexpr int kRefreshMs = CTransListModel::kRefreshMs;

    explicit CTransListView(QWidget* parent = nullptr);
    ~CTransListView() override;

    // Sorts by the start time, oldest first (the list's order at start-up).
    void SortByStartTime();
    int SortColumn() const { return sort_column; }
    bool SortFlag() const { return sort_flag; }
    // A click on the header of `column`.
    void OnHeaderClicked(int column);

    // A notice of the request-info table (kinds 0, 1, 2, 4, 5), for the
    // model; a change of progress alone waits for the next refresh (see
    // kRefreshMs).
    void OnReqNtf(unsigned int id, KV_REQ_NTF kind);

    // Column 0 of the row of request `id`; invalid when there is none.
    QModelIndex FindRow(unsigned int id) const;
    // The request of the row of `index`; 0 for none.
    static unsigned int IdOf(const QModelIndex& index);
    // The selected request's id; 0 when none.
    unsigned int SelectedId() const;
    // Whether some listed request matches (see kvmon::ReqMatches).
    bool AnyListed(int what) const;
    // Marks the selected request's result as seen.
    void AcknowledgeSelected();

    CTlMenu* TrafficLightMenu() const { return tl_menu; }
    // Width of column 0's pictures (light and icon) from the cell's left.
    static int PictureWidth();

protected:
    // The hint shown when a request is added; tests replace it.
    virtual void ShowAddHint();

    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A new row takes the selection; a removed one passes it on.
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    // Until the user sizes a column: the request column gives up width so
    // that the status column shows whole, down to its title's width.
    void FitRequestColumn();
    class CReqInfoTransNtf : public KV_FileReqInfoNtfRecv
    {
    public:
        explicit CReqInfoTransNtf(CTransListView* view) : view(view) {}
        void notify(unsigned int id, KV_REQ_NTF kind) override;
        CTransListView* view;
    };

    KV_FileReqInfoMan* InfoMan() const;
    const KV_FileReqInfo* InfoOf(const QModelIndex& index) const;
    void SortRows();
    // After rows went: the row now at their place takes the selection they
    // had, and the information window of their requests closes.
    void OnRowsRemoved();
    bool OnPicture(const QPoint& pos, QModelIndex* row) const;
    void OnSelectionChanged();
    void RegisterCommands();
    void CancelSelected();
    bool IsBlinkLit() const;

    KV_FileManPool* pool = nullptr;
    CReqInfoTransNtf receiver{this};
    bool registered = false;
    int sort_column = -1;
    bool sort_flag = true;
    CTlMenu* tl_menu = nullptr;
    CTransListModel* rows = nullptr;
    // What rowsAboutToBeRemoved saw of the rows going.
    struct Removing
    {
        int row = -1;
        bool selected = false;
        std::vector<unsigned int> ids;
    } removing;
    // The selection moves with its row while the rows are sorted.
    bool sorting = false;
    // The request column's width as chosen for a wide list.
    int request_width = 300;
    bool auto_width = true;
    bool fitting = false;
};

#endif
