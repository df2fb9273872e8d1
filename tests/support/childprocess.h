#pragma once

#include <QProcess>

#include <functional>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace mivo::test {

// Makes a child that a test starts end with the test process, however the test process ends
// (a crash, a kill, a timeout of the test runner): the kernel sends the child SIGKILL when the
// thread that started it goes away. The started thread must be the test's main thread, which
// lives as long as the process. alsoInChild runs in the child after that, before the program.
inline void endWithTestProcess(QProcess& process, std::function<void()> alsoInChild = {})
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, alsoInChild = std::move(alsoInChild)] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test process may have gone between the fork and the call above.
        if (::getppid() != parent)
            ::_exit(127);
        if (alsoInChild)
            alsoInChild();
    });
}

} // namespace mivo::test
