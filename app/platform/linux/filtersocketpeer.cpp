#include "platform/linux/filtersocketpeer.h"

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

bool trustedFilterPeer(const QLocalSocket& socket)
{
    const std::optional<SocketPeer> peer = socketPeer(socket);
    return peer && (peer->uid == 0 || peer->uid == ::geteuid());
}

QString untrustedFilterPeerReason(const QLocalSocket& socket, const QString& path)
{
    if (trustedFilterPeer(socket))
        return {};
    const std::optional<SocketPeer> peer = socketPeer(socket);
    if (!peer)
        return QStringLiteral("who listens on the filter socket %1 is unknown").arg(path);
    return QStringLiteral("the filter socket %1 belongs to a program of another user (%2)")
        .arg(path)
        .arg(peer->uid);
}

} // namespace mivo
