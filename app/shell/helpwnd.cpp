/*
 * Keeps one help window that reads the HTML pages under the program's help folder, builds a
 * contents tree, a keyword index and a search list from them, and shows the chosen page in a text
 * browser. Open creates or reuses the window held in a guarded pointer and moves it under any
 * running modal dialog. The constructor calls Load once; Load fills the pages list, and FillIndex
 * and Search build their lists from it. Each tree and list item stores a file, optionally with
 * "#anchor", which clicks and Enter pass through OpenFile to ShowTopic.
 */
#include "shell/helpwnd.h"

#include "core/strconv.h"
#include "foundation/kv_file.h"
#include "res/ids.h"
#include "res/resources.h"
#include "shell/wndutil.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Becomes null when the window is deleted, and WA_DeleteOnClose deletes it on close, so the next
// Open builds a fresh window and Current returns null.
QPointer<CHelpWnd> the_wnd;

// Item data role holding the page path relative to Folder(), optionally followed by "#anchor".
constexpr int kFileRole = Qt::UserRole;

QString ReadPage(const QString& path)
{
    QFile f(path);
    // A missing or unreadable page reads as an empty string, which Load treats as no page.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString PlainOf(const QString& html)
{
    // Letting QTextDocument parse the HTML strips the tags and decodes entities, so titles, link
    // text and search text match what the reader sees.
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

} // namespace

CHelpWnd* CHelpWnd::Open()
{
    if (the_wnd.isNull()) {
        the_wnd = new CHelpWnd;
        // Where the toolkit puts it, which knows nothing of the frame.
        KeepFrameOnScreen(the_wnd);
    }
    // A modal dialog blocks every window but its own: help asked for while
    // one runs becomes that dialog's window, and goes with it.
    QWidget* modal = QApplication::activeModalWidget();
    // When the help window is itself the modal widget, it would otherwise become its own parent.
    if (modal == the_wnd.data()) {
        modal = nullptr;
    }
    // With no modal dialog the parent is set to null, so a window once tied to a dialog becomes
    // independent again.
    if (the_wnd->parentWidget() != modal) {
        // A window on the screen stays where it is; one never shown has no
        // place of its own yet, and the toolkit puts it over its dialog.
        const bool shown = the_wnd->isVisible();
        // Position and size are read before setParent, which hides the widget and may move it.
        const QPoint at = the_wnd->frameGeometry().topLeft();
        const QSize size = the_wnd->size();
        // Qt::Window keeps the help a separate top-level window rather than a child drawn inside
        // the dialog.
        the_wnd->setParent(modal, Qt::Window);
        the_wnd->resize(size);
        if (shown) {
            PlaceFrame(the_wnd, at);
        } else {
            KeepFrameOnScreen(the_wnd);
        }
    }
    // Runs on every call, so asking for help again brings an existing window to the front.
    the_wnd->show();
    the_wnd->raise();
    the_wnd->activateWindow();
    return the_wnd.data();
}

CHelpWnd* CHelpWnd::Current()
{
    return the_wnd.data();
}

QString CHelpWnd::Folder()
{
    const KV_String dir = KV_File::path(KV_PATH_PROGRAM, true);
    return ToQ(dir) + QStringLiteral("help/");
}

// Example: "html\\ctrlwnd.htm#requests" gives "html/ctrlwnd.htm" with anchor "requests"; "#top"
// gives "index.htm" with anchor "top"; "" gives "index.htm" with no anchor.
QString CHelpWnd::TopicFile(const QString& topic, QString* anchor)
{
    QString file = topic;
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString a;
    if (const qsizetype hash = file.indexOf(QLatin1Char('#')); hash >= 0) {
        a = file.mid(hash + 1);
        file.truncate(hash);
    }
    if (file.isEmpty()) {
        file = QStringLiteral("index.htm");
    }
    if (anchor != nullptr) {
        *anchor = a;
    }
    return file;
}

CHelpWnd::CHelpWnd(QWidget* parent) : QMainWindow(parent)
{
    // Closing destroys the window together with its loaded pages, so they are read again at the
    // next Open.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("help"));
    setWindowTitle(QStringLiteral("Kivrel Help"));
    setWindowIcon(kvres::LoadIcon(IDR_MAIN));
    resize(800, 560);

    tabs = new QTabWidget;
    contents = new QTreeWidget;
    contents->setHeaderHidden(true);
    tabs->addTab(contents, QStringLiteral("&Contents"));

    auto* index_page = new QWidget;
    auto* index_box = new QVBoxLayout(index_page);
    index_edit = new QLineEdit;
    index_edit->setPlaceholderText(QStringLiteral("Type a keyword"));
    index = new QListWidget;
    index_box->addWidget(index_edit);
    index_box->addWidget(index);
    tabs->addTab(index_page, QStringLiteral("&Index"));

    auto* search_page = new QWidget;
    auto* search_box = new QVBoxLayout(search_page);
    search_edit = new QLineEdit;
    search_edit->setPlaceholderText(QStringLiteral("Words to find, then Enter"));
    results = new QListWidget;
    search_box->addWidget(search_edit);
    search_box->addWidget(results);
    tabs->addTab(search_page, QStringLiteral("&Search"));

    view = new QTextBrowser;
    view->setOpenExternalLinks(true);

    auto* split = new QSplitter;
    split->addWidget(tabs);
    split->addWidget(view);
    // Extra width goes to the page view, not to the tabs.
    split->setStretchFactor(1, 1);
    split->setSizes({240, 560});

    // Without a window manager there is no title bar to close the window
    // by: the window closes itself, from the keyboard and by a button.
    close_action = new QAction(QStringLiteral("&Close"), this);
    close_action->setObjectName(QStringLiteral("help_close"));
    close_action->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    // The shortcuts work wherever the focus is inside this window.
    close_action->setShortcutContext(Qt::WindowShortcut);
    addAction(close_action);
    connect(close_action, &QAction::triggered, this, &QWidget::close);
    auto* buttons = new QDialogButtonBox;
    QPushButton* close_button = buttons->addButton(QDialogButtonBox::Close);
    close_button->setObjectName(QStringLiteral("help_close_button"));
    close_button->setAutoDefault(false);
    // The button triggers the action, so every way of closing takes the same path.
    connect(close_button, &QPushButton::clicked, close_action, &QAction::trigger);

    auto* central = new QWidget;
    auto* central_box = new QVBoxLayout(central);
    central_box->addWidget(split, 1);
    central_box->addWidget(buttons);
    setCentralWidget(central);

    connect(contents, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { OpenFile(item->data(0, kFileRole).toString()); });
    connect(contents, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { OpenFile(item->data(0, kFileRole).toString()); });
    // The index is filtered again on every keystroke; search waits for Enter because it scans
    // every page's whole text.
    connect(index_edit, &QLineEdit::textChanged, this, &CHelpWnd::FillIndex);
    // A hit opens with one click, as a contents entry does, and with Enter.
    for (QListWidget* list : {index, results}) {
        const auto open = [this](QListWidgetItem* item) {
            OpenFile(item->data(kFileRole).toString());
        };
        connect(list, &QListWidget::itemActivated, this, open);
        connect(list, &QListWidget::itemClicked, this, open);
    }
    connect(search_edit, &QLineEdit::returnPressed, this, [this] { Search(search_edit->text()); });

    // Called last, because Load fills the tree and index widgets created above.
    Load();
}

void CHelpWnd::Load()
{
    const QString folder = Folder();
    QStringList files{QStringLiteral("index.htm")};
    const QStringList names =
        QDir(folder + QStringLiteral("html")).entryList({QStringLiteral("*.htm")}, QDir::Files);
    for (const QString& name : names) {
        // The start tips share the folder but are no topics.
        if (!name.startsWith(QStringLiteral("tip"))) {
            files << QStringLiteral("html/") + name;
        }
    }
    // The lazy match with DotMatchesEverything takes the first title even when it spans lines.
    static const QRegularExpression title_re(QStringLiteral("<title>(.*?)</title>"),
                                             QRegularExpression::DotMatchesEverythingOption);
    // Matches only name="keywords" followed by content, both double-quoted; content "split; pane
    // ;" gives "split" and "pane".
    static const QRegularExpression keys_re(
        QStringLiteral("<meta\\s+name=\"keywords\"\\s+content=\"([^\"]*)\""));
    for (const QString& file : files) {
        const QString html = ReadPage(folder + file);
        // Empty or missing pages never reach the index or search.
        if (html.isEmpty()) {
            continue;
        }
        Page page;
        page.file = file;
        page.title = PlainOf(title_re.match(html).captured(1)).trimmed();
        if (page.title.isEmpty()) {
            page.title = file;
        }
        for (const QString& k : keys_re.match(html).captured(1).split(QLatin1Char(';'))) {
            if (!k.trimmed().isEmpty()) {
                page.keywords << k.trimmed();
            }
        }
        // The whole document, title included, becomes the searchable text.
        page.text = PlainOf(html);
        pages << page;
    }

    // Contents: the contents page's links in their order, each with the
    // sections its page names.
    contents->clear();
    const QString start = ReadPage(folder + QStringLiteral("index.htm"));
    // Hrefs containing '#' or ':' are excluded, so anchors within a page and external URLs such as
    // mailto: do not become contents entries.
    static const QRegularExpression link_re(QStringLiteral("<a href=\"([^\"#:]+)\">(.*?)</a>"));
    static const QRegularExpression section_re(QStringLiteral("<a name=\"([^\"]+)\">(.*?)</a>"));
    // Without a readable contents page the tree stays empty.
    if (!start.isEmpty()) {
        auto* root = new QTreeWidgetItem(contents, {QStringLiteral("Kivrel help")});
        root->setData(0, kFileRole, QStringLiteral("index.htm"));
        for (auto it = link_re.globalMatch(start); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            auto* item = new QTreeWidgetItem(root, {PlainOf(m.captured(2))});
            item->setData(0, kFileRole, m.captured(1));
            // Each linked page is read again to list its named anchors as sub-entries; an
            // unreadable page gets none.
            const QString html = ReadPage(folder + m.captured(1));
            for (auto s = section_re.globalMatch(html); s.hasNext();) {
                const QRegularExpressionMatch sm = s.next();
                auto* sub = new QTreeWidgetItem(item, {PlainOf(sm.captured(2))});
                // Stored as "file#name", which TopicFile later splits into the file and the
                // anchor.
                sub->setData(0, kFileRole, m.captured(1) + QLatin1Char('#') + sm.captured(1));
            }
        }
        contents->expandAll();
    }
    // An empty filter matches every keyword, so the index starts complete.
    FillIndex(QString());
}

void CHelpWnd::FillIndex(const QString& filter)
{
    index->clear();
    // Entries point into pages, which stays unchanged after Load, so the pointers remain valid.
    QList<QPair<QString, const Page*>> entries;
    for (const Page& page : pages) {
        for (const QString& k : page.keywords) {
            if (k.startsWith(filter, Qt::CaseInsensitive)) {
                entries.append({k, &page});
            }
        }
    }
    // Keywords are compared case-insensitively; equal keywords fall back to page-title order, so
    // "Split" on "Panes" lists before "split" on "Views".
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const int c = QString::compare(a.first, b.first, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.second->title < b.second->title;
    });
    for (const auto& [key, page] : entries) {
        auto* item = new QListWidgetItem(key + QStringLiteral(" \u2013 ") + page->title, index);
        item->setData(kFileRole, page->file);
    }
}

QStringList CHelpWnd::Search(const QString& words)
{
    results->clear();
    QStringList found;
    // Only spaces separate words: "pane  split" gives "pane" and "split"; a tab stays inside a
    // word.
    const QStringList parts = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Empty input clears the list without showing the no-match line.
    if (parts.isEmpty()) {
        return found;
    }
    QList<const Page*> hits;
    for (const Page& page : pages) {
        // A page matches only if every word occurs in it as a case-insensitive substring.
        const bool all = std::all_of(parts.begin(), parts.end(), [&](const QString& w) {
            return page.text.contains(w, Qt::CaseInsensitive);
        });
        if (all) {
            hits << &page;
        }
    }
    // Titles are compared with QString's operator<, which is case-sensitive.
    std::sort(hits.begin(), hits.end(),
              [](const Page* a, const Page* b) { return a->title < b->title; });
    for (const Page* page : hits) {
        auto* item = new QListWidgetItem(page->title, results);
        item->setData(kFileRole, page->file);
        found << page->file;
    }
    if (hits.isEmpty()) {
        // This line has no file data, so clicking it passes an empty string, which OpenFile
        // ignores.
        new QListWidgetItem(QStringLiteral("No page holds these words."), results);
    }
    return found;
}

void CHelpWnd::OpenFile(const QString& file)
{
    if (!file.isEmpty()) {
        ShowTopic(file);
    }
}

bool CHelpWnd::ShowTopic(const QString& topic)
{
    QString anchor;
    const QString file = TopicFile(topic, &anchor);
    const QString path = Folder() + file;
    // A missing page shows an escaped message instead of calling setSource, and returns false.
    if (!QFileInfo(path).isFile()) {
        view->setHtml(
            QStringLiteral("<p>The help page %1 is not installed.</p>").arg(file.toHtmlEscaped()));
        return false;
    }
    QUrl url = QUrl::fromLocalFile(path);
    if (!anchor.isEmpty()) {
        // The fragment makes the browser scroll to the named anchor.
        url.setFragment(anchor);
    }
    view->setSource(url);
    return true;
}

void CHelpWnd::ShowTab(Tab tab)
{
    // Tab values 0 to 2 are the tab indices in the order the constructor adds them.
    tabs->setCurrentIndex(tab);
    if (tab == TabIndex) {
        index_edit->setFocus();
    } else if (tab == TabSearch) {
        search_edit->setFocus();
    }
}
