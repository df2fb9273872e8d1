// Temptations in bursts: "session.json" gets them with the next one-second tick, once, however
// many came in that second; an end, a quit or a relaunch within the second loses none of them.
#include "sessioncontroller_fixture.h"

#include <sys/stat.h>

namespace mivo::test {

namespace {

using ::testing::HasSubstr;

// The file number of "session.json": every write puts a new file in its place, so a change of
// the number is a write.
std::optional<ino_t> sessionFileNumber()
{
    struct stat info {};
    if (::stat(QFile::encodeName(dataFilePath(QStringLiteral("session.json"))).constData(), &info) != 0)
        return std::nullopt;
    return info.st_ino;
}

class SessionTemptationsTest : public SessionControllerTest {
protected:
    // A keyed session of a launched controller, which already lists `listed` temptations.
    void startWith(qsizetype listed)
    {
        launch();
        controller->start({QStringLiteral("news.example")}, {QStringLiteral("Slack")}, 0, true, std::nullopt, false,
                          false);
        ASSERT_EQ(controller->phase(), Phase::active);
        if (listed == 0)
            return;
        // The earlier ones as an earlier run of the controller left them.
        SessionRecord record = *controller->current();
        for (qsizetype i = 0; i < listed; ++i)
            record.addTemptation(Temptation{record.startedAt.addSecs(-i), QStringLiteral("news.example")});
        saveCurrentSession(record);
        controller.reset();
        settle();
        launch();
        ASSERT_EQ(controller->phase(), Phase::active);
        ASSERT_EQ(controller->current()->temptationCount(), listed);
    }

    // A blocked tab or a blocked application, through the blockers' own callbacks.
    void tempt(int i)
    {
        if (i % 3 == 0)
            controller->apps().onTemptation(QStringLiteral("Slack"));
        else
            controller->guardian().onTemptation(QStringLiteral("news.example"));
    }
};

struct Burst {
    const char* name;
    qsizetype listedBefore; // temptations the session lists when the burst begins
    int count;              // temptations in the burst
    int perTick;            // how many of them come within one second
};

} // namespace

TEST_F(SessionTemptationsTest, ABurstIsWrittenOnceATickAndWhole)
{
    const Burst bursts[] = {
        {"a fresh session", 0, 500, 500},
        {"across the end of the list", kMaxListedTemptations - 200, 500, 250},
        {"a steady stream", 20, 300, 100},
    };
    for (const Burst& burst : bursts) {
        SCOPED_TRACE(burst.name);
        startWith(burst.listedBefore);
        // Start on a tick, so that each second's temptations come between two ticks.
        ticks(1);
        std::optional<ino_t> file = sessionFileNumber();
        ASSERT_TRUE(file);
        const auto step = std::chrono::milliseconds(1000 / burst.perTick);
        const auto lastTick = controller->lastTick();
        int writes = 0;
        for (int i = 0; i < burst.count; ++i) {
            const QDateTime before = controller->lastTick();
            time.advance(step);
            tempt(i);
            const std::optional<ino_t> after = sessionFileNumber();
            if (after != file) {
                ++writes;
                file = after;
                EXPECT_NE(controller->lastTick(), before) << "written at temptation " << i << " without a tick";
            }
        }
        // Every tick that had new temptations wrote the file once; the next one writes the rest.
        const qint64 ticked = lastTick.secsTo(controller->lastTick());
        EXPECT_LE(writes, ticked);
        EXPECT_GE(writes, ticked - 1);
        const qsizetype total = burst.listedBefore + burst.count;
        ASSERT_EQ(controller->current()->temptationCount(), total);
        ticks(1);
        EXPECT_NE(sessionFileNumber(), file) << "the next tick writes the last ones";
        const std::optional<SessionRecord> saved = loadCurrentSession();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->temptationCount(), total);
        EXPECT_EQ(saved->temptationsOrEmpty().size(), controller->current()->temptationsOrEmpty().size());
        EXPECT_EQ(saved->unlistedTemptationsByName(), controller->current()->unlistedTemptationsByName());
        // A tick with nothing new does not write for them.
        file = sessionFileNumber();
        ticks(1);
        EXPECT_EQ(sessionFileNumber(), file);
        controller->end(QStringLiteral("key plugged back in"));
        controller.reset();
        settle();
        QFile::remove(dataFilePath(QStringLiteral("sessions.csv")));
    }
}

// Ending, quitting or being replaced on disk within the second of a burst: every temptation is
// in the ended session's record and history row, or in the file the next launch resumes from.
TEST_F(SessionTemptationsTest, NothingNotedWithinTheSecondIsLost)
{
    enum class Way { keyEnd, emergencyEnd, quit, saveBeforeExit };
    const struct {
        const char* name;
        Way way;
        qsizetype listedBefore;
    } cases[] = {
        {"the key ends it", Way::keyEnd, 0},
        {"the key ends it past the list", Way::keyEnd, kMaxListedTemptations - 10},
        {"an emergency end", Way::emergencyEnd, 0},
        {"the application quits", Way::quit, 0},
        {"the application quits past the list", Way::quit, kMaxListedTemptations - 10},
        {"the process ends at once after saving", Way::saveBeforeExit, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startWith(c.listedBefore);
        ticks(1);
        const std::optional<ino_t> file = sessionFileNumber();
        constexpr int burst = 40;
        for (int i = 0; i < burst; ++i) {
            time.advance(std::chrono::milliseconds(10));
            tempt(i);
        }
        EXPECT_EQ(sessionFileNumber(), file) << "the burst waits for the tick";
        const qsizetype total = c.listedBefore + burst;
        const QString slack = QString::number(burst / 3 + 1);
        finished.clear();

        switch (c.way) {
        case Way::keyEnd:
        case Way::emergencyEnd: {
            if (c.way == Way::keyEnd)
                controller->end(QStringLiteral("key plugged back in"));
            else
                ASSERT_TRUE(controller->emergencyEnd());
            ASSERT_EQ(finished.size(), 1u);
            EXPECT_EQ(finished[0].record.temptationCount(), total);
            const QList<QStringList> rows = readHistory();
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows.last().value(7), QString::number(total));
            EXPECT_THAT(rows.last().value(9).toStdString(), HasSubstr("Slack=" + slack.toStdString()));
            EXPECT_FALSE(dataFileExists(QStringLiteral("session.json")));
            break;
        }
        case Way::quit:
        case Way::saveBeforeExit: {
            if (c.way == Way::quit)
                controller.reset();
            else
                controller->savePendingTemptations();
            const std::optional<SessionRecord> saved = loadCurrentSession();
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->temptationCount(), total);
            controller.reset();
            settle();
            // The next launch resumes the session with all of them.
            launch();
            ASSERT_EQ(controller->phase(), Phase::active);
            EXPECT_EQ(controller->current()->temptationCount(), total);
            controller->end(QStringLiteral("key plugged back in"));
            const QList<QStringList> rows = readHistory();
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows.last().value(7), QString::number(total));
            break;
        }
        }
        controller.reset();
        settle();
        QFile::remove(dataFilePath(QStringLiteral("sessions.csv")));
        QFile::remove(dataFilePath(QStringLiteral("emergency-ends.json")));
    }
}

} // namespace mivo::test
