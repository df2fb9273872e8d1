/*
 * Checks a fake clock and scheduler that stand in for the process-wide ones while the object is in
 * scope. Timers started through scheduler() run inside advance(), so their effects can be checked
 * as soon as it returns.
 */
#include "support/faketime.h"

#include "platform/clock.h"
#include "platform/scheduler.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace mivo {

TEST(FakeTime, InstallsItselfAsTheProcessClockAndScheduler)
{
    QDateTime before = now();
    {
        test::FakeTime time(QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC));
        EXPECT_EQ(now(), QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC));
        EXPECT_EQ(&scheduler(), static_cast<Scheduler*>(&time));
    }
    EXPECT_GE(now(), before);
    EXPECT_EQ(&scheduler(), &qtScheduler());
}

TEST(FakeTime, RunsDueTimersInOrderWithTheClockAtTheirDueTime)
{
    test::FakeTime time;
    const QDateTime start = time.now();
    std::vector<std::pair<QString, qint64>> runs;
    auto once = scheduler().start(4s, false, [&] { runs.push_back({"once", start.msecsTo(now())}); });
    // Due at 1500, 3000 and 4500 ms; the next run, at 6000, lies past the 5 s advance. The clock
    // still ends at 5000, not at the last due time.
    auto every = scheduler().start(1500ms, true, [&] { runs.push_back({"every", start.msecsTo(now())}); });
    time.advance(5s);
    const std::vector<std::pair<QString, qint64>> expected{
        {"every", 1500}, {"every", 3000}, {"once", 4000}, {"every", 4500}};
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(start.msecsTo(time.now()), 5000);
    EXPECT_FALSE(once->isActive());
    EXPECT_TRUE(every->isActive());
}

TEST(FakeTime, AStoppedOrDestroyedTimerNeverRuns)
{
    test::FakeTime time;
    int runs = 0;
    auto stopped = scheduler().start(1s, true, [&] { ++runs; });
    stopped->stop();
    scheduler().start(1s, false, [&] { ++runs; }); // handle dropped at once
    time.advance(3s);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(time.activeTimers(), 0);
}

TEST(FakeTime, ATimerMayStopItselfFromItsCallback)
{
    test::FakeTime time;
    int runs = 0;
    // Declared before start() so the callback can capture it by reference. The second run, at 2 s,
    // destroys the handle while its own callback is executing, and the remaining 8 s add no runs.
    std::unique_ptr<TimerHandle> handle;
    handle = scheduler().start(1s, true, [&] {
        if (++runs == 2)
            handle.reset();
    });
    time.advance(10s);
    EXPECT_EQ(runs, 2);
}

} // namespace mivo
