/*
 * Lays out and tracks the drop-down button of a pane's caption bar, picks the first form of the
 * current folder that fits, and numbers the drive items of the folder menu. The functions keep no
 * state between calls. Only PaneBarButtonState remembers anything: its pressed flag, which a
 * caller drives with Press, then any number of Move calls, then Release.
 */
#include "core/panebar.h"

#include "res/ids.h"

QRect PaneBarButtonRect(const QRect& client, int w, int h)
{
    // Right and bottom edges one past the last pixel, as the client
    // rectangle's width and height count them.
    const int t = client.top();
    const int r = client.left() + client.width();
    const int b = client.top() + client.height();
    // With client 0,0,100,20 and a 16 x 16 arrow: r = 100 and b = 20, so left = 83 and top = 2,
    // which gives a width of 16 and a height of 17.
    const int left = r - w - 1;
    const int top = t + (b - t - h) / 2;
    return QRect(left, top, (r - 1) - left, (b - 1) - top);
}

QString PaneBarFolderText(const std::function<QString(uint32_t)>& form,
                          const std::function<int(const QString&)>& measure, int width)
{
    // A width that is not positive returns before `form` is ever called.
    if (width <= 0) {
        return {};
    }
    // Bounded: a source of forms that never ends must not hang the painter.
    for (uint32_t i = 0; i < 4096; ++i) {
        const QString text = form(i);
        if (text.isEmpty() || text == QLatin1String("...")) {
            return {};
        }
        // The framed text is what gets measured, so the brackets and spaces count toward the
        // width.
        const QString framed = QStringLiteral("[ %1 ]").arg(text);
        if (measure(framed) <= width) {
            return framed;
        }
    }
    return {};
}

std::vector<PaneBarItem> PaneBarFolderItems(const std::vector<PaneBarVolume>& volumes)
{
    std::vector<PaneBarItem> items;
    uint32_t id = ID_FOLDER_FIRST;
    for (const PaneBarVolume& v : volumes) {
        // Volumes past the last id are dropped. A skipped volume uses no id, because `id` only
        // grows after an item is pushed.
        if (id > ID_FOLDER_LAST) {
            break;
        }
        if (v.path.isEmpty() || v.name.isEmpty()) {
            continue;
        }
        items.push_back({id, v.path, v.name});
        ++id;
    }
    return items;
}

bool PaneBarButtonState::Press(bool inside)
{
    pressed = inside;
    return pressed;
}

bool PaneBarButtonState::Move(bool inside)
{
    // Leaving the button lets it go, but coming back inside does not press it again.
    if (!pressed || inside) {
        return false;
    }
    pressed = false;
    return true;
}

bool PaneBarButtonState::Release(bool inside)
{
    const bool was = pressed;
    // Every release clears the flag, so the next gesture starts unpressed.
    pressed = false;
    return was && inside;
}
