#ifndef KIVREL_SHELL_WNDUTIL_H
#define KIVREL_SHELL_WNDUTIL_H

// Helpers that the windows and dialogs of the program share: a window's
// place on the screen kept in the settings and its frame placed within the
// screen's work area, byte amounts and speeds as text,
// the height of wrapped text, and two focus tests for the edit commands.
// User-interface thread only (FormatByteAmount and LoadWndPos with an
// explicit screen size also elsewhere).

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QFont;
class QMenuBar;
class QSettings;
class QWidget;

// Writes the normal (not maximized, not minimized) geometry of the window
// `wnd` into the group `section` of `settings` as "ScreenX", "ScreenY",
// "ScreenCX" and "ScreenCY". False when `wnd` is null or no window, or the
// settings cannot be written.
bool SaveWndPlacement(QSettings& settings, const QString& section, const QWidget* wnd);

// Reads the placement of `section` into `rect` when all four values are
// there and none is negative, and returns whether they were. The top-left
// corner is moved so that at least 30 pixels of the window stay on a screen
// of size `screen`; a saved width or height below 30 pixels keeps the
// caller's value from `rect`. Without a saved placement `rect` is unchanged.
bool LoadWndPos(QSettings& settings, const QString& section, QRect& rect, const QSize& screen);
// The same on the primary screen.
bool LoadWndPos(QSettings& settings, const QString& section, QRect& rect);

// Gives the window `wnd` (not shown yet) its saved placement, as LoadWndPos
// on the primary screen with the window's geometry as the default, and
// keeps its frame on the screen (KeepFrameOnScreen). The window manager may
// refuse the position (Wayland always does).
bool LoadWndPlacement(QSettings& settings, const QString& section, QWidget* wnd);

// The work area (the screen without the desktop's panels) of the screen
// the window `wnd` stands on; the primary screen's for null or a window not
// placed on one yet.
QRect WorkAreaOf(const QWidget* wnd);

// How much larger than the top-level window `wnd` the frame is that the
// window manager puts around it (title bar and borders); while `wnd` has
// none yet (not shown), the frame of another framed window of the program,
// one of the same kind first: the frame it will get. Null without a window
// manager.
QMargins FrameMarginsOf(const QWidget* wnd);

// Places the top-level window `wnd` by its frame: the frame's top-left
// corner, title bar included, at `at`. A window manager frames a window only
// once it is shown: then the window is moved again if its frame stands
// elsewhere, or into the work area where it reaches past it.
void PlaceFrame(QWidget* wnd, const QPoint& at);

// For a window placed otherwise (a saved placement, or where the toolkit
// puts it): once the window manager has framed it, its frame is moved into
// the work area if it reaches past it, so that its title bar is never above
// or beside the screen. Replaces a PlaceFrame not yet done.
void KeepFrameOnScreen(QWidget* wnd);

// Resizes the window `wnd` and keeps it where it stands for the program.
// While the window manager frames a window just shown, Qt may for a moment
// take the window's place for the one it had in the middle of that (the
// screen's corner), until the window manager tells it the place it gave;
// a plain resize then asked the window manager to move the window there,
// its title bar above the screen.
void ResizeWnd(QWidget* wnd, const QSize& size);

// The width in which every visible item of the menu bar `bar` fits on one
// line, frame and margins included (0 for null): a narrower bar folds the
// last items behind its extension button.
int MenuBarFullWidth(const QMenuBar* bar);

// `amount` bytes (bytes per second when `speed`) with two decimals and the
// largest unit of 1024 steps in which it is still more than 1: "1.00 MB",
// "1024.00 byte(s)", "0.00 b/s". With `variable_decimals` a speed below 10
// has two decimals, below 100 one, else none.
QString FormatByteAmount(double amount, bool speed, bool variable_decimals);

// Height of `text` drawn in `width` pixels with `flags` (Qt::AlignmentFlag |
// Qt::TextFlag, such as Qt::TextWordWrap), in `font`, or when null in the
// font of `wnd`, or when that is null too in the application's font.
int CalcTextHeight(const QWidget* wnd, const QFont* font, const QString& text, int width,
                   int flags);

// Whether the keyboard focus is `wnd` or inside it.
bool IsFocusIn(const QWidget* wnd);
// Whether `wnd` is a text edit field (single or multi-line, also inside a
// spin box or an editable combo box). False for null.
bool IsEditControl(const QWidget* wnd);

// `text` with each line end ("\r\n", or a lone "\r") as one "\n". Qt
// widgets break a line at "\r" and again at "\n", so the line ends of the
// engine's and stored texts would show as an empty line each.
QString OneLineBreaks(const QString& text);

// `text` as a tooltip that shows it as it is: Qt takes a tooltip that looks
// like markup for rich text, so such a text comes back escaped in a block
// that keeps its line breaks; any other text comes back unchanged.
QString PlainToolTip(const QString& text);

#endif
