// After any modal box the program shows on its own (the error of a command
// line a later start handed over, the engine's overwrite question, another
// engine question, an engine error) every menu of every window opens again,
// as a person clicking the menu bar finds it.
#include "browse_fixture.h"

#include "../support/kv_dlgdriver.h"
#include "core/startrules.h"
#include "dialogs/dlgappinfo.h"
#include "dialogs/dlgask.h"
#include "forward/cmdlinerun.h"
#include "shell/mainfrm.h"

#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <thread>

namespace {

class ModalMenus_MT : public kvtest::BrowseFixture
{
protected:
    void SetUp() override
    {
        BrowseFixture::SetUp();
        frm = new CMainFrm;
        ASSERT_TRUE(frm->CreateFrame());
        app->SetMainFrm(frm);
        // Wide enough for every entry of the menu bar.
        frm->resize(1000, 600);
        frm->show();
        wnd = Open(KV_FileManId(local, 0), KV_FileManId(local, 0), 0x0303);
        ASSERT_NE(wnd, nullptr);
        wnd->resize(1000, 600);
        wnd->show();
        ASSERT_TRUE(Bound(wnd, CBrowseSplt::kLeft));
        ASSERT_TRUE(Bound(wnd, CBrowseSplt::kRight));
    }
    void TearDown() override
    {
        app->SetMainFrm(nullptr);
        delete frm.data();
        BrowseFixture::TearDown();
    }

    // The titles of the menu-bar entries of `bar` that do not open their
    // popup when clicked.
    static QStringList Unopenable(QMenuBar* bar)
    {
        QStringList refused;
        for (QAction* a : bar->actions()) {
            QMenu* menu = a->menu();
            if (menu == nullptr || !a->isVisible()) {
                continue;
            }
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(a).center());
            if (!kvtest::WaitFor([menu] { return menu->isVisible(); }, 2000)) {
                refused << a->text();
                continue;
            }
            QTest::keyClick(menu, Qt::Key_Escape);
            QTest::keyClick(bar, Qt::Key_Escape);
            kvtest::WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 2000);
        }
        return refused;
    }

    void ExpectEveryMenuOpens(const char* after)
    {
        SCOPED_TRACE(after);
        for (QWidget* w : {static_cast<QWidget*>(frm.data()), static_cast<QWidget*>(wnd)}) {
            EXPECT_TRUE(w->isEnabled());
            QMenuBar* bar = w == frm ? frm->FrameMenuBar() : wnd->FrameMenuBar();
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(Unopenable(bar).join(QLatin1Char(' ')).toStdString(), "")
                << w->metaObject()->className();
        }
    }

    QPointer<CMainFrm> frm;
    CBrowseSplt* wnd = nullptr;
};

TEST_F(ModalMenus_MT, EveryMenuOpensAfterEveryModalBox)
{
    ExpectEveryMenuOpens("before any box");

    {
        // `kivrel --version` from a terminal while the program runs.
        kvtest::DialogDriver<QMessageBox> ok([](QMessageBox& box) {
            EXPECT_EQ(box.text(), QStringLiteral("Unrecognized command --VERSION."));
            box.button(QMessageBox::Ok)->click();
        });
        RunCommandLine(PackCommandLine({"kivrel", "--version"}), frm);
        ASSERT_TRUE(
            Until([&] { return ok.handled == 1 && QApplication::activeModalWidget() == nullptr; }));
        ExpectEveryMenuOpens("the error of a forwarded command");
    }

    {
        // A copy onto a file that is there: the overwrite question, answered No.
        ASSERT_TRUE(kvtest::write_file(dir / "work/b/one.txt", "old"));
        kvtest::DialogDriver<CDlgAsk> no(
            [](CDlgAsk& dlg) { QTest::keyClick(&dlg, Qt::Key_Escape); });
        // The note on the first request added to the list, closed too.
        kvtest::DialogDriver<CDlgAppInfo> hint([](CDlgAppInfo& dlg) { dlg.accept(); });
        KV_FileMan* man = wnd->GetPane(CBrowseSplt::kLeft)->GetData()->GetFileMan();
        KVTL::KV_ListVal<KV_String> names;
        names.add(KV_String("one.txt"));
        KV_FileManId id = wnd->GetPane(CBrowseSplt::kLeft)->GetData()->GetManId();
        ASSERT_TRUE(pool->copy(id, id, kvtest::LocalPath(man, dir / "work/a"),
                               kvtest::LocalPath(man, dir / "work/b"), names,
                               pool->tree().params_cp(local, local), false, false, false));
        ASSERT_TRUE(Until([&] {
            return no.handled == 1 && hint.handled == 1 &&
                   QApplication::activeModalWidget() == nullptr;
        }));
        ExpectEveryMenuOpens("the overwrite question");
    }

    for (const bool question : {true, false}) {
        // An engine thread's question, then its error.
        kvtest::DialogDriver<QDialog> close([](QDialog& dlg) { dlg.reject(); });
        std::thread engine([this, question] {
            if (question) {
                pool->informer().ask(KV_String("Go on?"), KV_ANS_YES, KV_ASK_YES_NO, nullptr);
            } else {
                pool->informer().set_err(2, "Something failed.");
            }
        });
        const bool answered = Until(
            [&] { return close.handled == 1 && QApplication::activeModalWidget() == nullptr; });
        engine.join();
        ASSERT_TRUE(answered);
        ExpectEveryMenuOpens(question ? "an engine question" : "an engine error");
    }
}

} // namespace
