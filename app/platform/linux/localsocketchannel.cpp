#include "platform/linux/localsocketchannel.h"

#include "platform/linux/socketpeer.h"
#include "platform/logging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace mivo {

namespace {

constexpr int connectTimeoutMs = 1000;

// The user id of the process at the other end of a connected local socket (for a client, the
// one that listens); -1 when unknown.
qint64 peerUser(const QLocalSocket& socket)
{
    const std::optional<SocketPeer> peer = socketPeer(socket);
    return peer ? qint64(peer->uid) : -1;
}

// The user id of another user who owns what lies at the path (the file, or what a link there
// points to); none when it is this user's or nothing is there. In the shared temporary folder
// another user can take the channel's names first: what they own there is theirs, whether or not
// a program of theirs takes connections on it.
std::optional<uid_t> otherOwner(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info{};
    if (::lstat(name.constData(), &info) != 0)
        return std::nullopt;
    if (info.st_uid != ::getuid())
        return info.st_uid;
    if (S_ISLNK(info.st_mode) && ::stat(name.constData(), &info) == 0 && info.st_uid != ::getuid())
        return info.st_uid;
    return std::nullopt;
}

} // namespace

LocalSocketChannel::LocalSocketChannel(QString path)
    : path_(path.isEmpty() ? defaultPath() : std::move(path))
{
}

LocalSocketChannel::~LocalSocketChannel()
{
    // The connections go with the server, while their bookkeeping is still here.
    server_.reset();
}

QString LocalSocketChannel::defaultPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).ownerId() == getuid())
        return runtime + QLatin1Char('/') + QLatin1String(kShowNotificationName);
    return QDir::tempPath() + QLatin1Char('/') + QLatin1String(kShowNotificationName) +
           QLatin1Char('-') + QString::number(getuid());
}

bool LocalSocketChannel::isListening() const
{
    return server_ && server_->isListening();
}

LocalSocketChannel::Owner LocalSocketChannel::probe() const
{
    if (otherOwner(path_))
        return Owner::otherUser;
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (socket.waitForConnected(connectTimeoutMs))
        return peerUser(socket) == qint64(getuid()) ? Owner::thisUser : Owner::otherUser;
    switch (socket.error()) {
    case QLocalSocket::ServerNotFoundError:
    case QLocalSocket::ConnectionRefusedError:
        return Owner::nobody;
    case QLocalSocket::SocketAccessError:
        return Owner::otherUser;
    default:
        // A full queue of waiting connections or a time-out: the owner is there, only busy.
        return Owner::busy;
    }
}

bool LocalSocketChannel::otherCopyAnswers()
{
    if (isListening())
        return false;
    const Owner owner = probe();
    return owner == Owner::thisUser || owner == Owner::busy;
}

bool LocalSocketChannel::listen()
{
    if (isListening())
        return true;
    // Copies started at the same instant take turns, so that one never removes the socket the
    // other has just made.
    const QString lockPath = path_ + QStringLiteral(".lock");
    if (const auto owner = otherOwner(lockPath)) {
        qCWarning(mivoAppLog).noquote() << "instance channel:" << lockPath << "belongs to user" << *owner;
        return false;
    }
    QLockFile lock(lockPath);
    lock.setStaleLockTime(5000);
    if (!lock.tryLock(3000))
        return false;

    // Whoever is at the path owns the channel, even when too busy to answer at once. Only a
    // socket nobody listens on (left by a copy that ended without cleaning up) is replaced.
    if (const Owner owner = probe(); owner != Owner::nobody) {
        if (owner == Owner::otherUser)
            qCWarning(mivoAppLog).noquote() << "instance channel:" << path_
                                           << "is held by a program of another user";
        return false;
    }
    QLocalServer::removeServer(path_);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path_)) {
        qCWarning(mivoAppLog).noquote() << "instance channel: cannot listen on" << path_ << ":"
                                       << server->errorString();
        return false;
    }
    connect(server.get(), &QLocalServer::newConnection, this, &LocalSocketChannel::accept);
    server_ = std::move(server);
    // The socket file goes with the event loop, not with the static objects after it.
    if (auto* app = QCoreApplication::instance(); app && !watchingQuit_) {
        watchingQuit_ = true;
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { server_.reset(); });
    }
    return true;
}

void LocalSocketChannel::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (peerUser(*socket) != qint64(getuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Past the cap, a connection is answered "busy" and closed at once: idle connections
        // cannot use up this process's descriptors, the queue of waiting connections keeps
        // moving, and the sender knows that its request was not taken.
        if (connectionCount() >= maxConnections) {
            if (!turnedAway_)
                qCWarning(mivoAppLog).noquote() << "instance channel:" << maxConnections
                                               << "connections are open; turning new ones away";
            turnedAway_ = true;
            socket->write("busy\n");
            socket->flush();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        turnedAway_ = false;
        connections_[socket] = nullptr;
        // A closed connection no longer counts, even before its object is gone.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { connections_.erase(socket); });
        connect(socket, &QObject::destroyed, this, [this, socket] { connections_.erase(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readFrom(socket);
    }
}

bool LocalSocketChannel::readLines(QLocalSocket* socket)
{
    // Each request goes to its handler from a call of its own: a handler that runs the event
    // loop (rendering, a dialog) may see this socket closed and deleted meanwhile. The sender
    // hears "ok" for each request taken, before any handler runs.
    int taken = 0;
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(maxLineBytes + 2);
        if (!line.endsWith('\n')) {
            socket->abort();
            return false;
        }
        const QByteArray request = line.chopped(1);
        if (request == "show") {
            ++taken;
            QMetaObject::invokeMethod(this, [this] {
                if (const auto handler = onShow)
                    handler();
            }, Qt::QueuedConnection);
        } else if (request.startsWith("url ")) {
            ++taken;
            QMetaObject::invokeMethod(this, [this, url = QString::fromUtf8(request.mid(4))] {
                if (const auto handler = onURL)
                    handler(url);
            }, Qt::QueuedConnection);
        }
    }
    // A sender that has gone already hears nothing.
    if (taken > 0 && socket->state() == QLocalSocket::ConnectedState && socket->isWritable()) {
        socket->write(QByteArray("ok\n").repeated(taken));
        socket->flush();
    }
    if (socket->bytesAvailable() > maxLineBytes) {
        socket->abort();
        return false;
    }
    return true;
}

void LocalSocketChannel::readFrom(QLocalSocket* socket)
{
    if (!readLines(socket))
        return;
    // Quiet for idleTimeout from now on: closed.
    if (const auto found = connections_.find(socket); found != connections_.end())
        found->second = scheduler().start(idleTimeout, false, [this, socket] { closeIdle(socket); });
}

void LocalSocketChannel::closeIdle(QLocalSocket* socket)
{
    // Called only while the connection is open: its timer goes with it.
    if (connections_.find(socket) == connections_.end())
        return;
    // Whole requests that arrived while this process was busy still count.
    if (readLines(socket) && socket->state() != QLocalSocket::UnconnectedState)
        socket->abort();
}

Delivery LocalSocketChannel::send(const QByteArray& line)
{
    if (line.size() > maxLineBytes)
        return Delivery::tooLong;
    if (const auto owner = otherOwner(path_)) {
        qCWarning(mivoAppLog).noquote() << "instance channel:" << path_ << "belongs to user" << *owner
                                       << "; nothing sent to it";
        return Delivery::otherUser;
    }
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(connectTimeoutMs)) {
        // A socket this user may not enter is another user's; anything else may still be a copy
        // that is starting, or one too busy to take connections now.
        return socket.error() == QLocalSocket::SocketAccessError ? Delivery::otherUser : Delivery::nobodyListens;
    }
    if (const qint64 owner = peerUser(socket); owner != qint64(getuid())) {
        qCWarning(mivoAppLog).noquote() << "instance channel: a program of user" << owner << "listens on" << path_
                                       << "; nothing sent to it";
        socket.abort();
        return Delivery::otherUser;
    }
    socket.write(line + '\n');
    bool written = true;
    while (written && socket.bytesToWrite() > 0)
        written = socket.waitForBytesWritten(connectTimeoutMs);

    // The listener's answer: "ok" once it has taken the request, "busy" when it turned it away.
    const QDeadlineTimer deadline(answerTimeout);
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    Delivery delivery = Delivery::refused;
    if (socket.canReadLine()) {
        if (socket.readLine().trimmed() == "ok")
            delivery = Delivery::delivered;
    } else if (written && socket.state() == QLocalSocket::ConnectedState) {
        // No answer in time, but the request waits in the open connection: the listener reads it
        // when it gets to it.
        qCInfo(mivoAppLog).noquote() << "instance channel: no answer within"
                                    << answerTimeout.count() / 1000 << "s; the request waits for the running copy";
        delivery = Delivery::delivered;
    }
    // Otherwise the connection was closed without an answer: the request was turned away.
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(connectTimeoutMs);
    return delivery;
}

Delivery LocalSocketChannel::postShow()
{
    return send("show");
}

Delivery LocalSocketChannel::sendURL(const QString& url)
{
    QString oneLine = url;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return send("url " + oneLine.toUtf8());
}

LocalSocketChannel& localSocketChannel()
{
    static LocalSocketChannel channel;
    return channel;
}

} // namespace mivo
