// The help the program ships: every topic a window of the program names has
// its page and anchor, and the help window shows it; the contents, index and
// search reach the pages; the help commands open their tabs.
#include "res/ids.h"
#include "res/resources.h"
#include "shell/helpwnd.h"

#include "foundation/kv_file.h"
#include "menus/commands.h"
#include "shell/kivrelapp.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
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

// Without a window manager the help window has no title bar: it closes
// itself from the keyboard and by its button.
TEST_F(HelpTest, TheWindowClosesByEscapeCtrlWAndItsButton)
{
    enum How { Escape, CtrlW, Button };
    for (How how : {Escape, CtrlW, Button}) {
        SCOPED_TRACE(static_cast<int>(how));
        QPointer<CHelpWnd> wnd = CHelpWnd::Open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(wnd));
        wnd->ShowTab(CHelpWnd::TabSearch);
        ASSERT_EQ(QApplication::focusWidget(), wnd->SearchEdit());
        if (how == Escape) {
            QTest::keyClick(wnd->SearchEdit(), Qt::Key_Escape);
        } else if (how == CtrlW) {
            QTest::keyClick(wnd->SearchEdit(), Qt::Key_W, Qt::ControlModifier);
        } else {
            auto* button = wnd->findChild<QPushButton*>(QStringLiteral("help_close_button"));
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->isVisible());
            QTest::mouseClick(button, Qt::LeftButton);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return wnd.isNull(); }, 5000));
        EXPECT_EQ(CHelpWnd::Current(), nullptr);
    }
}

// An index entry or a search hit opens its page with one click, as a
// contents entry does.
TEST_F(HelpTest, OneClickOnAHitOpensItsPage)
{
    CHelpWnd* wnd = CHelpWnd::Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd));
    struct Case
    {
        CHelpWnd::Tab tab;
        QListWidget* list;
    } const cases[] = {{CHelpWnd::TabSearch, wnd->Results()}, {CHelpWnd::TabIndex, wnd->Index()}};
    ASSERT_FALSE(wnd->Search(QStringLiteral("mirror")).isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tab));
        wnd->ShowTab(c.tab);
        wnd->ShowTopic(QStringLiteral("html\\ctrlwnd.htm"));
        QListWidgetItem* item = nullptr;
        for (int i = 0; i < c.list->count() && item == nullptr; ++i) {
            if (c.list->item(i)->data(Qt::UserRole).toString() == "html/reqextcp.htm") {
                item = c.list->item(i);
            }
        }
        ASSERT_NE(item, nullptr);
        c.list->scrollToItem(item);
        QTest::mouseClick(c.list->viewport(), Qt::LeftButton, {},
                          c.list->visualItemRect(item).center());
        EXPECT_EQ(wnd->View()->documentTitle(), "Copy parameters");
    }
}

// The text of a menu item as a page quotes it: no mnemonic, no shortcut.
QString Plain(const QString& menu_text)
{
    QString t = menu_text.section(QLatin1Char('\t'), 0, 0);
    t.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    t.remove(QLatin1Char('&'));
    t.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return t.trimmed();
}

const uint32_t kMenus[] = {IDR_BROWSE, IDR_BROWSE_POPUPS, IDR_MAIN, IDR_TRAY};

// Whether `item` is the popup of a browse window's side that a page names
// as the window shows it: "1 <name>" (the left side) or "2 <name>", the
// data source's name after the side's number.
bool IsSidePopup(const kvres::MenuItem& item, const QString& step)
{
    const uint32_t first = step == QStringLiteral("1 <name>")   ? ID_LEFT_TREE
                           : step == QStringLiteral("2 <name>") ? ID_RIGHT_TREE
                                                                : 0;
    return first != 0 && item.popup &&
           std::any_of(item.items.begin(), item.items.end(),
                       [first](const kvres::MenuItem& i) { return i.id == first; });
}

// Whether `path` ("View", "List view", "Columns") leads from a popup of
// a menu bar or context menu to an item.
bool MenuPathExists(const QStringList& path)
{
    for (uint32_t id : kMenus) {
        const kvres::MenuItem* menu = kvres::FindMenu(id);
        if (menu == nullptr) {
            continue;
        }
        const std::vector<kvres::MenuItem>* items = &menu->items;
        bool found = true;
        for (const QString& step : path) {
            const auto it = std::find_if(items->begin(), items->end(), [&](const auto& item) {
                return Plain(item.text) == step || IsSidePopup(item, step);
            });
            if (it == items->end()) {
                found = false;
                break;
            }
            items = &it->items;
        }
        if (found) {
            return true;
        }
    }
    return false;
}

bool CommandExists(const std::vector<kvres::MenuItem>& items, const QString& name)
{
    return std::any_of(items.begin(), items.end(), [&](const kvres::MenuItem& item) {
        return (!item.popup && item.id != 0 && Plain(item.text) == name) ||
               CommandExists(item.items, name);
    });
}

// Every page and tip writes a menu path as <span class="menu">A &rarr; B</span>
// and a command's name as <span class="cmd">Name</span>, and each names an
// item the menus have: a renamed or moved item fails here, not in a reader's
// hands. An arrow outside such a span is a path the check cannot see.
TEST_F(HelpTest, EveryMenuPathAndCommandAPageQuotesExists)
{
    static const QRegularExpression quote_re(
        QStringLiteral("<span class=\"(menu|cmd)\">(.*?)</span>"),
        QRegularExpression::DotMatchesEverythingOption);
    const QChar arrow(0x2192);
    int paths = 0;
    int commands = 0;
    int pages = 0;
    for (QDirIterator it(CHelpWnd::Folder(), {QStringLiteral("*.htm")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString file = it.next();
        SCOPED_TRACE(file.toStdString());
        ++pages;
        const QString html = Read(file);
        QTextDocument doc;
        doc.setHtml(html);
        int arrows_quoted = 0;
        for (auto m = quote_re.globalMatch(html); m.hasNext();) {
            const QRegularExpressionMatch qm = m.next();
            QTextDocument quoted;
            quoted.setHtml(qm.captured(2));
            const QString text = quoted.toPlainText().trimmed();
            arrows_quoted += text.count(arrow);
            if (qm.captured(1) == QStringLiteral("menu")) {
                ++paths;
                QStringList path;
                for (const QString& step : text.split(arrow)) {
                    path << step.trimmed();
                }
                EXPECT_GE(path.size(), 2) << text.toStdString();
                EXPECT_TRUE(MenuPathExists(path)) << "no menu path " << text.toStdString();
            } else {
                ++commands;
                const bool found =
                    std::any_of(std::begin(kMenus), std::end(kMenus), [&](uint32_t id) {
                        const kvres::MenuItem* menu = kvres::FindMenu(id);
                        return menu != nullptr && CommandExists(menu->items, text);
                    });
                EXPECT_TRUE(found) << "no command " << text.toStdString();
            }
        }
        EXPECT_EQ(doc.toPlainText().count(arrow), arrows_quoted) << "a menu path outside a span";
    }
    EXPECT_GT(pages, 25);
    EXPECT_GT(paths, 15);
    EXPECT_GT(commands, 3);
}

// The program's notes that send the user to a menu item name one the menu
// has.
TEST_F(HelpTest, NotesNameMenuItemsTheMenusHave)
{
    struct Case
    {
        uint32_t note;
        const char* item; // as the note quotes it
        QStringList path; // where the item is
    } const cases[] = {
        // "the corresponding browse windows can be re-opened at any time by
        // choosing the "browse" menu item in the context menu": the transfer
        // list's context menu, which is the Request menu.
        {IDS_REQ_ADDED_HINT, "browse", {QStringLiteral("Request"), QStringLiteral("Browse")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const QString note = kvres::LoadString(c.note);
        EXPECT_TRUE(note.contains(QStringLiteral("\"%1\"").arg(QLatin1String(c.item))))
            << note.toStdString();
        EXPECT_TRUE(MenuPathExists(c.path));
        EXPECT_EQ(c.path.last().compare(QLatin1String(c.item), Qt::CaseInsensitive), 0);
    }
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
