/*
 * Shows one child page at a time below a QTabBar: AddPage collects the pages, Create builds the
 * bar and calls InitPages to add one tab per page, and each change of the current tab hides the
 * previous page, then places, shows and focuses the new one. Key presses meant for the pages go
 * through an application-wide event filter to PreTranslate, which handles Ctrl+Tab switching and
 * swallows Enter and Escape. AddPage calls must come before the base InitPages runs, because the
 * tabs are built from the page list at that point.
 */
#include "monitor/tabview.h"

#include "core/reqmonitor.h"
#include "res/ids.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTabBar>

CTabView::CTabView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // The application hands no key presses to tab views, so the view takes
    // those of its own pages from the application's event stream.
    qApp->installEventFilter(this);
}

CTabView::~CTabView()
{
    qApp->removeEventFilter(this);
}

bool CTabView::Create()
{
    // A second Create returns false and leaves the existing tabs and pages as they are.
    if (tabs != nullptr) {
        return false;
    }
    tabs = new QTabBar(this);
    tabs->setObjectName(QString::number(IDC_TABS));
    tabs->setDrawBase(true);
    tabs->setExpanding(false);
    tabs->setFocusPolicy(Qt::NoFocus);
    if (const QFont* font = GetTabFont()) {
        tabs->setFont(*font);
    }
    // Tabs are inserted before currentChanged is connected, so inserting the first tab triggers no
    // OnTabChanged; the explicit call below shows the first page instead.
    InitPages();
    connect(tabs, &QTabBar::currentChanged, this, [this](int index) { OnTabChanged(index); });
    tabs->show();
    OnTabChanged(tabs->currentIndex());
    return true;
}

const QFont* CTabView::GetTabFont() const
{
    return nullptr;
}

bool CTabView::AddPage(QWidget* page)
{
    if (page == nullptr) {
        return false;
    }
    // Qt::Widget makes the page a plain child even if it was created as a window; it stays hidden
    // until PlacePage shows it as the current page.
    page->setParent(this, Qt::Widget);
    page->hide();
    pages.append(page);
    return true;
}

void CTabView::InitPages()
{
    for (int i = 0; i < pages.size(); ++i) {
        tabs->insertTab(i, kvmon::TabTitle(pages[i]->windowTitle()));
    }
}

QWidget* CTabView::Page(int index) const
{
    return index >= 0 && index < pages.size() ? pages[index] : nullptr;
}

int CTabView::CurrentIndex() const
{
    return tabs != nullptr ? tabs->currentIndex() : -1;
}

void CTabView::SetCurrentIndex(int index)
{
    if (tabs != nullptr) {
        tabs->setCurrentIndex(index);
    }
}

void CTabView::PlacePage()
{
    QWidget* page = CurrentPage();
    if (page == nullptr || tabs->count() == 0) {
        return;
    }
    // Example: a first tab whose rect in the view spans y 0 to 21 gives x = 3 and y = 25, so in a
    // 300x200 view the page gets 294x172; the max(0, …) guards keep the size from going negative
    // in very small views.
    const QRect first = tabs->tabRect(0).translated(tabs->pos());
    const int x = first.left() + 3;
    const int y = first.bottom() + 1 + 3;
    page->setGeometry(x, y, std::max(0, width() - x - 3), std::max(0, height() - y - 3));
    page->show();
}

void CTabView::OnTabChanged(int)
{
    QWidget* page = CurrentPage();
    // Only a different previous page is hidden, so handling the same index again leaves the page
    // shown.
    if (shown != nullptr && shown != page) {
        shown->hide();
    }
    shown = page;
    PlacePage();
    // Focus moves only while the view is visible, so a hidden view does not pull focus when its
    // tab changes.
    if (page != nullptr && isVisible()) {
        FocusPage(page);
    }
}

void CTabView::FocusPage(QWidget* page)
{
    // The first enabled descendant that accepts Tab focus gets the focus; when there is none, the
    // page itself takes it.
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isEnabled()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    page->setFocus(Qt::TabFocusReason);
}

void CTabView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (tabs != nullptr) {
        // The bar spans the full width at its preferred height, and PlacePage fits the page below
        // that new height.
        tabs->setGeometry(0, 0, width(), tabs->sizeHint().height());
        PlacePage();
    }
}

void CTabView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    PlacePage();
    if (QWidget* page = CurrentPage()) {
        FocusPage(page);
    }
}

bool CTabView::PreTranslate(const QKeyEvent* event)
{
    const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        // Tab without Ctrl is left alone, so focus moves between controls as usual.
        if (!ctrl || tabs == nullptr) {
            return false;
        }
        // Shift+Tab can arrive either as Key_Backtab or as Key_Tab with Shift held; both step
        // backwards.
        const bool back =
            event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier) != 0;
        const int next = kvmon::NextTab(tabs->currentIndex(), tabs->count(), back);
        if (next >= 0) {
            tabs->setCurrentIndex(next);
        }
        // The key counts as consumed even when NextTab returns a negative index and the tab stays
        // where it is.
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

bool CTabView::eventFilter(QObject* watched, QEvent* event)
{
    // Only key events of widgets inside this view are handled; events of other windows and of the
    // view itself go to the base filter unchanged.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w != nullptr && w != this && isAncestorOf(w)) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (event->type() == QEvent::ShortcutOverride) {
                // Keep the window's shortcuts off the keys the view takes.
                if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                    key->key() == Qt::Key_Escape ||
                    ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                     (key->modifiers() & Qt::ControlModifier) != 0)) {
                    // Accepting the override delivers the key as an ordinary key press instead of
                    // a shortcut; returning false lets the event continue to its widget.
                    event->accept();
                }
                return false;
            }
            if (PreTranslate(key)) {
                // Returning true keeps the key from reaching the focused control.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
