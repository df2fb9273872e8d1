// The one-second ticker: active time while the computer is in use, booked by clock hour, the
// saves of "session.json", and what a crash costs.

#include "sessioncontroller_fixture.h"

#include "core/calendar.h"

namespace mivo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

class SessionTickerTest : public SessionControllerTest {
protected:
    // A launch and a test session of ten minutes (nothing else ends it).
    void startTestSession()
    {
        launch();
        controller->start({QStringLiteral("a.example")}, {}, 10, false, std::nullopt, false, false);
        ASSERT_TRUE(controller->current());
    }
    double saved() const { return loadCurrentSession()->activeSecondsOrZero(); }
    double counted() const { return controller->current()->activeSecondsOrZero(); }
};

TEST_F(SessionTickerTest, CountsWhileInUseAndStopsAfterTheIdleLimit)
{
    // 10:00:00 local time, so that every tick of the session falls in one hour.
    time.set(QDateTime(QDate(2026, 3, 7), QTime(10, 0, 0), Qt::LocalTime).toUTC());
    savePairedKey(QString::fromLatin1(kKeySerial));
    launch();
    controller->startFromPrefs(false);
    const QString hour = hourKeyFormatter().string(time.now());

    idle.seconds = 12;
    ticks(600);
    EXPECT_DOUBLE_EQ(counted(), 600.0);
    EXPECT_TRUE(controller->counting());
    EXPECT_EQ(controller->current()->activeByHourOrEmpty(), (QMap<QString, double>{{hour, 600.0}}));

    // The last input 299.9 s ago still counts; 300 s does not, and the file is written at once.
    idle.seconds = 299.9;
    ticks(5);
    EXPECT_DOUBLE_EQ(counted(), 605.0);
    idle.seconds = 300.0;
    ticks(1);
    EXPECT_FALSE(controller->counting());
    EXPECT_DOUBLE_EQ(counted(), 605.0);
    EXPECT_DOUBLE_EQ(saved(), 605.0);
    EXPECT_EQ(controller->unsavedTicks(), 0);
    ticks(100);
    EXPECT_DOUBLE_EQ(counted(), 605.0);

    // Back at the keyboard: counting resumes and is saved at once.
    idle.seconds = 0;
    ticks(1);
    EXPECT_TRUE(controller->counting());
    EXPECT_DOUBLE_EQ(saved(), 606.0);
}

TEST_F(SessionTickerTest, BooksEachTickToTheHourItFallsIn)
{
    time.set(QDateTime(QDate(2026, 3, 7), QTime(13, 59, 58), Qt::LocalTime).toUTC());
    startTestSession();
    ticks(2); // 13:59:59 and 14:00:00
    const QDateTime thirteen = QDateTime(QDate(2026, 3, 7), QTime(13, 30), Qt::LocalTime);
    const QDateTime fourteen = QDateTime(QDate(2026, 3, 7), QTime(14, 30), Qt::LocalTime);
    EXPECT_THAT(controller->current()->activeByHourOrEmpty().toStdMap(),
                ElementsAre(Pair(hourKeyFormatter().string(thirteen), 1.0),
                            Pair(hourKeyFormatter().string(fourteen), 1.0)));
}

TEST_F(SessionTickerTest, ATickAtTheSameInstantOpensItsHourWithNothingInIt)
{
    time.set(QDateTime(QDate(2026, 3, 7), QTime(13, 59, 59), Qt::LocalTime).toUTC());
    launch();
    ticks(1); // the ticker's last tick is now 14:00:00
    controller->start({QStringLiteral("a.example")}, {}, 10, false, std::nullopt, false, false);
    controller->tick(); // at the same instant
    const QDateTime fourteen = QDateTime(QDate(2026, 3, 7), QTime(14, 30), Qt::LocalTime);
    EXPECT_DOUBLE_EQ(counted(), 0.0);
    EXPECT_THAT(controller->current()->activeByHourOrEmpty().toStdMap(),
                ElementsAre(Pair(hourKeyFormatter().string(fourteen), 0.0)));
}

TEST_F(SessionTickerTest, AGapLongerThanThreeSecondsIsLost)
{
    startTestSession();
    ticks(5);
    ASSERT_DOUBLE_EQ(counted(), 5.0);

    // The computer slept for 40 s: the first tick after it counts nothing and stops counting.
    time.set(time.now().addSecs(40));
    controller->tick();
    EXPECT_DOUBLE_EQ(counted(), 5.0);
    EXPECT_FALSE(controller->counting());
    EXPECT_DOUBLE_EQ(saved(), 5.0);

    // Exactly 3.0 s between two ticks still counts.
    time.set(time.now().addSecs(3));
    controller->tick();
    EXPECT_DOUBLE_EQ(counted(), 8.0);
    EXPECT_TRUE(controller->counting());
}

TEST_F(SessionTickerTest, AClockSetBackTakesNothingAway)
{
    startTestSession();
    ticks(5);
    time.set(time.now().addSecs(-2));
    controller->tick();
    EXPECT_DOUBLE_EQ(counted(), 5.0);
    for (const double seconds : controller->current()->activeByHourOrEmpty())
        EXPECT_GE(seconds, 0.0);
}

TEST_F(SessionTickerTest, SavesEveryThirtyTicks)
{
    startTestSession();
    ticks(1); // counting starts: saved at once
    ASSERT_DOUBLE_EQ(saved(), 1.0);
    ticks(29);
    EXPECT_DOUBLE_EQ(saved(), 1.0);
    EXPECT_EQ(controller->unsavedTicks(), 29);
    ticks(1);
    EXPECT_DOUBLE_EQ(saved(), 31.0);
    EXPECT_EQ(controller->unsavedTicks(), 0);
}

TEST_F(SessionTickerTest, WithoutASessionTheTickerSleepsAndASessionWakesIt)
{
    // Without a session nothing wakes the program: no tick, no timer.
    launch();
    const int changesBefore = changes;
    EXPECT_TRUE(controller->tickerRunning());
    EXPECT_FALSE(controller->tickerArmed());
    EXPECT_EQ(time.activeTimers(), 0);
    ticks(5);
    EXPECT_EQ(idle.queries, 0);
    EXPECT_EQ(changes, changesBefore);
    EXPECT_FALSE(controller->counting());

    // A session arms it; its first tick counts the second since the start, not the idle time
    // before it.
    time.advanceSeconds(0.4);
    controller->start({QStringLiteral("a.example")}, {}, 1, false, std::nullopt, false, false);
    ASSERT_TRUE(controller->current());
    EXPECT_TRUE(controller->tickerArmed());
    ticks(1);
    EXPECT_DOUBLE_EQ(counted(), 1.0);
    EXPECT_EQ(controller->lastTick(), time.now());

    // The end puts it back to sleep, and the next session wakes it again.
    controller->end(QStringLiteral("test"));
    EXPECT_FALSE(controller->tickerArmed());
    ticks(3);
    controller->start({QStringLiteral("a.example")}, {}, 1, false, std::nullopt, false, false);
    EXPECT_TRUE(controller->tickerArmed());
    ticks(60);
    EXPECT_FALSE(controller->current()); // the test session's minute is up
    EXPECT_FALSE(controller->tickerArmed());
}

TEST_F(SessionTickerTest, EveryTickOfASessionTellsThePanelButWritesNoStatus)
{
    startTestSession();
    const QByteArray statusBefore = *readDataFile(QStringLiteral("status.json"));
    const int changesBefore = changes;
    ticks(4);
    EXPECT_EQ(changes, changesBefore + 4);
    EXPECT_EQ(*readDataFile(QStringLiteral("status.json")), statusBefore);
}

// A crash between two saves: a new controller on the same data folder resumes the session with
// at most 30 s of counted time lost.
class CrashRecovery : public SessionTickerTest, public ::testing::WithParamInterface<int> {};

TEST_P(CrashRecovery, LosesAtMostThirtySeconds)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    launch();
    controller->startFromPrefs(false);
    const QString id = controller->current()->id;
    ticks(GetParam());
    const double countedBeforeCrash = counted();
    ASSERT_DOUBLE_EQ(countedBeforeCrash, GetParam());

    // The process dies: nothing is written on the way out.
    controller.reset();
    time.advance(std::chrono::milliseconds(500));
    launch();

    ASSERT_TRUE(controller->current());
    EXPECT_EQ(controller->phase(), Phase::active);
    EXPECT_EQ(controller->current()->id, id);
    EXPECT_LE(countedBeforeCrash - counted(), 30.0);
    EXPECT_GE(counted(), 0.0);
    EXPECT_TRUE(finished.empty());
}

INSTANTIATE_TEST_SUITE_P(AfterTicks, CrashRecovery, ::testing::Values(1, 29, 30, 31, 59, 95, 1000),
                         [](const auto& info) { return "Ticks" + std::to_string(info.param); });

} // namespace
} // namespace mivo::test
