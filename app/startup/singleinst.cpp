/*
 * Keeps one running instance per user with two kernel file locks and a local socket in a per-user
 * folder. Acquire makes and checks the folder, waits for the start-up lock and tries the instance
 * lock without waiting. The first start keeps both locks, calls Listen once its start-up worked,
 * and calls EndStartUp to let the next start through. A second start gets kSecond, and Forward
 * sends its framed command line and blocks until one byte comes back. OnConnection feeds each
 * connection's bytes to its own CForwardReader, emits CommandLine from a queued call, then answers
 * and disconnects.
 */
#include "startup/singleinst.h"

#include "core/startrules.h"
#include "foundation/private_fs.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char kNotFound[] = "Previous application instance not found.";

// Reads errno when it runs, so it has to be called straight after the failing call, before
// anything else can change errno.
QString Errno(const char* what, const QString& path)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(strerror(errno)));
}

// A negative result is the failure that Acquire checks for.
int OpenLock(const QString& path)
{
    return kv_private_open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT);
}

} // namespace

CSingleInstance::CSingleInstance(const QString& d, QObject* parent)
    : QObject(parent), dir(d.isEmpty() ? DefaultDir() : d)
{
}

// Closes the socket first and the instance lock last, so the lock is held for as long as this
// process listens.
CSingleInstance::~CSingleInstance()
{
    if (server != nullptr) {
        server->close();
        delete server;
    }
    EndStartUp();
    if (instance_fd >= 0) {
        ::close(instance_fd);
    }
}

QString CSingleInstance::DefaultDir()
{
    // The XDG rules ignore relative paths.
    const auto folder = [](const char* name) {
        // An unset, empty or relative value gives an empty string.
        const QByteArray value = qgetenv(name);
        return value.startsWith('/') ? QFile::decodeName(value) : QString();
    };
    QString base = folder("XDG_RUNTIME_DIR");
    if (base.isEmpty()) {
        // Not a fixed name in the shared temporary folder, which another
        // user could make first; the user's own cache folder instead.
        base = folder("XDG_CACHE_HOME");
        // For example, with HOME=/home/a and neither XDG variable set, the result is
        // /home/a/.cache/kivrel.
        if (base.isEmpty() && !folder("HOME").isEmpty()) {
            base = folder("HOME") + QStringLiteral("/.cache");
        }
    }
    return base.isEmpty() ? QString() : base + QStringLiteral("/kivrel");
}

CSingleInstance::Role CSingleInstance::Acquire(QString& error)
{
    if (dir.isEmpty()) {
        error = QStringLiteral("No folder for the instance lock: neither XDG_RUNTIME_DIR nor "
                               "HOME is set.");
        return kFailed;
    }
    const QByteArray path = QFile::encodeName(dir);
    if (!kv_private_mkdirs(path.constData())) {
        error = Errno("Cannot make", dir);
        return kFailed;
    }
    // Somebody else's folder would let that user answer for us.
    std::string why;
    if (!kv_private_dir_check(path.constData(), &why)) {
        error = QString::fromStdString(why);
        return kFailed;
    }
    // Both files are opened before either lock is taken. If only one of them opens, it stays in
    // its field, and the destructor closes it.
    startup_fd = OpenLock(dir + QStringLiteral("/startup.lock"));
    instance_fd = OpenLock(dir + QStringLiteral("/instance.lock"));
    if (startup_fd < 0 || instance_fd < 0) {
        error = Errno("Cannot open the locks in", dir);
        return kFailed;
    }
    int rc;
    // Blocks until a start in progress calls EndStartUp or exits. A wait cut short by a signal is
    // tried again.
    do {
        rc = ::flock(startup_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error = Errno("Cannot lock", dir);
        return kFailed;
    }
    // Non-blocking: when a running instance holds this lock, the call fails at once and this start
    // is the second.
    if (::flock(instance_fd, LOCK_EX | LOCK_NB) == 0) {
        return kFirst;
    }
    ::close(instance_fd);
    instance_fd = -1;
    EndStartUp();
    return kSecond;
}

void CSingleInstance::EndStartUp()
{
    if (startup_fd >= 0) {
        ::close(startup_fd); // releases the lock
        startup_fd = -1;
    }
}

bool CSingleInstance::Listen(QString& error)
{
    const QString name = dir + QStringLiteral("/instance.sock");
    // Only the holder of the instance lock gets here: a socket file left
    // by a crashed instance is ours to remove.
    QLocalServer::removeServer(name);
    server = new QLocalServer;
    // Restricts the socket to this user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        error = server->errorString();
        delete server;
        server = nullptr;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &CSingleInstance::OnConnection);
    return true;
}

void CSingleInstance::OnConnection()
{
    // Takes every pending connection, not only the first one.
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        // Each connection gets its own reader, shared with the lambda so that it lives as long as
        // the connection's handler.
        auto reader = std::make_shared<CForwardReader>();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] {
            const QByteArray chunk = socket->readAll();
            // Once the frame is done or refused, any further bytes are read and dropped.
            if (reader->GetState() != CForwardReader::kNeedMore) {
                return;
            }
            switch (reader->Feed(chunk.constData(), static_cast<size_t>(chunk.size()))) {
            case CForwardReader::kNeedMore:
                return;
            case CForwardReader::kRefused:
                socket->abort();
                return;
            case CForwardReader::kDone:
                // Not from inside the socket's own signal: the command's
                // dialogs nest the event loop, and a sender that ends
                // meanwhile has its socket deleted there.
                QMetaObject::invokeMethod(
                    this,
                    [this, guard = QPointer<QLocalSocket>(socket), payload = reader->Payload()] {
                        emit CommandLine(payload);
                        if (guard != nullptr) {
                            // The one byte that Forward waits for. The guard skips it when the
                            // sender has gone and its socket is deleted.
                            guard->write("\x01", 1);
                            guard->flush();
                            guard->disconnectFromServer();
                        }
                    },
                    Qt::QueuedConnection);
                return;
            }
        });
    }
}

bool CSingleInstance::Forward(const QByteArray& payload, QString& error)
{
    QLocalSocket socket;
    socket.connectToServer(dir + QStringLiteral("/instance.sock"));
    // When nothing listens within five seconds, the running instance counts as not found.
    if (!socket.waitForConnected(5000)) {
        error = QString::fromLatin1(kNotFound);
        return false;
    }
    const QByteArray frame = FrameForward(payload);
    // A partial write counts as a failure.
    if (socket.write(frame) != frame.size()) {
        error = socket.errorString();
        return false;
    }
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(-1)) {
            error = socket.errorString();
            return false;
        }
    }
    // The answer comes after the command ran, which may take as long as a
    // dialog of the running instance is open.
    while (socket.bytesAvailable() < 1) {
        // A failure here means the other side closed before it answered, which is reported as no
        // instance found.
        if (!socket.waitForReadyRead(-1)) {
            error = QString::fromLatin1(kNotFound);
            return false;
        }
    }
    return true;
}
