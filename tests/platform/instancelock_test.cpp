// The running copy's claim on the data folder: one holder at a time, and a holder that dies, even
// by kill -9, leaves nothing behind that would keep the next copy out.
#include "support/testenvironment.h"

#include "platform/instancelock.h"

#include <QDir>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mivo {
namespace {

QString folder()
{
    const QString path = test::temporaryHome() + QStringLiteral("/data");
    QDir().mkpath(path);
    return path;
}

TEST(InstanceLock, OneHolderAtATimeAndNoFileAdded)
{
    InstanceLock first(folder());
    InstanceLock second(folder());
    EXPECT_EQ(first.tryLock(), InstanceLock::Claim::held);
    EXPECT_EQ(first.tryLock(), InstanceLock::Claim::held);
    EXPECT_EQ(second.tryLock(), InstanceLock::Claim::heldByAnother);
    first.unlock();
    EXPECT_EQ(second.tryLock(), InstanceLock::Claim::held);
    EXPECT_TRUE(QDir(folder()).isEmpty());
    EXPECT_EQ(InstanceLock(folder() + QStringLiteral("/missing")).tryLock(), InstanceLock::Claim::unavailable);
}

TEST(InstanceLock, AHolderKilledLeavesItFree)
{
    // Another process holds the folder, as a running copy does, until it is killed.
    const QByteArray path = QFile::encodeName(folder());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
        const char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
        (void)!::write(ready[1], &answer, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, '1');

    InstanceLock lock(folder());
    EXPECT_EQ(lock.tryLock(), InstanceLock::Claim::heldByAnother);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(lock.tryLock(), InstanceLock::Claim::held);
}

} // namespace
} // namespace mivo
