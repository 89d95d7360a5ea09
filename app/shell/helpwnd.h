#ifndef KIVREL_SHELL_HELPWND_H
#define KIVREL_SHELL_HELPWND_H

// "Kivrel Help": the program's own help viewer over the pages installed in
// the program's folder (help/index.htm, the contents page, and
// help/html/*.htm). A contents tree built from the contents page's links and
// each page's sections, an index of the keywords each page names in its
// "keywords" meta tag, and a search for pages holding every word typed. One
// window for the whole program; user-interface thread.

#include <QtWidgets/QMainWindow>

class QAction;
class QLineEdit;
class QListWidget;
class QTabWidget;
class QTextBrowser;
class QTreeWidget;

class CHelpWnd : public QMainWindow
{
    Q_OBJECT
public:
    enum Tab { TabContents = 0, TabIndex = 1, TabSearch = 2 };

    // The one help window, made on the first call; shown and raised.
    static CHelpWnd* Open();
    // The help window when one is open, else null.
    static CHelpWnd* Current();
    // The folder of the installed pages, with its trailing "/".
    static QString Folder();
    // The file of a topic ("html\\ctrlwnd.htm#requests" or "html/x.htm";
    // empty: the contents page) and its anchor.
    static QString TopicFile(const QString& topic, QString* anchor = nullptr);

    // Shows `topic`; false (and a line saying so) when its page is missing.
    bool ShowTopic(const QString& topic);
    void ShowTab(Tab tab);
    // Lists the pages whose text holds every word of `words`, best first by
    // title; the list the search tab shows.
    QStringList Search(const QString& words);

    QTextBrowser* View() const { return view; }
    QTreeWidget* Contents() const { return contents; }
    QListWidget* Index() const { return index; }
    QListWidget* Results() const { return results; }
    QLineEdit* SearchEdit() const { return search_edit; }
    QTabWidget* Tabs() const { return tabs; }

private:
    explicit CHelpWnd(QWidget* parent = nullptr);
    void Load();
    void FillIndex(const QString& filter);
    void OpenFile(const QString& file);

    struct Page
    {
        QString file; // relative to Folder(), with "/"
        QString title;
        QStringList keywords;
        QString text; // plain text, for the search
    };
    QList<Page> pages;

    QTabWidget* tabs = nullptr;
    QTreeWidget* contents = nullptr;
    QLineEdit* index_edit = nullptr;
    QListWidget* index = nullptr;
    QLineEdit* search_edit = nullptr;
    QListWidget* results = nullptr;
    QTextBrowser* view = nullptr;
    // Closes the window: Escape, Ctrl+W and the Close button.
    QAction* close_action = nullptr;
};

#endif
