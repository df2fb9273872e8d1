#include "filter/servicenotify.h"

#include <cstring>
#include <cstdlib>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace mivo::filter {

bool notifyServiceManager(const QByteArray& state)
{
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || !*name)
        return false;
    const size_t length = std::strlen(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if ((name[0] != '/' && name[0] != '@') || length >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    // Never waits: a service manager that does not read its socket gets nothing rather than
    // stalling the thread that tells it (the queue's, which decides every new connection).
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + length);
    const ssize_t sent = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL | MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&address), size);
    ::close(fd);
    return sent == state.size();
}

std::optional<std::chrono::milliseconds> serviceWatchdogInterval()
{
    const char* usec = std::getenv("WATCHDOG_USEC");
    if (!usec || !*usec)
        return std::nullopt;
    if (const char* pid = std::getenv("WATCHDOG_PID"); pid && *pid) {
        char* end = nullptr;
        const long long value = std::strtoll(pid, &end, 10);
        if (*end || value != ::getpid())
            return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long micros = std::strtoull(usec, &end, 10);
    if (*end || micros < 1000)
        return std::nullopt;
    return std::chrono::milliseconds(micros / 1000);
}

} // namespace mivo::filter
