// The help page of the browse windows names the View menu's items as a
// two-pane window shows them.
#include "browse_fixture.h"

#include "menus/menufind.h"
#include "menus/newmenu.h"

#include <QFile>
#include <QMenu>
#include <QRegularExpression>

namespace {

class BrowseHelpPage_MT : public kvtest::BrowseFixture
{
protected:
    // A menu text as the user reads it: no mnemonic marks, no shortcut.
    static QString Shown(QString text)
    {
        text = text.section(QLatin1Char('\t'), 0, 0);
        text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        text.remove(QLatin1Char('&'));
        text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
        return text;
    }
};

TEST_F(BrowseHelpPage_MT, ViewMenuItemsAreNamedAsTheMenuShowsThem)
{
    QFile file(QStringLiteral(KV_TEST_SOURCE_DIR "/app/help/html/browsewnd.htm"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll());
    QStringList named;
    const QRegularExpression span(
        QStringLiteral("<span class=\"menu\">View &rarr; ([^<]*)</span>"));
    for (auto it = span.globalMatch(page); it.hasNext();) {
        // A deeper item ("List view &rarr; Columns") by its View menu entry.
        QString item = it.next().captured(1).section(QStringLiteral(" &rarr; "), 0, 0);
        item.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        named << item;
    }
    ASSERT_FALSE(named.isEmpty());

    CBrowseSplt* wnd = Open(KV_FileManId(local, 0), KV_FileManId(local, 1), 0x0303);
    ASSERT_NE(wnd, nullptr);
    wnd->show();
    ASSERT_TRUE(Bound(wnd, CBrowseSplt::kLeft));
    ASSERT_TRUE(Bound(wnd, CBrowseSplt::kRight));
    CNewMenu* view = FindMenuByText(&wnd->DefaultMenu(), QStringLiteral("&View"), nullptr, false);
    ASSERT_NE(view, nullptr);
    QStringList items;
    for (QAction* action : view->GetSafeHmenu()->actions()) {
        if (!action->isSeparator()) {
            items << Shown(action->text());
        }
    }
    // Each side's submenu is there, by its number.
    EXPECT_EQ(items.filter(QRegularExpression(QStringLiteral("^[12] "))).size(), 2)
        << items.join(QStringLiteral(" | ")).toStdString();
    for (const QString& item : named) {
        // "<name>" on the page stands for the data source's name (which a
        // pane learns from its file manager once it is bound).
        QString pattern = QRegularExpression::escape(item);
        pattern.replace(QRegularExpression::escape(QStringLiteral("<name>")), QStringLiteral(".*"));
        const QRegularExpression match(QStringLiteral("^") + pattern + QStringLiteral("$"));
        EXPECT_FALSE(items.filter(match).isEmpty())
            << "View > " << item.toStdString()
            << " is not in the menu: " << items.join(QStringLiteral(" | ")).toStdString();
    }
    // The page tells of both sides' submenus.
    EXPECT_TRUE(named.contains(QStringLiteral("1 <name>")));
    EXPECT_TRUE(named.contains(QStringLiteral("2 <name>")));
}

} // namespace
