// An information text never stands behind a question of the engine: one
// asked for while a question is open waits for its answer, and one already
// open steps aside for the question and comes back after it.
#include "core/settings.h"
#include "dialogs/dlgappinfo.h"
#include "dialogs/dlgask.h"
#include "res/ids.h"
#include "shell/kivrelapp.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_settingsdir.h"
#include "support/kv_testdir.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class InfoBehindQuestionTest : public kvtest::TempDirTest
{
protected:
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        kvtest::UseSettingsIn(dir);
    }

    // What is shown now, from the top: "question", "info", or both.
    static QStringList Shown()
    {
        QStringList out;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) {
                continue;
            }
            if (qobject_cast<CDlgAsk*>(w) != nullptr) {
                out << "question";
            } else if (qobject_cast<CDlgAppInfo*>(w) != nullptr) {
                out << "info";
            }
        }
        out.sort();
        return out;
    }

    // Polls until `what` is all that is shown, then runs `then`.
    static void When(const QStringList& what, std::function<void()> then)
    {
        auto* timer = new QTimer;
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, what, then] {
            if (Shown() == what) {
                timer->deleteLater();
                timer->stop();
                then();
            }
        });
        timer->start();
    }

    static void Close(const char* kind)
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) {
                continue;
            }
            if (qstrcmp(kind, "question") == 0 && qobject_cast<CDlgAsk*>(w) != nullptr) {
                static_cast<QDialog*>(w)->reject();
            } else if (qstrcmp(kind, "info") == 0 && qobject_cast<CDlgAppInfo*>(w) != nullptr) {
                static_cast<QDialog*>(w)->accept();
            }
        }
    }

    // A wrong order would leave the steps above waiting for good: after a
    // while every box is closed, so that the test ends and reports.
    void SetUpGuard()
    {
        guard.setInterval(10000);
        QObject::connect(&guard, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dlg = qobject_cast<QDialog*>(w); dlg != nullptr && dlg->isVisible()) {
                    dlg->reject();
                }
            }
        });
        guard.start();
    }
    QTimer guard;

    static void Ask()
    {
        CKivrelApp::Instance()->AskUser("Delete?", KV_ANS_YES, KV_ASK_YES_NO, nullptr, nullptr);
    }
    static void Inform() { CDlgAppInfo::Info("InfoReqAdd", IDS_REQ_ADDED_HINT, nullptr, false); }
};

TEST_F(InfoBehindQuestionTest, ATextAskedForDuringAQuestionWaitsForItsAnswer)
{
    SetUpGuard();
    QStringList seen;
    bool done = false;
    When({"question"}, [&] {
        Inform();
        seen << Shown().join('+');
        When({"question"}, [&] {
            Close("question");
            When({"info"}, [&] {
                seen << "info after";
                Close("info");
                done = true;
            });
        });
    });
    Ask();
    EXPECT_TRUE(kvtest::WaitFor([&] { return done; }));
    EXPECT_EQ(seen, (QStringList{"question", "info after"}));
}

TEST_F(InfoBehindQuestionTest, AnOpenTextStepsAsideForAQuestionAndComesBack)
{
    SetUpGuard();
    QStringList seen;
    bool done = false;
    When({"info"}, [&] {
        QTimer::singleShot(0, [&] {
            When({"question"}, [&] {
                seen << "question alone";
                Close("question");
                When({"info"}, [&] {
                    seen << "info again";
                    Close("info");
                    done = true;
                });
            });
            Ask();
        });
    });
    Inform();
    EXPECT_TRUE(kvtest::WaitFor([&] { return done; }));
    EXPECT_EQ(seen, (QStringList{"question alone", "info again"}));
    EXPECT_TRUE(CDlgAppInfo::IsEnabled("InfoReqAdd")) << "stepping aside switches nothing off";
}

} // namespace
