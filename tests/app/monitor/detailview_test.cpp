// The tab view and the pages of a pane's details: the request page and the
// two worker pages, fed by real request and worker tables of the engine.
#include "monitor/filedetailview.h"
#include "res/ids.h"

#include "browse/browsefrm.h"
#include "browse/browsesplt.h"
#include "browse/filemandata.h"
#include "datasources/kv_dstreenodeds.h"
#include "monitor/filereqview.h"
#include "monitor/filetavo.h"
#include "monitor/tabview.h"
#include "monitor_fixture.h"
#include "requests/kv_reqmsg.h"
#include "requests/kv_sessinfo.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

using kvtest::Snap;

// Builds a tab view of three pages titled "One", "Two" and sixty x's, each holding one line edit
// named after the first three characters of its title ("One", "Two", "xxx"); all pages are added
// before Create runs.
class ThreePages : public CTabView
{
public:
    explicit ThreePages(QWidget* parent) : CTabView(parent)
    {
        // The third title is sixty characters long, so the tab bar has to shorten it; the test
        // expects 49 x's on that tab.
        for (const QString& title : {QString("One"), QString("Two"), QString(60, 'x')}) {
            auto* page = new QWidget;
            page->setWindowTitle(title);
            auto* layout = new QVBoxLayout(page);
            auto* edit = new QLineEdit(page);
            edit->setObjectName(title.left(3));
            layout->addWidget(edit);
            AddPage(page);
        }
        // Create runs only once all three pages have been added.
        Create();
    }
};

// Covers wrapping with Ctrl+Tab, shortened titles, the page margin and focus moving to the page,
// all inside a dialog that must stay open.
TEST(TabView, CtrlTabWrapsTitlesAreCutAndPagesKeepTheirMargin)
{
    QDialog dlg;
    // The view is a child of the dialog so that Escape and Return pressed in a page could reach
    // the dialog; the test checks that they do not close it.
    auto* view = new ThreePages(&dlg);
    view->setGeometry(0, 0, 400, 300);
    dlg.resize(400, 300);
    dlg.show();
    dlg.activateWindow();
    // Key clicks go to the focus widget, so the dialog must be active before any keys are sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));

    QTabBar* tabs = view->TabBar();
    ASSERT_EQ(tabs->count(), 3);
    // The tab bar's object name is the number of IDC_OWNER_X.
    EXPECT_EQ(tabs->objectName(), QString::number(IDC_OWNER_X));
    EXPECT_EQ(tabs->tabText(2), QString(49, 'x'));

    // The page 3 pixels inside the area below the tabs, also after resizing.
    for (QSize size : {QSize(400, 300), QSize(520, 240)}) {
        view->resize(size);
        // tabRect is in tab-bar coordinates; adding tabs->pos() moves it into the view's
        // coordinates so it can be compared with the page geometry.
        const QRect first = tabs->tabRect(0).translated(tabs->pos());
        const QRect page = view->CurrentPage()->geometry();
        // Inset of 3 on every side: at 400 x 300 the page's right edge is 399 - 3 = 396 and its
        // bottom is 299 - 3 = 296.
        EXPECT_EQ(page.left(), first.left() + 3);
        EXPECT_EQ(page.top(), first.bottom() + 1 + 3);
        EXPECT_EQ(page.right(), size.width() - 1 - 3);
        EXPECT_EQ(page.bottom(), size.height() - 1 - 3);
    }

    // Keys pressed in a page: Ctrl+Tab wraps at the end, Ctrl+Shift+Tab at
    // the start; Escape and Enter do not end the dialog around the view.
    auto* edit = view->Page(0)->findChild<QLineEdit*>();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    // Ctrl+Shift+Tab (Backtab) from page 0 wraps back to the last page, index 2.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->CurrentIndex(), 2);
    EXPECT_TRUE(view->Page(2)->isVisible());
    EXPECT_FALSE(view->Page(0)->isVisible());
    // Ctrl+Tab from the last page wraps forward to page 0, then moves on to page 1.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(view->CurrentIndex(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(view->CurrentIndex(), 1);
    // The page shown takes the focus.
    EXPECT_TRUE(view->Page(1)->isAncestorOf(QApplication::focusWidget()));
}

// A worker table of the engine, fed the messages a worker sends.
class WorkerPages : public ::testing::Test
{
protected:
    // The message is deleted as soon as process_ntf returns, so each message lasts for exactly one
    // notification, and every notice is expected to be accepted.
    void Send(KV_Msg* msg)
    {
        EXPECT_TRUE(table.process_ntf(msg));
        delete msg;
    }
    // Registers worker id with a status text and an empty detail.
    void Added(uint32_t id, const char* status)
    {
        Send(new KV_MsgTavoNtf(KV_TAVO_NTF_ADDED, id, KV_String(status), KV_String()));
    }
    // Adds one session log line for the worker; err marks it as an error line, which the protocol
    // page paints red.
    void Line(uint32_t id, KV_SESS_LOG kind, const std::string& text, bool err = false)
    {
        Send(new KV_MsgSessLog(id, KV_SessLogInfo(kind, KV_String(text.c_str()), err)));
    }
    // Only the worker table is linked; the request table in the link keeps its default.
    CPaneLink Link()
    {
        CPaneLink link;
        link.tavo = &table;
        return link;
    }
    static QStringList Texts(QTreeWidget* list, int column)
    {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            texts << list->topLevelItem(i)->text(column);
        }
        return texts;
    }

    // One worker table per test; every page built in a test reads from it and follows its notices.
    KV_TavoInfoMan table;
};

TEST_F(WorkerPages, OverviewShowsAmountsSpeedsAndSortsNumbersAsText)
{
    Added(1, "Ready");
    CFileTavoMain page(Link());
    QTreeWidget* list = page.List();
    // The worker was added before the page existed, so the page picks up the rows already in the
    // table when it is built.
    ASSERT_EQ(list->topLevelItemCount(), 1); // announced on registration
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Ready");
    // Before any session info, the amount column reads "0" and the speed column is empty.
    EXPECT_EQ(list->topLevelItem(0)->text(1), "0");
    EXPECT_EQ(list->topLevelItem(0)->text(2), "");

    KV_SessInfo data;
    data.set_type(KV_SESS_TYPE_FTP_DATA);
    data.set_bytes_recv(9);
    data.set_bytes_sent(2048);
    data.set_speed_send(2048);
    // 2048 bytes sent with a send speed: column 1 shows the sent amount, 2048, and the speed
    // column fills in.
    Send(new KV_MsgSessNtf(1, data));
    EXPECT_EQ(list->topLevelItem(0)->text(1), "2048");
    EXPECT_FALSE(list->topLevelItem(0)->text(2).isEmpty());

    Added(2, "Ready");
    data.set_bytes_sent(10);
    data.set_bytes_recv(0);
    // A second worker with 10 bytes sent; its speed stays at 2048 from the reused info.
    Send(new KV_MsgSessNtf(2, data));
    // First click: descending text; second: ascending. "10" and "2048"
    // compare as text.
    page.OnHeaderClicked(1);
    EXPECT_EQ(Texts(list, 1), (QStringList{"2048", "10"}));
    page.OnHeaderClicked(1);
    EXPECT_EQ(Texts(list, 1), (QStringList{"10", "2048"}));

    // Removing worker 1 drops its row and leaves only worker 2's amount.
    Send(new KV_MsgTavoNtf(KV_TAVO_NTF_REMOVED, 1, KV_String(), KV_String()));
    EXPECT_EQ(Texts(list, 1), QStringList{"10"});
}

// The light of a worker says whether its connection works: a request that
// failed on a connection still open reads "Error", and the light must not
// stay green beside it; closed, the light is grey whatever the last result.
TEST_F(WorkerPages, TheLightOfAWorkerWhoseLastRequestFailedIsNotGreen)
{
    Added(1, "Ready");
    CFileTavoMain overview(Link());
    CFileTavoLog protocol(Link());
    // Sends a control-session notice whose run flag says whether the worker's connection is open.
    const auto session = [&](bool running) {
        KV_SessInfo ctrl;
        ctrl.set_type(KV_SESS_TYPE_FTP_CTRL);
        ctrl.set_run(running);
        Send(new KV_MsgSessNtf(1, ctrl));
    };
    const auto status = [&](const char* text, const char* detail) {
        Send(new KV_MsgTavoNtf(KV_TAVO_NTF_STATUS, 1, KV_String(text), KV_String(detail)));
    };
    enum Light { kGreen, kRed, kGrey };
    // Samples the centre pixel of the row icon at 10 x 10: green if green beats red by more than
    // 40, red if red beats green by more than 40, grey otherwise.
    const auto light = [](QTreeWidget* list) {
        const QImage image = list->topLevelItem(0)->icon(0).pixmap(10, 10).toImage();
        const QColor c = image.pixelColor(5, 5);
        if (c.green() > c.red() + 40) {
            return kGreen;
        }
        return c.red() > c.green() + 40 ? kRed : kGrey;
    };
    struct Case
    {
        const char* name;
        bool running;
        const char* status;
        const char* detail;
        Light expected;
    };
    // The cases run in order on the same worker, so each one starts from the state the previous
    // one left behind.
    const Case cases[] = {
        {"working", true, "LIST /pub", "", kGreen},
        {"the request failed, the connection is open", true, "Error", "FTP: 550 No such file",
         kRed},
        {"the next request went well", true, "Ready", "", kGreen},
        {"failed and closed", false, "Error", "FTP: 421 Timeout", kGrey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session(c.running);
        status(c.status, c.detail);
        // Column 0 of the overview shows the status text exactly as it was sent.
        EXPECT_EQ(overview.List()->topLevelItem(0)->text(0), c.status);
        EXPECT_EQ(light(overview.List()), c.expected);
        EXPECT_EQ(light(protocol.List()), c.expected);
    }
}

TEST_F(WorkerPages, ProtocolKeepsTheLast256LinesInTheColourOfTheirKind)
{
    Added(1, "Ready");
    for (int i = 1; i <= 300; ++i) {
        Line(1, KV_SESS_LOG_RECV, "line " + std::to_string(i));
    }
    CFileTavoLog page(Link());
    page.resize(600, 200);
    page.show();
    QPlainTextEdit* log = page.Log();
    // The first row is selected and its log loaded.
    EXPECT_EQ(page.SelectedId(), 1u);
    EXPECT_EQ(log->document()->blockCount(), 256);
    // Received lines get a ">>> " prefix; here the oldest line kept is 300 - 256 + 1 = 45.
    EXPECT_EQ(log->document()->firstBlock().text(), ">>> line 45");
    // New lines go on appending, never beyond the bound.
    for (int i = 301; i <= 310; ++i) {
        Line(1, KV_SESS_LOG_RECV, "line " + std::to_string(i));
    }
    EXPECT_EQ(log->document()->blockCount(), 256);
    EXPECT_EQ(log->document()->lastBlock().text(), ">>> line 310");
    // The log follows its last line.
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());

    struct Case
    {
        KV_SESS_LOG kind;
        bool err;
        const char* text;
        QColor colour;
        bool italic;
    };
    // Sent lines without an error use the palette's disabled text colour; received lines use the
    // normal text colour.
    const QColor grey = page.palette().color(QPalette::Disabled, QPalette::Text);
    const QColor normal = page.palette().color(QPalette::Text);
    const Case cases[] = {
        {KV_SESS_LOG_SENT, false, "<<< USER x", grey, false},
        {KV_SESS_LOG_RECV, false, ">>> 331 ok", normal, false},
        {KV_SESS_LOG_SENT, true, "<<< PASS ***", QColor(255, 0, 0), false},
        {KV_SESS_LOG_NOTICE, false, "FIN received", QColor(0, 0, 128), true},
        {KV_SESS_LOG_NOTICE, true, "Connection lost", QColor(255, 0, 0), true},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // Sent and received lines are logged without their four-character "<<< " or ">>> " prefix,
        // which the page adds back; notices have no prefix, so their text is sent whole.
        if (c.kind != KV_SESS_LOG_NOTICE) {
            text = text.substr(4);
        }
        Line(1, c.kind, text, c.err);
        const QTextBlock last = log->document()->lastBlock();
        EXPECT_EQ(last.text(), c.text);
        // The colour and italics are read from the first fragment of the newest line.
        const QTextCharFormat f = last.begin().fragment().charFormat();
        EXPECT_EQ(f.foreground().color(), c.colour) << c.text;
        EXPECT_EQ(f.fontItalic(), c.italic) << c.text;
    }
}

TEST_F(WorkerPages, RemovingTheSelectedWorkerShowsTheFirstRemainingOne)
{
    Added(1, "Ready");
    // Two workers with one log line each, so switching between them shows which log is loaded.
    Added(2, "Connecting");
    Line(1, KV_SESS_LOG_SENT, "NOOP");
    Line(2, KV_SESS_LOG_RECV, "220 hello");
    CFileTavoLog page(Link());
    // Selecting worker 2's row replaces the log with worker 2's lines.
    page.List()->setCurrentItem(page.FindRow(2));
    EXPECT_EQ(page.Log()->toPlainText(), ">>> 220 hello");
    // Removing the selected worker moves the selection to the first remaining row, worker 1, and
    // reloads the log with its lines.
    Send(new KV_MsgTavoNtf(KV_TAVO_NTF_REMOVED, 2, KV_String(), KV_String()));
    EXPECT_EQ(page.SelectedId(), 1u);
    EXPECT_EQ(page.Log()->toPlainText(), "<<< NOOP");
    // A line of a worker that is not selected does not reach the log.
    Added(3, "Ready");
    // Worker 3 is not selected, so its line must not show up in the log.
    Line(3, KV_SESS_LOG_SENT, "QUIT");
    EXPECT_EQ(page.Log()->toPlainText(), "<<< NOOP");
}

// A request table of the engine, fed as a request manager feeds it.
TEST(RequestPage, RowsFollowTheTableAndARowMadeByAChangeIsWhole)
{
    KV_FileReqInfoMan table;
    // Builds a notice for the given id, copies the info into it and passes it to the table as a
    // request manager would; returns whether the table accepted it.
    auto send = [&](KV_REQ_NTF kind, uint32_t id, const KV_FileReqInfo& info) {
        KV_MsgReqNtf msg(kind, id);
        msg.info = info;
        return table.process_ntf(&msg);
    };
    ASSERT_TRUE(send(KV_REQ_NTF_INIT, 7, Snap(KV_REQ_STAT_QUEUED, "/x")));
    CPaneLink link;
    link.req = &table;
    CFileReqView page(link);
    QTreeWidget* list = page.List();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem* row = page.FindRow(7);
    // Columns for a queued request: the kind "Copy", the state "Other", the path, and the error
    // count "0".
    EXPECT_EQ(row->text(0), "Copy");
    EXPECT_EQ(row->text(1), "Other");
    EXPECT_EQ(row->text(2), "/x");
    EXPECT_EQ(row->text(3), "0");

    // The page missed the first notice: the change fills every column.
    delete row;
    ASSERT_TRUE(send(KV_REQ_NTF_STATUS, 7, Snap(KV_REQ_STAT_RUNNING, "/x").Errors(2)));
    row = page.FindRow(7);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(0), "Copy");
    EXPECT_EQ(row->text(1), "Running");
    EXPECT_EQ(row->text(3), "2");

    // An id the table does not know is ignored, and a FLASH notice does not change the rows.
    page.OnReqNtf(99, KV_REQ_NTF_ENDED); // unknown: nothing
    page.OnReqNtf(7, KV_REQ_NTF_FLASH);  // not for this page
    EXPECT_EQ(list->topLevelItemCount(), 1);
    // ENDED removes the request's row.
    ASSERT_TRUE(send(KV_REQ_NTF_ENDED, 7, Snap()));
    EXPECT_EQ(list->topLevelItemCount(), 0);
}

// A detail view built without a pane does not create its pages and reports no selected worker.
TEST(DetailView, WithoutAPaneItWaitsAndInsideOneTheWorkerIdFollowsTheCurrentTab)
{
    CFileDetailView loose;
    EXPECT_FALSE(loose.IsCreated());
    EXPECT_EQ(loose.GetSelectedTavoId(), 0u);
}

} // namespace

namespace {

// Open builds a split window whose first file-manager id names the given data source with 0 and
// whose second id is default; the test owns the returned window and deletes it.
class DetailPane_MT : public kvtest::MonitorTest
{
protected:
    CBrowseSplt* Open(const KV_DsId& ds)
    {
        auto* wnd = new CBrowseSplt(KV_FileManId(ds, 0), KV_FileManId(), 0x0001);
        EXPECT_TRUE(wnd->CreateFrame());
        return wnd;
    }
};

TEST_F(DetailPane_MT, APaneOnTheLocalDiskShowsOnlyItsRequests)
{
    ASSERT_TRUE(pool->man_trans().start());
    started = true;
    // The standard data-source node stands for the local disk.
    CBrowseSplt* wnd = Open(pool->tree().find(KV_DS_NODE_STD, false)->id());
    CBrowseFrm* pane = wnd->GetPane(CBrowseSplt::kLeft);
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->GetData(), nullptr);
    auto* view = new CFileDetailView(pane);
    ASSERT_TRUE(view->IsCreated());
    EXPECT_EQ(view->Pane(), pane);
    // A local-disk pane gets only the Requests tab, so there is no overview page and the selected
    // worker id is 0.
    ASSERT_EQ(view->TabBar()->count(), 1);
    EXPECT_EQ(view->TabBar()->tabText(0), "Requests");
    EXPECT_EQ(view->OverviewPage(), nullptr);
    EXPECT_EQ(view->GetSelectedTavoId(), 0u);
    // The page follows the pane's own request table.
    KV_FileReqInfoMan* table = pane->GetData()->GetReqInfoMan();
    ASSERT_NE(table, nullptr);
    // A request sent to the pane's own table must appear on the view's requests page.
    KV_MsgReqNtf msg(KV_REQ_NTF_INIT, 42);
    msg.info = Snap(KV_REQ_STAT_QUEUED, "/tmp");
    ASSERT_TRUE(table->process_ntf(&msg));
    EXPECT_NE(view->RequestsPage()->FindRow(42), nullptr);
    // The window takes the view along, after the pane has let go of its
    // adapter: the pages leave the tables only of a manager still living.
    delete wnd;
}

TEST_F(DetailPane_MT, APaneOnAServerShowsItsWorkersAndTheirSelectedId)
{
    ASSERT_TRUE(pool->man_trans().start());
    started = true;
    // An FTP data source pointing at port 1 of the local host, which gives the pane a worker table
    // to show.
    KV_DsTreeNodeFtp node;
    node.set_name("closed");
    node.params_ftp().set_dst_addr("127.0.0.1:1");
    KV_DsTreeNode* ds = pool->new_ds(&node, 0);
    ASSERT_NE(ds, nullptr);
    CBrowseSplt* wnd = Open(ds->id());
    CBrowseFrm* pane = wnd->GetPane(CBrowseSplt::kLeft);
    ASSERT_NE(pane, nullptr);
    auto* view = new CFileDetailView(pane);
    // A server pane gets three tabs: Overview, Protocol and Requests, in that order.
    ASSERT_EQ(view->TabBar()->count(), 3);
    EXPECT_EQ(view->TabBar()->tabText(0), "Overview");
    EXPECT_EQ(view->TabBar()->tabText(1), "Protocol");
    EXPECT_EQ(view->TabBar()->tabText(2), "Requests");

    KV_TavoInfoMan* table = pane->GetData()->GetTavoInfoMan();
    ASSERT_NE(table, nullptr);
    KV_MsgTavoNtf added(KV_TAVO_NTF_ADDED, 999, KV_String("Ready"), KV_String());
    ASSERT_TRUE(table->process_ntf(&added));
    // Overview current, nothing selected there.
    view->OverviewPage()->List()->clearSelection();
    EXPECT_EQ(view->GetSelectedTavoId(), 0u);
    view->OverviewPage()->List()->setCurrentItem(view->OverviewPage()->FindRow(999));
    EXPECT_EQ(view->GetSelectedTavoId(), 999u);
    // The Requests tab has no workers, so the id drops back to 0 while it is current.
    view->SetCurrentIndex(2);
    EXPECT_EQ(view->GetSelectedTavoId(), 0u);
    // Switching to the protocol page reports that page's own selected worker.
    view->SetCurrentIndex(1);
    EXPECT_NE(view->GetSelectedTavoId(), 0u); // the log page always selects a worker
    EXPECT_EQ(view->GetSelectedTavoId(), view->ProtocolPage()->SelectedId());
    delete wnd;
}

} // namespace
