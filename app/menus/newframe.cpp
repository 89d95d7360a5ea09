/*
 * Builds a frame window from one resource id: the title from the id's string, then its icon, menu
 * and accelerators, and two "&View" commands that show or hide the frame's own toolbar and status
 * bar. LoadFrame calls Create, which must load the menu before the window takes its parent and
 * title.
 */
#include "menus/newframe.h"

#include "res/ids.h"
#include "res/resources.h"

#include <QStatusBar>
#include <QToolBar>

namespace {

// The bar the "&View" menu shows and hides: the first of its kind docked in
// the frame itself (toolbars of panes inside it are theirs to manage).
template <class Bar> Bar* FrameBar(QWidget* frame)
{
    return frame->findChild<Bar*>(QString(), Qt::FindDirectChildrenOnly);
}

template <class Bar> void OnBarCheck(QWidget* frame, uint32_t id)
{
    CCommandLayer::On(
        frame, id,
        [frame](uint32_t) {
            if (Bar* bar = FrameBar<Bar>(frame)) {
                // isHidden is the bar's own hidden flag, not whether it is on screen, so the
                // toggle also works while the frame itself is hidden.
                bar->setVisible(bar->isHidden());
            }
        },
        [frame](CCmdUI& ui) {
            Bar* bar = FrameBar<Bar>(frame);
            // With no such bar the command is greyed and unchecked.
            ui.Enable(bar != nullptr);
            ui.SetCheck(bar != nullptr && !bar->isHidden() ? 1 : 0);
        });
}

} // namespace

bool CNewFrameWnd::LoadFrame(uint32_t resourceId, QWidget* parent)
{
    const QString text = kvres::LoadString(resourceId);
    // The title is the text up to its first newline; with no newline indexOf gives -1, and
    // left(-1) keeps the whole text.
    const QString title = text.left(text.indexOf(QLatin1Char('\n')));
    if (!Create(title, resourceId, parent)) {
        return false;
    }
    help_id_ = resourceId;
    const QIcon icon = kvres::LoadIcon(resourceId);
    if (!icon.isNull()) {
        setWindowIcon(icon);
    }
    Commands()->LoadAccelerators(resourceId);
    OnBarCheck<QToolBar>(this, ID_VIEW_TOOLBAR);
    OnBarCheck<QStatusBar>(this, ID_VIEW_STATUS_BAR);
    return true;
}

bool CNewFrameWnd::Create(const QString& title, uint32_t menuId, QWidget* parent)
{
    if (!LoadFrameMenu(menuId)) {
        return false;
    }
    if (parent != nullptr) {
        // Qt::Window keeps the frame a top-level window of its own while the parent owns it.
        setParent(parent, windowFlags() | Qt::Window);
    }
    setWindowTitle(title);
    return true;
}
