#include "support/testenvironment.h"

#include "platform/datadirectory.h"
#include "platform/scheduler.h"
#include "platform/serialqueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <future>
#include <vector>

using namespace std::chrono_literals;

namespace mivo {

// The folder is worked out once per process, so the first use is tried in a new process.
TEST(DataDirectory, FirstUseInAChild)
{
    if (!test::isTestChild())
        GTEST_SKIP() << "runs only as the child of DataDirectory.IsMivoInsideTheDataHomeAndIsCreatedOnFirstUse";
    const QString expected = test::temporaryHome() + QStringLiteral("/.local/share/Mivo");
    ASSERT_FALSE(QFileInfo::exists(expected));
    EXPECT_EQ(dataDirectory(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    EXPECT_EQ(dataFilePath(QStringLiteral("prefs.json")), expected + QStringLiteral("/prefs.json"));
}

TEST(DataDirectory, IsMivoInsideTheDataHomeAndIsCreatedOnFirstUse)
{
    const test::ChildRun run = test::runTestInChild(QStringLiteral("DataDirectory.FirstUseInAChild"));
    ASSERT_TRUE(run.finished) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[       OK ] DataDirectory.FirstUseInAChild"))
        << run.output.toStdString();
}

TEST(DataDirectory, ManyThreadsAskingAtOnceGetOneFolder)
{
    std::vector<std::future<QString>> answers;
    for (int i = 0; i < 8; ++i)
        answers.push_back(std::async(std::launch::async, [] { return dataDirectory(); }));
    for (auto& answer : answers)
        EXPECT_EQ(answer.get(), dataDirectory());
}

TEST(SerialQueue, RunsWorkInQueueOrderOnItsOwnThread)
{
    SerialQueue queue("mivo.test");
    std::vector<int> order;
    bool onQueue = true;
    for (int i = 0; i < 500; ++i)
        queue.async([&, i] {
            order.push_back(i);
            onQueue = onQueue && queue.isCurrent();
        });
    queue.drain();
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, FinishesQueuedWorkWhenDestroyed)
{
    int done = 0;
    {
        SerialQueue queue("mivo.test");
        for (int i = 0; i < 10; ++i)
            queue.async([&] { ++done; });
    }
    EXPECT_EQ(done, 10);
}

TEST(QtScheduler, RunsOneShotAndRepeatingTimersOnTheEventLoop)
{
    int once = 0;
    int repeated = 0;
    auto a = qtScheduler().start(1ms, false, [&] { ++once; });
    std::unique_ptr<TimerHandle> b;
    b = qtScheduler().start(1ms, true, [&] {
        if (++repeated == 3)
            b.reset(); // a timer may end itself from its callback
    });
    QElapsedTimer waited;
    waited.start();
    while ((once < 1 || repeated < 3) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(repeated, 3);
    EXPECT_FALSE(a->isActive());
}

} // namespace mivo
