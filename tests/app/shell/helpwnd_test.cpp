// The help the program ships: every topic a window of the program names has
// its page and anchor, and the help window shows it; the contents, index and
// search reach the pages; the help commands open their tabs.
#include "res/ids.h"
#include "shell/helpwnd.h"

#include "foundation/kv_file.h"
#include "menus/commands.h"
#include "shell/kivrelapp.h"

#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Every topic the program's windows and dialogs name, as they name it: a
// property sheet names its file and each of its pages adds its anchor.
const char* const kTopics[] = {
    "",
    "html\\ctrlwnd.htm",
    "html\\ctrlwnd.htm#datasrc",
    "html\\ctrlwnd.htm#requests",
    "html\\browsewnd.htm",
    "html\\browsewnd.htm#filelist",
    "html\\browsewnd.htm#filetree",
    "html\\browsewnd.htm#details",
    "html\\reqinfownd.htm",
    "html\\reqreswnd.htm",
    "html\\reqextcp.htm",
    "html\\reqextren.htm",
    "html\\reqextrm.htm",
    "html\\filelistcolsel.htm",
    "html\\quickconn.htm",
    "html\\dspropftp.htm#main_ds",
    "html\\dspropftp.htm#main_folder",
    "html\\dspropftp.htm#layout",
    "html\\dspropftp.htm#details",
    "html\\dspropftp.htm#protocol",
    "html\\dsprophttp.htm#main_ds",
    "html\\dsprophttp.htm#main_folder",
    "html\\dsprophttp.htm#documents",
    "html\\dsprophttp.htm#layout",
    "html\\dsprophttp.htm#details",
    "html\\dspropsftp.htm#main_ds",
    "html\\dspropsftp.htm#main_folder",
    "html\\dspropsftp.htm#layout",
    "html\\dspropsftp.htm#details",
    "html\\dspropstd.htm#main",
    "html\\dspropstd.htm#layout",
    "html\\dspropmain.htm#main",
    "html\\dspropmain.htm#details",
    "html\\dspropmain.htm#security",
};

QString AppSource()
{
    return QStringLiteral(KV_TEST_SOURCE_DIR "/app/");
}

QString Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class HelpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The pages as the build installs them beside the program.
        ASSERT_TRUE(KV_File::set_path(KV_PATH_PROGRAM, KV_TEST_SOURCE_DIR "/app"));
    }
    void TearDown() override { delete CHelpWnd::Current(); }
};

TEST_F(HelpTest, EveryTopicOfTheProgramOpensItsPageAtItsAnchor)
{
    for (const char* topic : kTopics) {
        SCOPED_TRACE(topic);
        QWidget dlg;
        QWidget control(&dlg);
        CKivrelApp::SetHelpTopic(&dlg, QString::fromUtf8(topic));
        ASSERT_TRUE(CKivrelApp::ShowHelp(&control));
        CHelpWnd* wnd = CHelpWnd::Current();
        ASSERT_NE(wnd, nullptr);
        EXPECT_TRUE(wnd->isVisible());
        QString anchor;
        const QString file = CHelpWnd::TopicFile(QString::fromUtf8(topic), &anchor);
        const QString html = Read(CHelpWnd::Folder() + file);
        ASSERT_FALSE(html.isEmpty()) << file.toStdString();
        EXPECT_TRUE(wnd->View()->source().path().endsWith(QStringLiteral("/help/") + file));
        EXPECT_EQ(wnd->View()->source().fragment(), anchor);
        const QString title =
            QRegularExpression(QStringLiteral("<title>(.*)</title>")).match(html).captured(1);
        EXPECT_FALSE(title.isEmpty());
        EXPECT_EQ(wnd->View()->documentTitle(), title);
        EXPECT_GT(wnd->View()->toPlainText().size(), title.size() + 40) << "an empty page";
        if (!anchor.isEmpty()) {
            EXPECT_TRUE(html.contains(QStringLiteral("<a name=\"%1\">").arg(anchor)))
                << "no anchor " << anchor.toStdString();
        }
    }
}

// A window that names a topic the table above lacks fails here, so the
// table (and the pages) follow the program.
TEST_F(HelpTest, TheTableHoldsEveryTopicTheSourcesName)
{
    QSet<QString> files;
    QSet<QString> anchors;
    for (const char* topic : kTopics) {
        QString anchor;
        files << CHelpWnd::TopicFile(QString::fromUtf8(topic), &anchor);
        anchors << anchor;
    }
    static const QRegularExpression file_re(QStringLiteral("\"html\\\\\\\\(\\w+\\.htm)(#\\w+)?\""));
    static const QRegularExpression anchor_re(
        QStringLiteral("SetHelpTopic\\(QStringLiteral\\(\"#(\\w+)\"\\)\\)"));
    int seen = 0;
    for (QDirIterator it(AppSource(), {QStringLiteral("*.cpp")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString text = Read(it.next());
        for (auto m = file_re.globalMatch(text); m.hasNext();) {
            const QRegularExpressionMatch fm = m.next();
            ++seen;
            EXPECT_TRUE(files.contains(QStringLiteral("html/") + fm.captured(1)))
                << fm.captured(0).toStdString() << " in " << it.fileName().toStdString();
            if (!fm.captured(2).isEmpty()) {
                EXPECT_TRUE(anchors.contains(fm.captured(2).mid(1)))
                    << fm.captured(0).toStdString();
            }
        }
        for (auto m = anchor_re.globalMatch(text); m.hasNext();) {
            const QRegularExpressionMatch am = m.next();
            ++seen;
            EXPECT_TRUE(anchors.contains(am.captured(1)))
                << am.captured(1).toStdString() << " in " << it.fileName().toStdString();
        }
    }
    EXPECT_GT(seen, 20) << "the sources were not found";
}

TEST_F(HelpTest, ContentsIndexAndSearchReachThePages)
{
    CHelpWnd* wnd = CHelpWnd::Open();
    // The contents name every topic page.
    QSet<QString> listed;
    for (QTreeWidgetItemIterator it(wnd->Contents()); *it; ++it) {
        listed << CHelpWnd::TopicFile((*it)->data(0, Qt::UserRole).toString());
    }
    for (const char* topic : kTopics) {
        EXPECT_TRUE(listed.contains(CHelpWnd::TopicFile(QString::fromUtf8(topic)))) << topic;
    }
    EXPECT_TRUE(listed.contains("html/start.htm"));
    // Activating an entry shows its page.
    QTreeWidgetItem* start = nullptr;
    for (QTreeWidgetItemIterator it(wnd->Contents()); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toString() == "html/start.htm") {
            start = *it;
        }
    }
    ASSERT_NE(start, nullptr);
    emit wnd->Contents()->itemActivated(start, 0);
    EXPECT_EQ(wnd->View()->documentTitle(), "Getting started");

    ASSERT_GT(wnd->Index()->count(), 20);
    bool proxy_in_index = false;
    for (int i = 0; i < wnd->Index()->count(); ++i) {
        proxy_in_index = proxy_in_index || wnd->Index()->item(i)->text().startsWith("wizard");
    }
    EXPECT_TRUE(proxy_in_index);

    const QStringList found = wnd->Search("proxy SOCKS");
    EXPECT_TRUE(found.contains("html/start.htm")) << found.join(',').toStdString();
    EXPECT_FALSE(found.contains("html/reqextrm.htm"));
    EXPECT_TRUE(wnd->Search("nosuchwordanywhere").isEmpty());
    // The tips live in the same folder but are no topics.
    EXPECT_TRUE(wnd->Search("").isEmpty());
    for (const QString& f : wnd->Search("Kivrel")) {
        EXPECT_FALSE(f.startsWith("html/tip")) << f.toStdString();
    }
}

TEST_F(HelpTest, HelpCommandsOpenTheirTabs)
{
    struct Case
    {
        uint32_t id;
        CHelpWnd::Tab tab;
    } const cases[] = {{ID_HELP_CONTENTS, CHelpWnd::TabContents},
                       {ID_HELP_INDEX, CHelpWnd::TabIndex},
                       {ID_HELP_SEARCH, CHelpWnd::TabSearch}};
    CKivrelApp::Instance()->RegisterAppCommands();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        delete CHelpWnd::Current();
        ASSERT_TRUE(CCommandLayer::Execute(nullptr, c.id));
        CHelpWnd* wnd = CHelpWnd::Current();
        ASSERT_NE(wnd, nullptr);
        EXPECT_EQ(wnd->Tabs()->currentIndex(), c.tab);
        EXPECT_FALSE(wnd->View()->toPlainText().isEmpty());
    }
}

// F1 in a modal dialog: its help window takes clicks while the dialog runs.
TEST_F(HelpTest, HelpFromAModalDialogIsNotBlockedByIt)
{
    int tab = -1;
    QDialog dlg;
    CKivrelApp::SetHelpTopic(&dlg, "html\\quickconn.htm");
    QTimer::singleShot(0, &dlg, [&] {
        ASSERT_TRUE(CKivrelApp::ShowHelp(&dlg));
        CHelpWnd* wnd = CHelpWnd::Current();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd));
        QTabBar* bar = wnd->Tabs()->tabBar();
        // Through the window system, where a blocked window drops it.
        QTest::mouseClick(wnd->windowHandle(), Qt::LeftButton, {},
                          bar->mapTo(wnd, bar->tabRect(CHelpWnd::TabSearch).center()));
        tab = wnd->Tabs()->currentIndex();
        dlg.reject();
    });
    dlg.exec();
    EXPECT_EQ(tab, CHelpWnd::TabSearch);
}

TEST_F(HelpTest, AMissingPageSaysSo)
{
    ASSERT_TRUE(KV_File::set_path(KV_PATH_PROGRAM, "/nonexistent/kivrel"));
    QWidget w;
    CKivrelApp::SetHelpTopic(&w, "html\\ctrlwnd.htm");
    EXPECT_FALSE(CKivrelApp::ShowHelp(&w));
    EXPECT_TRUE(CHelpWnd::Current()->View()->toPlainText().contains("not installed"));
}

} // namespace
