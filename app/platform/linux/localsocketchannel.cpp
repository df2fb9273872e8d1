#include "platform/linux/localsocketchannel.h"

#include "platform/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <sys/socket.h>
#include <unistd.h>

namespace mivo {

namespace {

constexpr int connectTimeoutMs = 1000;

// The user id of the process at the other end of a connected local socket; -1 when unknown.
qint64 peerUser(QLocalSocket* socket)
{
    struct ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return -1;
    return qint64(credentials.uid);
}

} // namespace

LocalSocketChannel::LocalSocketChannel(QString path)
    : path_(path.isEmpty() ? defaultPath() : std::move(path))
{
}

LocalSocketChannel::~LocalSocketChannel() = default;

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

bool LocalSocketChannel::listen()
{
    if (isListening())
        return true;
    // Copies started at the same instant take turns, so that one never removes the socket the
    // other has just made.
    QLockFile lock(path_ + QStringLiteral(".lock"));
    lock.setStaleLockTime(5000);
    if (!lock.tryLock(3000))
        return false;

    // A copy that answers owns the channel. Anything else at the path was left by a copy that
    // ended without cleaning up, and is replaced.
    {
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (probe.waitForConnected(connectTimeoutMs))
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
        if (peerUser(socket) != qint64(getuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readFrom(socket);
    }
}

void LocalSocketChannel::readFrom(QLocalSocket* socket)
{
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(maxLineBytes + 2);
        if (!line.endsWith('\n')) {
            socket->abort();
            return;
        }
        const QByteArray request = line.chopped(1);
        if (request == "show") {
            if (onShow)
                onShow();
        } else if (request.startsWith("url ")) {
            if (onURL)
                onURL(QString::fromUtf8(request.mid(4)));
        }
    }
    if (socket->bytesAvailable() > maxLineBytes)
        socket->abort();
}

bool LocalSocketChannel::send(const QByteArray& line)
{
    if (line.size() > maxLineBytes)
        return false;
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    socket.write(line + '\n');
    bool written = true;
    while (written && socket.bytesToWrite() > 0)
        written = socket.waitForBytesWritten(connectTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(connectTimeoutMs);
    return written;
}

bool LocalSocketChannel::postShow()
{
    return send("show");
}

bool LocalSocketChannel::sendURL(const QString& url)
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
