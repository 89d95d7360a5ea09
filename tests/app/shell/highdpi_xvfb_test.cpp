// The program's windows at scale factors 1 and 2 (QT_SCALE_FACTOR) on a
// real X server (Xvfb): no label, button or box shows its text cut off, and
// each window is saved as screenshots/highdpi/<scale>x-<window>.png under the
// build folder to be looked at. The test runs itself again as a client of
// its own Xvfb, once per scale; it skips only when Xvfb is not installed.
#include "browse/browsefrm.h"
#include "browse/browsesplt.h"
#include "browse/filemandata.h"
#include "core/settings.h"
#include "dialogs/checkcombo.h"
#include "foundation/kv_file.h"
#include "monitor/translistview.h"
#include "requests/kv_fileman.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "shell/mainfrm.h"
#include "support/kv_dialogtable.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_testdir.h"
#include "support/kv_testtools.h"
#include "support/kv_xvfb.h"
#include "views/filelistview.h"
#include "views/filetreeview.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

const QString kShots = QStringLiteral(KV_TEST_BUILD_DIR "/../../screenshots/highdpi");

// Builds the name of a widget for a failure message from its class, its object name and its quoted
// text; a QLabel named port with text Port: gives QLabel#port "Port:".
QString Describe(const QWidget* w, const QString& text)
{
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName() +
           QStringLiteral(" \"") + text + QStringLiteral("\"");
}

// The texts of `window` that do not fit where they are drawn: a label's
// text wider (or, wrapped, taller) than its contents, a button or box
// smaller than it asks to be for its text.
QStringList ClippedTexts(const QWidget& window)
{
    QStringList clipped;
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        // Only shown widgets of this very window are checked: a child that is a window of its own,
        // such as a dialog parented to the frame, is skipped here and checked when Look is called
        // with that window.
        if (!w->isVisible() || w->window() != &window) {
            continue;
        }
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            const QString text = label->text();
            // Labels with nothing to show are skipped, and rich-text labels are left out of the
            // measure.
            if (text.isEmpty() || label->textFormat() == Qt::RichText) {
                continue;
            }
            const QRect room = label->contentsRect();
            const QSize hint = label->sizeHint();
            // The size hint fitting the label is enough; only when it does not are the finer
            // measures below tried.
            bool fits = hint.width() <= label->width() && hint.height() <= label->height();
            if (!fits && label->wordWrap()) {
                // A wrapping label passes when the height its lines need at its present width fits
                // its height, even if it is narrower than its hint: the test's "wrapped label with
                // its lines" at 120x200 passes, while at 120x8 it fails.
                fits = label->heightForWidth(label->width()) <= label->height();
            } else if (!fits) {
                // The text is measured in a practically unbounded rectangle, so only the text's
                // own extent counts, and with Qt::TextShowMnemonic a shortcut '&' is not counted
                // as a drawn character.
                const QRect need = label->fontMetrics().boundingRect(QRect(0, 0, 100000, 100000),
                                                                     Qt::TextShowMnemonic, text);
                // The text is compared with the contents rectangle, the label's size less its
                // margins and frame.
                fits = need.width() <= room.width() && need.height() <= room.height();
            }
            if (!fits) {
                clipped << Describe(w, text) + QStringLiteral(" %1x%2 in %3x%4")
                                                   .arg(hint.width())
                                                   .arg(hint.height())
                                                   .arg(label->width())
                                                   .arg(label->height());
            }
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            if (button->text().isEmpty()) {
                continue;
            }
            const QSize hint = button->sizeHint();
            // Push buttons, check boxes and radio buttons count as clipped when smaller than their
            // hint in either direction; "button too low" is 200 wide but only 6 high.
            if (hint.width() > button->width() || hint.height() > button->height()) {
                clipped << Describe(w, button->text()) + QStringLiteral(" %1x%2 in %3x%4")
                                                             .arg(hint.width())
                                                             .arg(hint.height())
                                                             .arg(button->width())
                                                             .arg(button->height());
            }
        } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
            // The chosen entry, as the closed box draws it. A check box list
            // draws its checked items instead, elided (its own test).
            if (combo->currentText().isEmpty() || qobject_cast<const CCheckComboBox*>(w)) {
                continue;
            }
            // The style option copies the box's state and editability, so the style sizes the box
            // the way it draws it.
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.editable = combo->isEditable();
            const QSize text(combo->fontMetrics().horizontalAdvance(combo->currentText()),
                             combo->fontMetrics().height());
            // The style adds its frame, arrow and margins to the bare text size; only the width of
            // the result is compared, so a closed box is never reported for its height.
            const QSize need =
                combo->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, text, combo);
            if (need.width() > combo->width()) {
                clipped << Describe(w, combo->currentText()) +
                               QStringLiteral(" %1 in %2").arg(need.width()).arg(combo->width());
            }
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
            // A field the user cannot scroll by typing shows its whole text.
            if (!edit->isReadOnly() || edit->text().isEmpty()) {
                continue;
            }
            QStyleOptionFrame opt;
            opt.initFrom(edit);
            // With a frame, a line width of 1 makes the style subtract the frame from the contents
            // rectangle.
            opt.lineWidth = edit->hasFrame() ? 1 : 0;
            const QRect room =
                edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
            const int need = edit->fontMetrics().horizontalAdvance(edit->text()) + 4;
            if (need > room.width()) {
                clipped << Describe(w, edit->text()) +
                               QStringLiteral(" %1 in %2").arg(need).arg(room.width());
            }
        } else if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
            // Only the title's width is checked, against the box's contents rectangle.
            const int need = box->fontMetrics().horizontalAdvance(box->title());
            if (need > box->contentsRect().width()) {
                clipped << Describe(w, box->title());
            }
        }
    }
    return clipped;
}

TEST(HighDpiCheck, ClippedTextsAreFound)
{
    struct Case
    {
        const char* what;
        QWidget* widget;
        QSize size;
        bool clipped;
    };
    // Every case widget is a child of this window; wrapped, combo and field each serve two cases
    // with different sizes, so each case sets its widget's geometry afresh.
    QWidget window;
    auto* wrapped = new QLabel(QStringLiteral("a text long enough to wrap onto lines"), &window);
    wrapped->setWordWrap(true);
    auto* combo = new QComboBox(&window);
    combo->addItem(QStringLiteral("Mirror of the archive"));
    auto* field = new QLineEdit(QStringLiteral("No space left on device"), &window);
    field->setReadOnly(true);
    const Case cases[] = {
        {"label too narrow",
         new QLabel(QStringLiteral("Command response:"), &window),
         {30, 30},
         true},
        {"label with room", new QLabel(QStringLiteral("Port:"), &window), {200, 30}, false},
        {"box too narrow", new QCheckBox(QStringLiteral("Use RESTORE"), &window), {40, 30}, true},
        {"button too low", new QPushButton(QStringLiteral("Cancel"), &window), {200, 6}, true},
        {"wrapped label with its lines", wrapped, {120, 200}, false},
        {"wrapped label without them", wrapped, {120, 8}, true},
        {"combo too narrow", combo, {60, 30}, true},
        {"combo with room", combo, {400, 30}, false},
        {"read-only field too narrow", field, {60, 30}, true},
        {"read-only field with room", field, {400, 30}, false},
    };
    window.resize(400, 400);
    // The window is shown so its children can be visible, since ClippedTexts skips widgets that
    // are not.
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every other child is hidden, so at most the case's own widget can be reported and the
        // expected count is 1 or 0.
        for (QWidget* w : window.findChildren<QWidget*>()) {
            w->setVisible(w == c.widget);
        }
        c.widget->setGeometry(QRect(QPoint(0, 0), c.size));
        EXPECT_EQ(ClippedTexts(window).size(), c.clipped ? 1 : 0);
    }
}

// Each test gets its own settings, folders and file manager pool under the fixture's temporary
// folder, with the transfer manager running.
class HighDpi_MT : public kvtest::TempDirTest
{
protected:
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        // The settings are pointed into the temporary folder before the application object is
        // fetched and the pool created.
        CSettingsEnv env;
        env.user_conf = QString::fromStdString(dir / "config/kivrel/kivrel.conf");
        env.tmp = QString::fromUtf8(dir.c_str());
        SetSettingsEnv(env);
        app = CKivrelApp::Instance();
        app->GetBridge().InstallHooks();
        app->CreateImageLists();
        // A pool left by an earlier test is deleted first, so CreatePool starts from none.
        app->DeletePool();
        ASSERT_TRUE(app->CreatePool());
        pool = app->GetPool();
        // The folders are made before set_path is pointed at them.
        for (const char* sub : {"settings", "tmp"}) {
            ASSERT_TRUE(KV_File::mkdir((dir / sub).c_str()));
        }
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SETTINGS, (dir / "settings").c_str()));
        ASSERT_TRUE(KV_File::set_path(KV_PATH_TMP, (dir / "tmp").c_str()));
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SYS_TMP, (dir / "tmp").c_str()));
        // An empty data source file is written for load_ds to read; OnScreen later looks up the
        // standard node in the tree it loads.
        ASSERT_TRUE(kvtest::write_file(dir / "settings/kivrel.ds", ""));
        ASSERT_TRUE(pool->load_ds());
        ASSERT_TRUE(pool->man_trans().start());
    }
    void TearDown() override
    {
        if (pool != nullptr) {
            // pool->term() is tried again and again for up to 30000 ms, with the informer's
            // messages processed before each try; DeletePool below runs whether or not it
            // succeeded.
            kvtest::WaitFor(
                [this] {
                    Pump();
                    return pool->term();
                },
                30000);
        }
        app->DeletePool();
        SetSettingsEnv(CSettingsEnv());
    }
    void Pump()
    {
        // Each message taken from the informer is handed to the pool and then destroyed here, so
        // none is left queued.
        while (KV_Msg* m = pool->informer().pop()) {
            pool->process_ntf(m);
            KV_Informer::destroy(m);
        }
    }

    // Shows the window, checks its texts and saves its picture.
    void Look(QWidget& w, const QString& name, const QString& scale)
    {
        SCOPED_TRACE(name.toStdString());
        // A little in from the corner where the window leaves room for it,
        // so the picture shows its whole frame.
        const QRect desk = w.screen()->availableGeometry();
        // The offset is at most 20 pixels and never negative: on the 2400x1800 screen an 800x600
        // window goes to (20, 20), one 2390 wide goes 10 in, and one wider than the screen stays
        // at its left edge.
        w.move(desk.topLeft() + QPoint(std::clamp(desk.width() - w.width(), 0, 20),
                                       std::clamp(desk.height() - w.height(), 0, 20)));
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // After exposure another 150 ms of events run before anything is measured.
        QTest::qWait(150);
        // No window opens larger than the screen it is on.
        EXPECT_TRUE(desk.contains(w.frameGeometry()))
            << "at " << scale.toStdString() << "x: " << w.frameGeometry().width() << "x"
            << w.frameGeometry().height() << " on a screen of " << desk.width() << "x"
            << desk.height();
        const QStringList clipped = ClippedTexts(w);
        EXPECT_TRUE(clipped.isEmpty()) << "at " << scale.toStdString()
                                       << "x: " << clipped.join(QLatin1Char('\n')).toStdString();
        const QImage image = kvtest::GrabOnScreen(w);
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(kShots + QLatin1Char('/') + scale + QStringLiteral("x-") + name +
                                   QStringLiteral(".png"),
                               "PNG"));
        // Each window is hidden once checked and saved, before the next window is looked at.
        w.hide();
    }

    // Checks the control window, the browse window and then every dialog from ProgramDialogs, each
    // on the display of the running scale; the two main windows live in their own blocks, so each
    // is destroyed before the next is made.
    void OnScreen(const QString& scale)
    {
        {
            CMainFrm frm;
            ASSERT_TRUE(frm.CreateFrame());
            frm.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&frm));
            QTest::qWait(150);
            // The transfer list's status column shows whole.
            auto* list = frm.findChild<CTransListView*>();
            ASSERT_NE(list, nullptr);
            // The status column's right edge, its position in the viewport plus its width, must
            // lie within the viewport.
            EXPECT_LE(list->header()->sectionViewportPosition(1) + list->header()->sectionSize(1),
                      list->viewport()->width())
                << "at " << scale.toStdString();
            Look(frm, QStringLiteral("control-window"), scale);
        }
        {
            const KV_DsId local = pool->tree().find(KV_DS_NODE_STD, false)->id();
            // Both sides open the standard node, as file managers 0 and 1.
            CBrowseSplt wnd(KV_FileManId(local, 0), KV_FileManId(local, 1), 0x0303);
            ASSERT_TRUE(wnd.CreateFrame());
            for (uint32_t side : {CBrowseSplt::kLeft, CBrowseSplt::kRight}) {
                // Each side is waited for until its pane has its file manager and that manager's
                // pwd_done is true, with messages processed on every try, so the lists hold their
                // contents before they are measured.
                ASSERT_TRUE(kvtest::WaitFor([&] {
                    Pump();
                    CBrowseFrm* pane = wnd.GetPane(side);
                    KV_FileMan* m =
                        pane && pane->GetData() ? pane->GetData()->GetFileMan() : nullptr;
                    return m != nullptr && m->pwd_done();
                }));
            }
            wnd.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&wnd));
            QTest::qWait(150);
            // Each side's list has most of its pane and shows every column
            // within its width.
            for (uint32_t side : {CBrowseSplt::kLeft, CBrowseSplt::kRight}) {
                CBrowseFrm* pane = wnd.GetPane(side);
                auto* list = pane != nullptr ? pane->findChild<CFileListView*>() : nullptr;
                auto* tree = pane != nullptr ? pane->findChild<CFileTreeView*>() : nullptr;
                ASSERT_TRUE(list != nullptr && tree != nullptr);
                // The tree may take at most about a third of its pane: with a pane 900 pixels wide
                // the tree may be up to 301.
                EXPECT_LE(tree->width() * 3, pane->width() + 3) << "at " << scale.toStdString();
                auto* view = qobject_cast<QTreeView*>(list->GetItemView());
                ASSERT_NE(view, nullptr);
                const QHeaderView* header = view->header();
                // The last column is checked, since its right edge is the furthest any column
                // reaches.
                const int last = header->count() - 1;
                EXPECT_LE(header->sectionViewportPosition(last) + header->sectionSize(last),
                          view->viewport()->width())
                    << "at " << scale.toStdString() << "x side " << side;
            }
            Look(wnd, QStringLiteral("browse-window"), scale);
        }
        for (const kvtest::DialogCase& c : kvtest::ProgramDialogs(*pool)) {
            std::unique_ptr<QDialog> dlg = c.make();
            ASSERT_NE(dlg, nullptr);
            // A case with a page index is shown first and then switched to that page, so the page
            // is the one checked and pictured.
            if (c.page >= 0) {
                dlg->show();
                ASSERT_TRUE(dynamic_cast<CDsProp*>(dlg.get())->SetActivePage(c.page));
            }
            Look(*dlg, QString::fromStdString(c.name), scale);
        }
    }

    CKivrelApp* app = nullptr;
    KV_FileManPool* pool = nullptr;
};

TEST_F(HighDpi_MT, WindowsShowTheirTextsWholeAtScaleOneAndTwo)
{
    // The half on screen: the child of an Xvfb with its scale set.
    if (QGuiApplication::platformName() == QLatin1String("xcb") &&
        qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        OnScreen(qEnvironmentVariable("QT_SCALE_FACTOR"));
        return;
    }
    if (kvtest::XServer::Program().isEmpty()) {
        GTEST_SKIP() << "Xvfb is not installed (package xvfb): no screenshots";
    }
    ASSERT_TRUE(QDir().mkpath(kShots));
    // Each scale gets a fresh Xvfb of 2400x1800 at 24 bits and a child run of HighDpi_MT.* with
    // QT_SCALE_FACTOR set to it, given up to 240000 ms.
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(scale);
        kvtest::XServer server;
        const QString display = server.Start(QStringLiteral("2400x1800x24"));
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
        kvtest::RunOnDisplay(display, "QT_SCALE_FACTOR", QString::fromLatin1(scale), "HighDpi_MT.*",
                             240000);
        // Afterwards the parent checks that the control and browse window pictures for this scale
        // can be read back.
        EXPECT_FALSE(
            QImage(kShots + QStringLiteral("/%1x-control-window.png").arg(scale)).isNull());
        EXPECT_FALSE(QImage(kShots + QStringLiteral("/%1x-browse-window.png").arg(scale)).isNull());
    }
}

} // namespace
