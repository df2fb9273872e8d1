#include "platform/instancelock.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mivo {

InstanceLock::InstanceLock(QString folder) : folder_(std::move(folder)) {}

InstanceLock::~InstanceLock()
{
    unlock();
}

InstanceLock::Claim InstanceLock::tryLock()
{
    if (fd_ >= 0)
        return Claim::held;
    // Not inherited by the programs this one starts: the claim ends with this process.
    const int fd = ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Claim::unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool taken = errno == EWOULDBLOCK;
        ::close(fd);
        return taken ? Claim::heldByAnother : Claim::unavailable;
    }
    fd_ = fd;
    return Claim::held;
}

void InstanceLock::unlock()
{
    if (fd_ < 0)
        return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

} // namespace mivo
