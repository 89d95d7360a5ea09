// The transfer list and the "Protocol" page as a real X server (Xvfb) draws
// them, saved as PNGs under the build folder's "screenshots" and checked at
// their key regions: the lit lamp of each request's light, the result
// overlay, the texts, and the colour of each kind of log line. The test
// starts its own Xvfb and runs itself again as a client of it; it skips
// only when Xvfb is not installed. On the same kind of server, the request
// information window grows while a window manager frames it.
#include "monitor/dlgreqinfolog.h"
#include "monitor/filetavo.h"
#include "monitor/translistview.h"
#include "monitor_fixture.h"
#include "requests/kv_sessinfo.h"
#include "support/kv_xvfb.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>

namespace {

using kvtest::Snap;

const char kChildVar[] = "KV_XVFB_SHOTS";

QString ShotDir()
{
    return QDir::cleanPath(QStringLiteral(KV_TEST_BUILD_DIR "/../../screenshots"));
}

// Pixels of `rect` whose colour lies within `tolerance` of `colour`.
int PixelsNear(const QImage& image, const QRect& rect, QColor colour, int tolerance)
{
    int n = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - colour.red()) <= tolerance &&
                 std::abs(c.green() - colour.green()) <= tolerance &&
                 std::abs(c.blue() - colour.blue()) <= tolerance;
        }
    }
    return n;
}

using kvtest::DarkPixels;

QImage Grab(QWidget* w)
{
    return kvtest::GrabOnScreen(*w);
}

class MonitorScreen : public kvtest::MonitorTest
{
protected:
    void ShowAndCheck(const QString& dir)
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        Feed(KV_REQ_NTF_INIT, 1, Snap().Prog(40).Light(KV_REQ_TL_RUNNING));
        Feed(KV_REQ_NTF_INIT, 2, Snap(KV_REQ_STAT_COMPLETED).Light(KV_REQ_TL_NONE));
        Feed(KV_REQ_NTF_STATUS, 2,
             Snap(KV_REQ_STAT_COMPLETED).Add(KV_REQ_ADD_COMPLETED).Light(KV_REQ_TL_NONE));
        Feed(KV_REQ_NTF_INIT, 3, Snap(KV_REQ_STAT_CANCELLED).Light(KV_REQ_TL_CANCELLED));
        frm->setGeometry(40, 40, 520, 360);
        frm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frm));
        list->clearSelection();
        // Room for the rows whatever height the pane was given.
        if (auto* split = qobject_cast<QSplitter*>(list->parentWidget())) {
            split->setSizes({100, 200});
        }
        QTest::qWait(300);
        ASSERT_GT(list->height(), 100);
        const QImage image = Grab(list);
        ASSERT_TRUE(image.save(dir + "/translist.png", "PNG"));

        auto cell = [&](unsigned id) {
            QRect r = list->visualRect(list->FindRow(id));
            r.moveTop(r.top() + list->header()->height());
            r.setWidth(list->columnWidth(0));
            return r;
        };
        const QRect pictures1 = cell(1).adjusted(0, 0, -(cell(1).width() - 40), 0);
        // Row 1: the running light's green lamp; row 3: the red lamp.
        EXPECT_GT(PixelsNear(image, pictures1, QColor(0, 255, 0), 10), 4);
        EXPECT_EQ(PixelsNear(image, pictures1, QColor(255, 0, 0), 10), 0);
        const QRect pictures3 = cell(3).adjusted(0, 0, -(cell(3).width() - 40), 0);
        EXPECT_GT(PixelsNear(image, pictures3, QColor(255, 0, 0), 10), 4);
        // Row 2: no light, and its completed overlay (a green disk).
        const QRect pictures2 = cell(2).adjusted(0, 0, -(cell(2).width() - 40), 0);
        EXPECT_EQ(PixelsNear(image, pictures2, QColor(0, 255, 0), 10), 0);
        EXPECT_GT(PixelsNear(image, pictures2, QColor(30, 150, 30), 12), 4);
        // Texts beside the pictures and in the status column; the header.
        EXPECT_GT(DarkPixels(image, cell(1).adjusted(40, 0, 0, 0)), 30);
        EXPECT_GT(DarkPixels(image, QRect(list->columnWidth(0), cell(1).top(), list->columnWidth(1),
                                          cell(1).height())),
                  10);
        EXPECT_GT(DarkPixels(image, QRect(0, 0, 120, list->header()->height())), 20);

        // The "Protocol" page with one line of each kind.
        KV_TavoInfoMan table;
        auto send = [&](KV_Msg* msg) {
            EXPECT_TRUE(table.process_ntf(msg));
            delete msg;
        };
        send(new KV_MsgTavoNtf(KV_TAVO_NTF_ADDED, 1, KV_String("Logged in"), KV_String()));
        const struct
        {
            KV_SESS_LOG kind;
            bool err;
            const char* text;
        } lines[] = {
            {KV_SESS_LOG_SENT, false, "USER anonymous"},
            {KV_SESS_LOG_RECV, false, "331 Please specify the password."},
            {KV_SESS_LOG_SENT, true, "PASS ********"},
            {KV_SESS_LOG_NOTICE, false, "Connected to 127.0.0.1"},
        };
        for (const auto& l : lines) {
            send(new KV_MsgSessLog(1, KV_SessLogInfo(l.kind, KV_String(l.text), l.err)));
        }
        CPaneLink link;
        link.tavo = &table;
        CFileTavoLog page(link);
        page.setWindowTitle("Protocol");
        page.setGeometry(40, 420, 640, 160);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        QTest::qWait(300);
        const QImage shot = Grab(&page);
        ASSERT_TRUE(shot.save(dir + "/protocol.png", "PNG"));
        QPlainTextEdit* log = page.Log();
        const QPoint at = log->viewport()->mapTo(&page, QPoint(0, 0));
        auto line_rect = [&](int n) {
            const QRect line = log->cursorRect(QTextCursor(log->document()->findBlockByNumber(n)));
            return QRect(0, line.top(), log->viewport()->width(), line.height()).translated(at);
        };
        const QColor grey = page.palette().color(QPalette::Disabled, QPalette::Text);
        EXPECT_GT(PixelsNear(shot, line_rect(0), grey, 40), 10) << "sent: grey";
        EXPECT_GT(DarkPixels(shot, line_rect(1)), 30) << "received: the text colour";
        EXPECT_GT(PixelsNear(shot, line_rect(2), QColor(255, 0, 0), 60), 10) << "failed: red";
        EXPECT_GT(PixelsNear(shot, line_rect(3), QColor(0, 0, 128), 50), 10) << "notice: navy";
        EXPECT_EQ(PixelsNear(shot, line_rect(1), QColor(255, 0, 0), 60), 0);
    }
};

TEST_F(MonitorScreen, TransferListAndProtocolPageOnAnXServer)
{
    const QByteArray child_dir = qgetenv(kChildVar);
    if (!child_dir.isEmpty()) {
        ShowAndCheck(QString::fromUtf8(child_dir));
        return;
    }
    if (kvtest::XServer::Program().isEmpty()) {
        GTEST_SKIP() << "Xvfb is not installed (package xvfb): no screenshots";
    }
    kvtest::XServer server;
    const QString display = server.Start(QStringLiteral("800x600x24"));
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";

    const QString dir = ShotDir();
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile::remove(dir + "/translist.png");
    QFile::remove(dir + "/protocol.png");
    kvtest::RunOnDisplay(display, kChildVar, dir,
                         "MonitorScreen.TransferListAndProtocolPageOnAnXServer");
    EXPECT_FALSE(QImage(dir + "/translist.png").isNull());
    EXPECT_FALSE(QImage(dir + "/protocol.png").isNull());
}

// The request information window under a window manager that this test
// plays itself on its own connection, so that what happens while it frames
// the window comes in a known order, as openbox on a loaded machine showed
// it: the move Qt asked for before the window was shown is granted, and Qt
// reads the place of its window only once the window manager has put it,
// for a moment, in the screen's corner (the frame it makes stands there
// before it is placed). The engine's notice then makes the window grow.
class ReqInfoUnderAWindowManager : public kvtest::MonitorTest
{
protected:
    struct Requested
    {
        QPoint at;
        bool moves = false;
    };

    void GrowWhileFramed()
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        ASSERT_NE(x11, nullptr);
        xcb_connection_t* qt_conn = x11->connection();
        wm = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(wm), 0);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(wm)).data->root;
        const uint32_t redirect =
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* error = xcb_request_check(
            wm, xcb_change_window_attributes_checked(wm, root, XCB_CW_EVENT_MASK, &redirect));
        ASSERT_EQ(error, nullptr) << "another window manager runs";

        CDlgReqInfoLog::ShowRequest(9);
        CDlgReqInfoLog* dlg = CDlgReqInfoLog::Instance();
        ASSERT_NE(dlg, nullptr);
        const QPoint placed = dlg->geometry().topLeft();
        ASSERT_NE(placed, QPoint(0, 0));
        win = static_cast<xcb_window_t>(dlg->winId());
        xcb_flush(qt_conn);
        // The window manager grants the move and frames the window, its
        // frame still in the corner; Qt has not looked at its events yet.
        std::vector<Requested> before;
        ASSERT_TRUE(Serve(before, true));
        Configure(QPoint(0, 0));
        xcb_map_window(wm, win);
        Sync();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return dlg->windowHandle()->position() == QPoint(); }, 5000))
            << "Qt did not read its window's place in the corner";
        ASSERT_EQ(dlg->geometry().topLeft(), placed);

        // The notice makes the window grow while its frame is still placed.
        auto* msg = new KV_MsgReqLog(9);
        msg->log.chg = CDlgReqInfoLog::kFillHeader | CDlgReqInfoLog::kFillStatus |
                       CDlgReqInfoLog::kFillLastErr;
        Snap info(KV_REQ_STAT_ERROR, "Copy 5 files\r\nFile(s): /data/reports/2026/"
                                     "quarterly-summary-final.pdf, /data/reports/2026/annual.pdf"
                                     "\nFrom: ftp://127.0.0.1:2121/pub\nTo: /mnt/backup/reports"
                                     "\nWhere: ftp://127.0.0.1:2121/pub/reports/2026/archive");
        info.set_last_err(KV_String("Couldn't write the file \"/mnt/backup/reports/annual.pdf\" "
                                    "(No space left on device)."));
        info.Start(1700000000);
        msg->log.info = info;
        const QSize small = dlg->size();
        Feed(msg);
        ASSERT_NE(dlg->size(), small) << "the notice did not make the window grow";
        xcb_flush(qt_conn);

        // The window manager puts the frame where the window asked to be,
        // then grants what Qt asked for meanwhile.
        Configure(placed);
        Sync();
        std::vector<Requested> grown;
        ASSERT_TRUE(Serve(grown, false));
        ASSERT_FALSE(grown.empty()) << "Qt asked for no new size";
        for (const Requested& r : grown) {
            if (r.moves) {
                EXPECT_EQ(r.at, placed) << "a resize moved the window";
            }
        }
        xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
            wm, xcb_translate_coordinates(wm, win, root, 0, 0), nullptr);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(QPoint(t->dst_x, t->dst_y), placed) << "where the window stands at last";
        std::free(t);
        dlg->close();
        xcb_disconnect(wm);
    }

    // Grants the configure requests for the window, noting each, until the
    // request to map it (`until_map`) or until a request that resizes it
    // has come and no more follows within a moment.
    bool Serve(std::vector<Requested>& seen, bool until_map)
    {
        QElapsedTimer timer;
        timer.start();
        bool resized = false;
        while (timer.elapsed() < 5000) {
            xcb_generic_event_t* e = xcb_poll_for_event(wm);
            if (e == nullptr) {
                if (resized && !until_map) {
                    QTest::qWait(200);
                    if ((e = xcb_poll_for_event(wm)) == nullptr) {
                        return true;
                    }
                } else {
                    QThread::msleep(10);
                    continue;
                }
            }
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_MAP_REQUEST &&
                reinterpret_cast<xcb_map_request_event_t*>(e)->window == win) {
                std::free(e);
                if (until_map) {
                    return true;
                }
                continue;
            }
            if (type == XCB_CONFIGURE_REQUEST) {
                const auto* r = reinterpret_cast<xcb_configure_request_event_t*>(e);
                if (r->window == win) {
                    Requested req;
                    req.moves = (r->value_mask & (XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y)) != 0;
                    req.at = QPoint(r->x, r->y);
                    resized =
                        resized ||
                        (r->value_mask & (XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT)) != 0;
                    seen.push_back(req);
                    Grant(*r);
                }
            }
            std::free(e);
        }
        return false;
    }

    void Grant(const xcb_configure_request_event_t& r)
    {
        std::vector<uint32_t> values;
        const uint16_t mask = r.value_mask & (XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                              XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT);
        if ((mask & XCB_CONFIG_WINDOW_X) != 0) {
            values.push_back(static_cast<uint32_t>(r.x));
        }
        if ((mask & XCB_CONFIG_WINDOW_Y) != 0) {
            values.push_back(static_cast<uint32_t>(r.y));
        }
        if ((mask & XCB_CONFIG_WINDOW_WIDTH) != 0) {
            values.push_back(r.width);
        }
        if ((mask & XCB_CONFIG_WINDOW_HEIGHT) != 0) {
            values.push_back(r.height);
        }
        xcb_configure_window(wm, r.window, mask, values.data());
        Sync();
    }

    void Configure(const QPoint& at)
    {
        const uint32_t values[] = {static_cast<uint32_t>(at.x()), static_cast<uint32_t>(at.y())};
        xcb_configure_window(wm, win, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    }

    // Done by the server once this returns.
    void Sync() { std::free(xcb_get_input_focus_reply(wm, xcb_get_input_focus(wm), nullptr)); }

    xcb_connection_t* wm = nullptr;
    xcb_window_t win = 0;
};

TEST_F(ReqInfoUnderAWindowManager, GrowingWhileTheWindowIsFramedKeepsItsPlace)
{
    if (qEnvironmentVariableIsSet(kChildVar)) {
        GrowWhileFramed();
        return;
    }
    if (kvtest::XServer::Program().isEmpty()) {
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    }
    kvtest::XServer server;
    const QString display = server.Start(QStringLiteral("1600x1000x24"));
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    kvtest::RunOnDisplay(display, kChildVar, QStringLiteral("1"),
                         "ReqInfoUnderAWindowManager.GrowingWhileTheWindowIsFramedKeepsItsPlace");
}

} // namespace
