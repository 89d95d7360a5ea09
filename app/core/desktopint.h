#ifndef KIVREL_CORE_DESKTOPINT_H
#define KIVREL_CORE_DESKTOPINT_H

// The program's hand-offs to the desktop's other programs: the per-user
// desktop entries through which a web browser or file manager that offers
// "open with" for an ftp, ftps or sftp link hands the link to the program
// ("CP" to download it, "REG" to register it). Plain files in the user's
// data folder; any thread, one caller at a time.

#include <QString>
#include <QStringList>

// The file names of the two entries in `$XDG_DATA_HOME/applications`:
// "Download by Kivrel" and "Register in Kivrel".
QStringList BrowserEntryNames();

// `arg` as one argument of an Exec line: quoted (with the characters the
// desktop entry rules reserve escaped) when it holds more than letters,
// digits and "/._-+=:,@".
QString DesktopExecArg(const QString& arg);

// The text of one entry that runs `program` with `command` ("CP" or "REG")
// and the link.
QByteArray BrowserEntryText(const QString& name, const QString& program, const QString& command);

// Writes both entries into `apps` (made 0700 when missing), files 0600, each
// replacing the old one whole. False when a folder or file cannot be
// written; the first entry may be written then and the second not.
bool WriteBrowserEntries(const QString& apps, const QString& program);

// Removes both entries; true when neither is left, also when none was there.
bool RemoveBrowserEntries(const QString& apps);

// The file of the desktop entry `id` (such as "org.gnome.TextEditor.desktop",
// as `xdg-mime query default` names it): the first of
// $XDG_DATA_HOME/applications (default ~/.local/share/applications) and the
// "applications" folder of each of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share) that holds it, a "-" of the id also standing
// for a sub-folder. Empty when none does or `id` is no entry's name.
QString FindDesktopEntry(const QString& id);

#endif
