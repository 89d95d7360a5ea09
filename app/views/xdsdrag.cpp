#include "views/xdsdrag.h"

#include <QGuiApplication>
#include <QSysInfo>
#include <QUrl>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

CXdsMimeData* CXdsMimeData::published = nullptr;

namespace {

struct FreeReply
{
    void operator()(void* reply) const { std::free(reply); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* Connection()
{
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr));
    return reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t DragWindow(xcb_connection_t* c)
{
    const Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, Atom(c, "XdndSelection")), nullptr));
    return reply != nullptr ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
}

} // namespace

QString XdsTargetFolder(const QByteArray& uri, const QString& this_host)
{
    // Some targets end the property with a NUL or a line break.
    const QUrl url = QUrl::fromEncoded(uri.trimmed().split('\0').value(0), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file")) {
        return {};
    }
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
        host.compare(this_host, Qt::CaseInsensitive) != 0) {
        return {};
    }
    // Decoding can make a NUL ("%00"), which would cut the folder short
    // wherever it becomes a C string, and ".." or "." segments ("%2e%2e")
    // that the URI's own parsing left in place: the folder is worked out
    // here, segment by segment, before anything is copied.
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) {
        return {};
    }
    QStringList segments = path.split(QLatin1Char('/'));
    // The file the target wants: its folder is what counts. A name that is
    // itself a step up or a stay names no file in a folder.
    const QString name = segments.takeLast();
    if (name == QLatin1String("..") || name == QLatin1String(".")) {
        return {};
    }
    QStringList folder;
    for (const QString& segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".")) {
            continue;
        }
        if (segment == QLatin1String("..")) {
            // Above the root is no folder.
            if (folder.isEmpty()) {
                return {};
            }
            folder.removeLast();
            continue;
        }
        folder.append(segment);
    }
    return QLatin1Char('/') + folder.join(QLatin1Char('/'));
}

QString XdsOfferedName(const QStringList& names)
{
    if (names.size() == 1) {
        return names.front();
    }
    return QStringLiteral("Kivrel selection (%1 items)").arg(names.size());
}

CXdsMimeData::CXdsMimeData(const QString& name, Saver save) : name(name), save(std::move(save))
{
    // An empty placeholder: the data lists the format; retrieveData answers.
    setData(Format(), QByteArray());
}

CXdsMimeData::~CXdsMimeData()
{
    if (published != this) {
        return;
    }
    published = nullptr;
    if (xcb_connection_t* c = Connection()) {
        xcb_delete_property(c, window, Atom(c, "XdndDirectSave0"));
        xcb_flush(c);
    }
}

bool CXdsMimeData::Available()
{
    return Connection() != nullptr;
}

bool CXdsMimeData::Publish()
{
    xcb_connection_t* c = Connection();
    if (c == nullptr) {
        return false;
    }
    window = DragWindow(c);
    if (window == XCB_WINDOW_NONE) {
        return false;
    }
    const QByteArray bytes = name.toUtf8();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, "XdndDirectSave0"),
                        Atom(c, "text/plain"), 8, static_cast<uint32_t>(bytes.size()),
                        bytes.constData());
    xcb_flush(c);
    published = this;
    return true;
}

QVariant CXdsMimeData::retrieveData(const QString& format, QMetaType type) const
{
    if (format == Format()) {
        return Answer();
    }
    return QMimeData::retrieveData(format, type);
}

QByteArray CXdsMimeData::Answer() const
{
    if (!saved.isEmpty()) {
        return saved;
    }
    xcb_connection_t* c = Connection();
    if (c == nullptr || window == XCB_WINDOW_NONE) {
        return QByteArrayLiteral("E");
    }
    // The target replaced the name by the URI it wants; a target that asks
    // without doing so finds the bare name, which is no URI.
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, window, Atom(c, "XdndDirectSave0"),
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 0x10000),
                               nullptr));
    if (reply == nullptr || reply->format != 8) {
        return QByteArrayLiteral("F");
    }
    const QByteArray uri(static_cast<const char*>(xcb_get_property_value(reply.get())),
                         xcb_get_property_value_length(reply.get()));
    const QString folder = XdsTargetFolder(uri, QSysInfo::machineHostName());
    if (folder.isEmpty()) {
        return QByteArrayLiteral("F");
    }
    if (!save || !save(folder)) {
        return QByteArrayLiteral("E");
    }
    saved = QByteArrayLiteral("S");
    return saved;
}
