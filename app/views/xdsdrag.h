#ifndef KIVREL_VIEWS_XDSDRAG_H
#define KIVREL_VIEWS_XDSDRAG_H

// Remote files dropped onto a desktop file manager's folder on X11, by the
// direct-save protocol (XDS, the type "XdndDirectSave0"): the source names a
// file in a property of its drag window; a target that takes XDS writes the
// URI it wants there instead and converts the drag's selection to
// "XdndDirectSave0"; the source saves there and answers "S" (saved), "F"
// (failed, the target may take another type) or "E" (error).
//
// Qt's xcb platform announces every format of a drag's data under an atom of
// the format's name and hands each conversion to the data, so the protocol
// needs only the property on the drag window: the owner of the selection
// "XdndSelection" while the drag runs.
//
// User-interface thread only; conversions arrive there inside the drag's
// loop or, after the drop, in the ordinary event loop.

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// The local folder where the target wants the file named by `uri`
// (file://host/path/name, percent escapes decoded as UTF-8): the host empty,
// "localhost" or `this_host` (any case), "." and ".." segments resolved
// and empty ones dropped. Empty for another host, another scheme, a
// relative path, a path with a NUL, one that climbs above the root or whose
// file name is "." or "..", or bytes that are no URI.
QString XdsTargetFolder(const QByteArray& uri, const QString& this_host);

// The file name a drag of `names` offers: the single entry's name, else one
// that stands for the whole selection (the save copies every entry under its
// own name into the target's folder, so no entry is singled out).
QString XdsOfferedName(const QStringList& names);

class CXdsMimeData : public QMimeData
{
    Q_OBJECT
public:
    // Called at most once with a successful result per drag: starts saving
    // the dragged files into the local `folder` and tells whether the request
    // was made (its progress is the request's own business).
    using Saver = std::function<bool(const QString& folder)>;

    // The data offer "XdndDirectSave0" under the file `name`.
    CXdsMimeData(const QString& name, Saver save);
    // Takes the name off the drag window unless a later drag put its own.
    ~CXdsMimeData() override;
    CXdsMimeData(const CXdsMimeData&) = delete;
    CXdsMimeData& operator=(const CXdsMimeData&) = delete;

    // The program runs on X11 (not on Wayland or off screen).
    static bool Available();
    // The format, and the atom, of the protocol.
    static QString Format() { return QStringLiteral("XdndDirectSave0"); }

    // Puts the name on the drag window. False when no drag runs or the
    // program is not on X11. Call once the drag has started (inside
    // QDrag::exec): the window owns the drag's selection only from then.
    bool Publish();

protected:
    // The protocol's answer for "XdndDirectSave0", else the stored data.
    QVariant retrieveData(const QString& format, QMetaType type) const override;

private:
    QByteArray Answer() const;

    QString name;
    Saver save;
    // The drag window the name went to; 0 before Publish.
    uint32_t window = 0;
    // "S" once the save was started: a target that asks again starts no
    // second copy.
    mutable QByteArray saved;
    // The data whose name is on the drag window now.
    static CXdsMimeData* published;
};

#endif
