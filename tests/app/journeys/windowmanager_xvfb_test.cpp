// The program's windows under a real window manager (openbox on Xvfb, a
// screen of 1600x1000), as a person meets them: the program is started as
// main() starts it, over a home of its own. Every window's frame, its title
// bar included, stands inside the screen's work area: the control window at
// the top right, help, the browse windows and the request information. New
// browse windows (a server beside the local disk three times, the local disk
// alone, two quick connects, and ten more of the local disk) open beside the
// control window, never over it, the two-pane ones narrowed to the room
// there as far as their name columns keep 24 characters, and never two at
// the same place; nor does one opened again after another was closed. Last
// the person minimises the control window and starts the program again,
// which brings the running one back.
#include "dialogs/dlgask.h"
#include "journeys/browsesteps.h"
#include "menus/commands.h"
#include "monitor/dlgreqinfolog.h"
#include "monitor/translistview.h"
#include "res/ids.h"
#include "setup/dlgquickconn.h"
#include "shell/helpwnd.h"
#include "startup/starthooks.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_filedigest.h"
#include "support/kv_journey.h"
#include "support/kv_nettest.h"
#include "support/kv_vsftpd.h"
#include "support/kv_wm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QProcess>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

const char kPartVar[] = "KV_JR_WM_PART";
const char kPortVar[] = "KV_JR_WM_PORT";
const char kDsName[] = "Download server";
const char kLocalName[] = "This Computer";
const QString kJourney = QStringLiteral("window-manager");
const QString kProgram = QStringLiteral(KV_TEST_BUILD_DIR "/../../app/kivrel");

QString Text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Questions of the engine are not expected; one that comes is printed and
// answered with its default, so that the failure shows what it asked.
struct NoQuestions
{
    kvtest::DialogDriver<CDlgAsk> driver{[](CDlgAsk& dlg) {
        ADD_FAILURE() << "asked: " << dlg.windowTitle().toStdString();
        dlg.done(QDialog::Accepted);
    }};
};

class Session
{
public:
    Session() : x(qEnvironmentVariable("DISPLAY")) {}

    // The screen's work area as the window manager announces it.
    QRect WorkArea()
    {
        const std::vector<uint32_t> area = x.Values(x.Root(), "_NET_WORKAREA");
        return area.size() >= 4 ? QRect(static_cast<int>(area[0]), static_cast<int>(area[1]),
                                        static_cast<int>(area[2]), static_cast<int>(area[3]))
                                : QRect();
    }

    // The frame of `w` once the window manager has framed it and it stands
    // inside the work area; where it stands when it does not within some
    // seconds (null when not framed), with a failure that says so.
    QRect FrameInside(QWidget& w, const char* what)
    {
        const QRect area = WorkArea();
        QRect frame;
        const bool inside = QTest::qWaitFor(
            [&] {
                frame = x.Frame(static_cast<xcb_window_t>(w.winId()));
                return frame.isValid() && area.contains(frame);
            },
            10000);
        EXPECT_TRUE(inside) << what << ": frame at " << Text(frame).toStdString() << ", work area "
                            << Text(area).toStdString();
        return frame;
    }

    kvtest::XConn x;
};

// The browse windows on screen, in the order they were made.
QList<CBrowseSplt*> Shown()
{
    QList<CBrowseSplt*> out;
    for (CBrowseSplt* b : kvtest::BrowseWnds()) {
        if (b->isVisible()) {
            out << b;
        }
    }
    return out;
}

// Checks where the browse windows stand against the control window's frame
// `control`: a window whose least width (what it opens for still shows, its
// frame included) fits in the room beside the control window stands clear
// of it, narrowed where it must be but never below that width; only one
// that does not fit there may stand partly over it, and none covers it
// whole. No two frames share their top-left corner.
void CheckPlaces(Session& s, const QRect& control, const char* when)
{
    SCOPED_TRACE(when);
    const QRect area = s.WorkArea();
    const int beside = std::max(control.left() - area.left(), area.right() - control.right());
    QList<QRect> frames;
    for (CBrowseSplt* b : Shown()) {
        const std::string title = b->windowTitle().toStdString();
        const QRect f = s.FrameInside(*b, title.c_str());
        const int least = b->LeastWidth();
        const int least_frame = least + f.width() - b->width();
        EXPECT_GE(b->width(), least) << title << " at " << Text(f).toStdString();
        if (least_frame <= beside) {
            EXPECT_FALSE(f.intersects(control))
                << title << " at " << Text(f).toStdString() << " (at least " << least_frame
                << " wide, " << beside << " beside) over the control window at "
                << Text(control).toStdString();
        } else {
            EXPECT_FALSE(f.contains(control))
                << title << " at " << Text(f).toStdString() << " covers the control window at "
                << Text(control).toStdString();
        }
        for (const QRect& other : frames) {
            EXPECT_NE(f.topLeft(), other.topLeft())
                << title << " opened on another at " << Text(f).toStdString();
        }
        frames << f;
    }
}

// Quick connect to `url` from the control window; with `help`, help is
// asked for in the dialog first (F1), and `help` is called with its window.
CBrowseSplt* QuickConnect(CMainFrm& frm, const QString& url,
                          const std::function<void(CHelpWnd&)>& help = {})
{
    kvtest::DialogDriver<CDlgQuickConn> quick([&](CDlgQuickConn& dlg) {
        if (help) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
            QTest::keyClick(&dlg, Qt::Key_F1);
            CHelpWnd* wnd = CHelpWnd::Current();
            EXPECT_NE(wnd, nullptr);
            if (wnd != nullptr) {
                EXPECT_TRUE(QTest::qWaitForWindowExposed(wnd));
                help(*wnd);
                wnd->close();
            }
            dlg.activateWindow();
        }
        auto* box = dlg.Item<QComboBox>(IDC_SERVER);
        box->setFocus();
        box->setEditText(url);
        auto* anon = dlg.Item<QCheckBox>(IDC_ANONYMOUS);
        if (!anon->isChecked()) {
            anon->click();
        }
        QTest::keyClick(box, Qt::Key_Return);
        if (dlg.isVisible()) {
            ADD_FAILURE() << "the quick connect did not take " << url.toStdString();
            dlg.reject();
        }
    });
    const QList<CBrowseSplt*> before = kvtest::BrowseWnds();
    QAction* action = CCommandLayer::Of(&frm)->Action(ID_QUICK_CONNECT);
    EXPECT_NE(action, nullptr);
    if (action == nullptr) {
        return nullptr;
    }
    action->trigger();
    EXPECT_EQ(quick.handled, 1);
    CBrowseSplt* made = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (CBrowseSplt* b : kvtest::BrowseWnds()) {
                if (!before.contains(b) && b->isVisible()) {
                    made = b;
                }
            }
            return made != nullptr;
        },
        10000))
        << "no browse window for " << url.toStdString();
    return made;
}

void Session1()
{
    StartHooks().error = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
    NoQuestions questions;
    kvtest::JourneyShots shots(kJourney);
    Session s;
    ASSERT_TRUE(s.x.ok());
    ASSERT_NE(s.x.WmCheck(), 0u) << "no window manager runs";
    CKivrelApp& app = *CKivrelApp::Instance();
    app.setQuitOnLastWindowClosed(false);
    ASSERT_TRUE(app.InitInstance());
    CMainFrm* frm = app.GetMainFrm();
    ASSERT_NE(frm, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm));

    // The control window at the top right, its title bar on the screen.
    const QRect control = s.FrameInside(*frm, "the control window");
    const QRect area = s.WorkArea();
    EXPECT_EQ(control.right(), area.right()) << Text(control).toStdString();
    EXPECT_EQ(control.top(), area.top()) << Text(control).toStdString();
    shots.Shot(QStringLiteral("control-window"));

    // Help, from the control window's menu.
    QAction* help = kvtest::Action(*frm, ID_HELP_CONTENTS);
    ASSERT_NE(help, nullptr);
    help->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return CHelpWnd::Current() != nullptr; }, 5000));
    CHelpWnd* help_wnd = CHelpWnd::Current();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help_wnd));
    s.FrameInside(*help_wnd, "help");
    shots.Shot(QStringLiteral("help"));
    help_wnd->close();
    ASSERT_TRUE(QTest::qWaitFor([] { return CHelpWnd::Current() == nullptr; }, 5000));

    // The server beside the local disk, three times; the first opens beside
    // the control window.
    // In the order they were made.
    QList<QPointer<CBrowseSplt>> opened;
    for (int i = 0; i < 3; ++i) {
        CBrowseSplt* b = kvtest::OpenFromTree(*frm, QString::fromUtf8(kDsName));
        ASSERT_NE(b, nullptr);
        opened << b;
        s.FrameInside(*b, "a server's window");
        if (i == 0) {
            EXPECT_NE(kvtest::ListShowing(*b, CBrowseSplt::kLeft, "pub"), nullptr);
            shots.Shot(QStringLiteral("first-browse-window"));
        }
    }
    opened << kvtest::OpenFromTree(*frm, QString::fromUtf8(kLocalName));
    ASSERT_NE(opened.back(), nullptr);
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/").arg(qEnvironmentVariable(kPortVar));
    for (int i = 0; i < 2; ++i) {
        CBrowseSplt* b = QuickConnect(*frm, url, [&](CHelpWnd& wnd) {
            if (i == 0) {
                // Help from within a dialog is that dialog's window.
                s.FrameInside(wnd, "help over the quick connect");
                shots.Shot(QStringLiteral("help-over-the-quick-connect"));
            }
        });
        ASSERT_NE(b, nullptr);
        opened << b;
    }
    ASSERT_EQ(Shown().size(), 6);
    CheckPlaces(s, control, "six browse windows");
    shots.Shot(QStringLiteral("six-browse-windows"));

    // The last one closed, then one of the first: the server opened once
    // more after each is not where one of the others stands.
    for (const QPointer<CBrowseSplt>& closed : {opened.back(), opened[1]}) {
        ASSERT_NE(closed, nullptr);
        closed->close();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return closed == nullptr || !closed->isVisible(); }, 10000));
        ASSERT_NE(kvtest::OpenFromTree(*frm, QString::fromUtf8(kDsName)), nullptr);
        CheckPlaces(s, control, "one opened again after a close");
    }
    shots.Shot(QStringLiteral("opened-again-after-a-close"));

    // Many more of the local disk: still none over the control window, and
    // each at a place of its own.
    for (int i = 0; i < 10; ++i) {
        ASSERT_NE(kvtest::OpenFromTree(*frm, QString::fromUtf8(kLocalName)), nullptr);
    }
    ASSERT_EQ(Shown().size(), 16);
    CheckPlaces(s, control, "sixteen browse windows");
    shots.Shot(QStringLiteral("sixteen-browse-windows"));

    // A download from the first window's server pane onto its local pane,
    // and its information from the transfer list.
    CFileListView* server = kvtest::ListShowing(*opened[0], CBrowseSplt::kLeft, "pub");
    CFileListView* local = kvtest::ListShowing(*opened[0], CBrowseSplt::kRight, "dl");
    ASSERT_TRUE(server != nullptr && local != nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return server->GetItemView()->model()->rowCount() > 0; }, 10000));
    kvtest::DragFile(*server, *local, "f.bin");
    auto* translist = frm->findChild<CTransListView*>();
    ASSERT_NE(translist, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return translist->model()->rowCount() == 1; }, 30000));
    frm->raise();
    frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frm->isActiveWindow(); }, 10000));
    const QRect row = translist->visualRect(translist->model()->index(0, 0));
    QTest::mouseClick(translist->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    QTest::keyClick(translist, Qt::Key_Return);
    CDlgReqInfoLog* info = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<CDlgReqInfoLog*>(w); d != nullptr && d->isVisible()) {
                    info = d;
                }
            }
            return info != nullptr;
        },
        10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(info));
    s.FrameInside(*info, "the request information");
    shots.Shot(QStringLiteral("request-information"));
    info->close();

    // Minimised, and the program started again: the running one comes back,
    // not minimised, and active.
    frm->showMinimized();
    const auto frm_wnd = static_cast<xcb_window_t>(frm->winId());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return s.x.WmState(frm_wnd) == 3 && !s.x.Shows(frm_wnd); }, 10000))
        << "WM_STATE " << s.x.WmState(frm_wnd);
    shots.Shot(QStringLiteral("control-window-minimised"));
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(kProgram, QStringList());
    const bool back = QTest::qWaitFor(
        [&] {
            return s.x.WmState(frm_wnd) == 1 && s.x.Shows(frm_wnd) &&
                   s.x.ActiveWindow() == frm_wnd && !frm->isMinimized() && frm->isActiveWindow();
        },
        15000);
    EXPECT_TRUE(back) << "WM_STATE " << s.x.WmState(frm_wnd) << ", active window "
                      << s.x.ActiveWindow() << " (the control window is " << frm_wnd
                      << "), minimised " << frm->isMinimized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().constData();
    s.FrameInside(*frm, "the control window brought back");
    shots.Shot(QStringLiteral("control-window-brought-back-by-a-second-start"));

    // The download ends before the quit.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const KV_FileReqInfo* req = kvtest::TheRequest(*app.GetPool());
            return req == nullptr || req->status() >= KV_REQ_STAT_COMPLETED;
        },
        60000));
    app.PrepareQuit();
    EXPECT_EQ(app.exec(), 0);
    app.ExitInstance();
}

TEST(WindowManagerJourney_MT,
     WindowsStandOnTheScreenBesideTheControlWindowAndASecondStartBringsItBack)
{
    const QByteArray part = qgetenv(kPartVar);
    if (part == "session") {
        kvtest::RunProgramPart(&Session1);
        return;
    }
    if (kvtest::XServer::Program().isEmpty()) {
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    }
    if (kvtest::WindowManager::Program().isEmpty()) {
        GTEST_SKIP() << "openbox is not installed (package openbox)";
    }
    if (!kvtest::vsftpd_usable()) {
        GTEST_SKIP() << "vsftpd is not installed or not run as root (package vsftpd)";
    }
    kvtest::ProgramHome home;
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(home.MakeReturningFtpUser());
    namespace fs = std::filesystem;
    kvtest::write_random(home / "ftp/root/pub/f.bin", 256 << 10, 47);
    kvtest::PortLease lease;
    const uint16_t port = lease.port();
    fs::create_directories(home.DataDir());
    kvtest::WriteFtpDsFile(home.DataDir(), home / "tmp", kDsName, port, home / "dl");
    ASSERT_FALSE(HasFailure());

    kvtest::XServer x;
    const QString display = x.Start(QStringLiteral("1600x1000x24"));
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    kvtest::WindowManager wm;
    ASSERT_TRUE(wm.Start(display, QString::fromStdString(home / "tmp")))
        << "openbox did not come up: " << wm.Log().constData();
    QProcessEnvironment env = home.Env(display, QStringLiteral("WindowManagerJourney_MT.*"));
    env.insert(kPortVar, QString::number(port));
    kvtest::JourneyShots::Begin(kJourney);
    std::unique_ptr<kvtest::ChildProc> ftpd =
        kvtest::start_vsftpd(home.path(), home / "ftp/root", port, "anon_max_rate=262144\n");
    ASSERT_TRUE(ftpd && ftpd->wait_port(port)) << (ftpd ? ftpd->log() : "");
    kvtest::RunStart(env, kPartVar, QStringLiteral("session"));
    EXPECT_EQ(kvtest::sha256(home / "dl/f.bin"), kvtest::sha256(home / "ftp/root/pub/f.bin"));
}

} // namespace
