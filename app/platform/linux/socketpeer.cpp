#include "platform/linux/socketpeer.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSet>

#include <sys/stat.h>

#include <sys/socket.h>
#include <unistd.h>

namespace mivo {

std::optional<SocketPeer> socketPeer(const QLocalSocket& socket)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor < 0)
        return std::nullopt;
    struct ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return SocketPeer{credentials.pid, credentials.uid};
}

std::optional<SocketPeer> listeningProcess(const QString& path)
{
    // The listening sockets bound to the path: "Num RefCount Protocol Flags Type St Inode Path",
    // a listener has the flag __SO_ACCEPTCON (0x10000).
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray wanted = QFile::encodeName(path);
    QSet<QByteArray> inodes;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8 || fields.at(7) != wanted)
            continue;
        bool ok = false;
        if ((fields.at(3).toUInt(&ok, 16) & 0x10000) != 0 && ok)
            inodes.insert("socket:[" + fields.at(6) + ']');
    }
    if (inodes.isEmpty())
        return std::nullopt;
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : processes) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (!number)
            continue;
        const QString fds = QStringLiteral("/proc/") + name + QStringLiteral("/fd");
        for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {};
            const ssize_t length =
                ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target, sizeof target - 1);
            if (length <= 0 || !inodes.contains(QByteArray(target, length)))
                continue;
            struct stat owner{};
            if (::stat(QFile::encodeName(QStringLiteral("/proc/") + name).constData(), &owner) != 0)
                return std::nullopt;
            return SocketPeer{pid, owner.st_uid};
        }
    }
    return std::nullopt;
}

QString untrustedFilterPeerReason(const std::optional<SocketPeer>& peer, const QString& path)
{
    if (!peer)
        return QStringLiteral("who listens on the filter socket %1 is unknown").arg(path);
    if (peer->uid == 0 || peer->uid == ::geteuid())
        return {};
    return QStringLiteral("the filter socket %1 belongs to a program of another user (%2)").arg(path).arg(peer->uid);
}

QString untrustedFilterPeerReason(const QLocalSocket& socket, const QString& path)
{
    return untrustedFilterPeerReason(socketPeer(socket), path);
}

} // namespace mivo
