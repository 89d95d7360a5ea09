#include "core/desktopint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

struct BrowserEntry
{
    const char* file;
    const char* name;
    const char* comment;
    const char* command;
};

// http and https stay the browser's own: only the schemes a browser hands
// on are claimed.
const BrowserEntry kEntries[] = {
    {"kivrel-download.desktop", "Download by Kivrel", "Download the link with Kivrel", "CP"},
    {"kivrel-register.desktop", "Register in Kivrel", "Register the link's file in Kivrel", "REG"},
};

constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool MakeFolder(const QString& path)
{
    if (QDir(path).exists()) {
        return true;
    }
    // Missing parents are made private too.
    const QString parent = QFileInfo(path).absolutePath();
    if (parent != path && !MakeFolder(parent)) {
        return false;
    }
    return QDir().mkdir(path) && QFile::setPermissions(path, kPrivateFile | QFileDevice::ExeOwner);
}

} // namespace

QStringList BrowserEntryNames()
{
    QStringList names;
    for (const BrowserEntry& e : kEntries) {
        names << QString::fromLatin1(e.file);
    }
    return names;
}

QString DesktopExecArg(const QString& arg)
{
    bool plain = !arg.isEmpty();
    for (const QChar c : arg) {
        plain = plain && (c.isLetterOrNumber() || QStringLiteral("/._-+=:,@").contains(c));
    }
    QString out;
    if (!plain) {
        out += QLatin1Char('"');
    }
    for (const QChar c : arg) {
        if (c == QLatin1Char('%')) {
            out += QStringLiteral("%%");
            continue;
        }
        // Inside quotes these four take a backslash; the value's own
        // escaping then doubles every backslash.
        if (QStringLiteral("\"`$\\").contains(c)) {
            out += QStringLiteral("\\\\");
        }
        out += c;
    }
    if (!plain) {
        out += QLatin1Char('"');
    }
    return out;
}

QByteArray BrowserEntryText(const QString& name, const QString& program, const QString& command)
{
    for (const BrowserEntry& e : kEntries) {
        if (name != QLatin1String(e.name)) {
            continue;
        }
        QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
        text += QStringLiteral("Name=%1\nComment=%2\n").arg(e.name, e.comment);
        text += QStringLiteral("Exec=%1 %2 %u\n").arg(DesktopExecArg(program), command);
        text += QStringLiteral("Icon=kivrel\nTerminal=false\nNoDisplay=true\n"
                               "MimeType=x-scheme-handler/ftp;x-scheme-handler/ftps;"
                               "x-scheme-handler/sftp;\n");
        return text.toUtf8();
    }
    return {};
}

bool WriteBrowserEntries(const QString& apps, const QString& program)
{
    if (!MakeFolder(apps)) {
        return false;
    }
    for (const BrowserEntry& e : kEntries) {
        QSaveFile file(apps + QLatin1Char('/') + QLatin1String(e.file));
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kPrivateFile) ||
            file.write(BrowserEntryText(QLatin1String(e.name), program, QLatin1String(e.command))) <
                0 ||
            !file.commit()) {
            return false;
        }
    }
    return true;
}

bool RemoveBrowserEntries(const QString& apps)
{
    bool gone = true;
    for (const BrowserEntry& e : kEntries) {
        const QString path = apps + QLatin1Char('/') + QLatin1String(e.file);
        gone = (QFile::remove(path) || !QFileInfo::exists(path)) && gone;
    }
    return gone;
}

QString FindDesktopEntry(const QString& id)
{
    // A name, never a path: what the query said is the desktop's, but it
    // must not lead out of the applications folders.
    if (!id.endsWith(QLatin1String(".desktop")) || id.size() <= 8 ||
        id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.'))) {
        return QString();
    }
    QStringList bases;
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    QString data_home = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (!data_home.startsWith(QLatin1Char('/')) && home.startsWith(QLatin1Char('/'))) {
        data_home = home + QStringLiteral("/.local/share");
    }
    if (data_home.startsWith(QLatin1Char('/'))) {
        bases << data_home;
    }
    QString dirs = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
    if (dirs.isEmpty()) {
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    for (const QString& d : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (d.startsWith(QLatin1Char('/'))) {
            bases << d;
        }
    }
    // "kde-org.kate.desktop" may be kde/org.kate.desktop: each leading "-"
    // in turn stands for a folder.
    QStringList names{id};
    QString name = id;
    for (qsizetype dash = name.indexOf(QLatin1Char('-')); dash > 0;
         dash = name.indexOf(QLatin1Char('-'), dash + 1)) {
        name[dash] = QLatin1Char('/');
        names << name;
    }
    for (const QString& base : bases) {
        for (const QString& n : names) {
            const QString path = base + QStringLiteral("/applications/") + n;
            if (QFileInfo(path).isFile()) {
                return path;
            }
        }
    }
    return QString();
}
