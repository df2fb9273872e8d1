#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

class QLocalSocket;

namespace mivo {

// The process at the other end of a connected local socket (for a client, the one that
// listens), as the kernel recorded it when that process began to listen or connected.
struct SocketPeer {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::optional<SocketPeer> socketPeer(const QLocalSocket& socket);

// The process that listens on the local socket at path, found through /proc (for a listener that
// takes no connections, whose credentials cannot be asked for): none when nobody listens there or
// the process cannot be seen.
std::optional<SocketPeer> listeningProcess(const QString& path);

// Why the program listening at the other end of a connected filter socket is not believed, for
// logs and error descriptions; empty when it is: one run by root (the system service) or by this
// user. A filter socket can lie in a folder that every user may write (the temporary folder,
// without XDG_RUNTIME_DIR), where another user's program could listen first and answer anything.
QString untrustedFilterPeerReason(const std::optional<SocketPeer>& peer, const QString& path);
QString untrustedFilterPeerReason(const QLocalSocket& socket, const QString& path);

} // namespace mivo
