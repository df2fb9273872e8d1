// The quit signals of a real process that catches them: the first one is passed on through the
// pipe; a second SIGTERM or SIGINT then ends the process at once, but a second SIGHUP is passed on
// too (a terminal that closes hangs up its foreground twice: the shell passes its own SIGHUP on,
// and the kernel sends another as the shell ends).
#include "platform/quitsignals.h"

#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

// A child process that catches the quit signals and writes each one read from the pipe to
// `report`, until it is ended.
pid_t startCatching(int report)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int caught = catchQuitSignals();
    const unsigned char ready = 0;
    if (caught < 0 || ::write(report, &ready, 1) != 1)
        ::_exit(1);
    for (;;) {
        pollfd watch{caught, POLLIN, 0};
        if (::poll(&watch, 1, -1) < 0)
            continue;
        unsigned char number = 0;
        if (::read(caught, &number, 1) == 1 && ::write(report, &number, 1) != 1)
            ::_exit(1);
    }
}

// The next byte the child reports (-1 when it ended).
int nextReport(int report)
{
    unsigned char number = 0;
    return ::read(report, &number, 1) == 1 ? number : -1;
}

TEST(QuitSignals, ASecondTermOrInterruptEndsAtOnceAndASecondHangUpIsPassedOn)
{
    struct Case {
        int first;
        int second;
        bool endsAtOnce;
    };
    const Case cases[] = {
        {SIGHUP, SIGHUP, false}, {SIGTERM, SIGHUP, false}, {SIGTERM, SIGINT, true},
        {SIGINT, SIGTERM, true}, {SIGHUP, SIGTERM, true},  {SIGTERM, SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = startCatching(report[1]);
        ASSERT_GT(child, 0);
        ::close(report[1]);
        ASSERT_EQ(nextReport(report[0]), 0);

        ASSERT_EQ(::kill(child, c.first), 0);
        // Read from the pipe: the handler has run.
        EXPECT_EQ(nextReport(report[0]), c.first);
        ASSERT_EQ(::kill(child, c.second), 0);
        if (c.endsAtOnce) {
            EXPECT_EQ(nextReport(report[0]), -1);
        } else {
            EXPECT_EQ(nextReport(report[0]), c.second);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.endsAtOnce ? c.second : SIGKILL);
        ::close(report[0]);
    }
}

} // namespace
} // namespace mivo::test
