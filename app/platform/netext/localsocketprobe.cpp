#include "platform/netext/localsocketprobe.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace mivo {

LocalSocketProbe probeLocalSocket(const QString& path)
{
    LocalSocketProbe found;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || size_t(name.size()) >= sizeof address.sun_path)
        return found;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return found;
    int result;
    do
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    if (result == 0) {
        found.kind = LocalSocketProbe::listening;
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
            found.pid = credentials.pid;
            found.uid = credentials.uid;
        }
    } else if (errno == EAGAIN || errno == EINPROGRESS) {
        // A stream socket whose listener's queue is full refuses a non-blocking connect with
        // EAGAIN; the listener is there all the same.
        found.kind = LocalSocketProbe::busy;
    }
    ::close(fd);
    return found;
}

} // namespace mivo
