#include "platform/linux/socketpeer.h"

#include <QLocalSocket>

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
