// A session across a relaunch, emergency ends and damaged files: a live session resumes, an
// ended one is ended at once, the filter configuration at a launch, the month's allowance of
// emergency ends, and each data file damaged on its own.

#include "sessioncontroller_fixture.h"

#include <QDir>
#include <QJsonArray>
#include <QRandomGenerator>

namespace mivo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// --- relaunch ---------------------------------------------------------------------------------

TEST_F(SessionControllerTest, ResumesALiveSession)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    // The key is plugged in before the launch on purpose: this makes the resume start with the key
    // present, the case checked further down, where no key-gone time may be set and the log asks
    // for an unplug first.
    plug(1, kKeySerial);
    // The saved end lies 300 days ahead, so the launch has a reason to resume; an end at or before
    // the launch would end the session instead, as the RelaunchEnds cases show.
    const SessionRecord saved = savedKeyedRecord(time.now().addSecs(-3600), time.now().addDays(300));
    saveCurrentSession(saved);
    workspace.add(FakeWorkspace::app(200, QStringLiteral("Slack")));

    launch();

    EXPECT_EQ(controller->phase(), Phase::active);
    // The whole record must compare equal to the saved one, so a resume may not rewrite the start,
    // the end or the identifier. The three empty lists below then show that it is neither
    // announced nor reported as a new start or an end.
    EXPECT_EQ(controller->current(), saved);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(finished.empty());
    // The blockers run again; the saved quit path is kept and not listed twice.
    EXPECT_EQ(controller->apps().quitPaths(), QStringList{QStringLiteral("/Applications/Slack.app")});
    EXPECT_THAT(workspace.terminated, ElementsAre(200));
    EXPECT_EQ(controller->guardian().domains(), saved.domains);
    EXPECT_EQ(storedVendor().value(QStringLiteral("sessionID")).toString(), saved.id);
    EXPECT_TRUE(storedVendor().value(QStringLiteral("active")).toBool());
    // No network-process restart on a resume.
    EXPECT_TRUE(processes.calls().empty());
    EXPECT_EQ(status().value(QStringLiteral("phase")).toString(), QStringLiteral("active"));
    // The key was in at launch: it must go out and come back.
    EXPECT_FALSE(controller->keyGoneSince());
    const std::string log = logText().toStdString();
    EXPECT_THAT(log, HasSubstr("session 5A1E55ED resumed after relaunch"));
    EXPECT_THAT(log, HasSubstr("session resumed with the key in; unplug, then plug in again to end"));
}

// A long session with a great many temptations (blocked tabs and launches): "session.json" stays
// small enough to be read back, so the next launch resumes the session with blocking on, and its
// history row counts every temptation, per name too.
TEST_F(SessionControllerTest, ASessionWithAHundredThousandTemptationsResumesAndCountsThemAll)
{
    constexpr int total = 100'000;
    // Every fifth index is Slack. Over the indices 0 to 99,999 that gives 20,000 for Slack and
    // 80,000 for news.example, the numbers the history row must show at the end.
    const auto name = [](int i) { return i % 5 == 0 ? QStringLiteral("Slack") : QStringLiteral("news.example"); };
    launch();
    controller->start({QStringLiteral("news.example")}, {QStringLiteral("Slack")}, 0, true, std::nullopt, false, false);
    ASSERT_EQ(controller->phase(), Phase::active);
    // The first ones as an earlier run of the controller left them, just short of the list's end.
    SessionRecord record = *controller->current();
    // Ten places are left in the list, so the loop below first fills it and then runs past its
    // limit. Both ways of counting, listed and no longer listed, are thus used in one session.
    const int seeded = int(kMaxListedTemptations) - 10;
    for (int i = 0; i < seeded; ++i)
        record.temptations->append(Temptation{record.startedAt.addSecs(i), name(i)});
    // The enlarged record goes to disk first and the controller is dropped after it, so that the
    // relaunch takes the seeded temptations from the file and not from memory.
    saveCurrentSession(record);
    controller.reset();
    settle();
    launch();
    ASSERT_EQ(controller->phase(), Phase::active);
    ASSERT_EQ(controller->current()->temptationCount(), seeded);

    // The index goes on from where the seeded entries stopped. Starting again at 0 would give more
    // than 100,000 temptations and break the totals per name.
    for (int i = seeded; i < total; ++i) {
        controller->noteTemptation(name(i));
        if (i % 20'000 == 0)
            ticks(1);
    }
    ticks(1);
    // Read through the same size-checked reader a launch depends on: a file grown past the limit
    // would give no value here, and the session would be lost at the next launch.
    const std::optional<QByteArray> written = readDataFile(QStringLiteral("session.json"));
    ASSERT_TRUE(written.has_value()) << "session.json is written and can be read back";
    // A quarter of the limit leaves room for longer names and site lists than the two short ones
    // used here.
    EXPECT_LT(written->size(), kMaxDataFileBytes / 4);
    const QString id = controller->current()->id;

    // The next launch.
    controller.reset();
    settle();
    launch();
    ASSERT_EQ(controller->phase(), Phase::active);
    EXPECT_EQ(controller->current()->temptationCount(), total);
    // The count and the list part ways here: the count is 100,000 while the list stays at its
    // maximum. Code that needs the number of temptations must therefore ask for the count, not for
    // the size of the list.
    EXPECT_EQ(controller->current()->temptationsOrEmpty().size(), kMaxListedTemptations);
    EXPECT_TRUE(storedVendor().value(QStringLiteral("active")).toBool());
    EXPECT_EQ(storedVendor().value(QStringLiteral("sessionID")).toString(), id);
    EXPECT_EQ(status().value(QStringLiteral("session")).toObject().value(QStringLiteral("temptations")).toInteger(),
              total);

    controller->end(QStringLiteral("key plugged back in"));
    const QList<QStringList> rows = readHistory();
    ASSERT_EQ(rows.size(), 1);
    // Columns 7 and 9 are the total and the totals per name. Both must include the temptations
    // that no longer fitted in the list, and those counted before either relaunch.
    EXPECT_EQ(rows.last().value(7), QStringLiteral("100000"));
    EXPECT_EQ(rows.last().value(9), QStringLiteral("news.example=80000;Slack=20000"));
}

// One saved session that must not resume. The reason is looked for in the log in each case, but in
// the history and the finished callback only when historyRow is set: a test session ends without
// leaving either.
struct EndedAtRelaunch {
    const char* name;
    bool test;
    // Where the saved end lies from the relaunch.
    qint64 endsInSeconds;
    const char* reason;
    bool historyRow;
};

class RelaunchEnds : public SessionControllerTest, public ::testing::WithParamInterface<EndedAtRelaunch> {};

TEST_P(RelaunchEnds, EndsTheSavedSessionAtOnce)
{
    const EndedAtRelaunch& c = GetParam();
    // The start lies 400 days back, so an end 35 days ago makes a session of 365 days. The cases
    // with a later end keep the same start; only the end and the test flag decide what happens.
    SessionRecord saved = savedKeyedRecord(time.now().addDays(-400), time.now().addSecs(c.endsInSeconds));
    saved.test = c.test;
    saveCurrentSession(saved);

    launch();

    EXPECT_EQ(controller->phase(), Phase::idle);
    EXPECT_FALSE(controller->current());
    EXPECT_FALSE(dataFileExists(QStringLiteral("session.json")));
    // The last event is taken because others may come before it. The 20 minutes can't be the time
    // between the saved start and end, which is at least 365 days here.
    EXPECT_EQ(events.back(), std::make_pair(QStringLiteral("Session ended"),
                                            QStringLiteral("You focused for 20 min.")));
    EXPECT_EQ(controller->lastLength(), QStringLiteral("20 min"));
    EXPECT_THAT(workspace.opened, ElementsAre(QStringLiteral("/Applications/Slack.app")));
    // The default of true makes a missing "active" key fail the check, so the configuration must
    // say false outright.
    EXPECT_FALSE(storedVendor().value(QStringLiteral("active")).toBool(true));
    const auto rows = readHistory();
    if (c.historyRow) {
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].value(3), QString::fromLatin1(c.reason)) << rows[0].join(QLatin1Char('|')).toStdString();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].reason, QString::fromLatin1(c.reason));
    } else {
        EXPECT_TRUE(rows.empty());
        EXPECT_TRUE(finished.empty());
    }
    EXPECT_THAT(logText().toStdString(), HasSubstr(std::string("session 5A1E55ED end: ") + c.reason));
}

// The two test cases differ only in their end time, 120 seconds ahead and 35 days past, and expect
// the same outcome: a test session is never resumed, even with time left.
INSTANTIATE_TEST_SUITE_P(
    Saved, RelaunchEnds,
    ::testing::Values(EndedAtRelaunch{"PassedBackstop", false, -35 * 86400, "backstop limit (while Mivo wasn't running)", true},
                      // An end time equal to the launch counts as reached.
                      EndedAtRelaunch{"BackstopReachedAtLaunch", false, 0, "backstop limit (while Mivo wasn't running)", true},
                      EndedAtRelaunch{"TestStillRunning", true, 120, "test ended (relaunch)", false},
                      EndedAtRelaunch{"TestPassed", true, -35 * 86400, "test ended (relaunch)", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionControllerTest, LaunchWithoutSessionResetsAnActiveFilterConfiguration)
{
    FilterProviderConfiguration left;
    left.filterSockets = true;
    left.vendorConfiguration = QJsonObject{{QStringLiteral("active"), true},
                                           {QStringLiteral("endsAt"), 1e9},
                                           {QStringLiteral("domains"), QJsonArray{QStringLiteral("a.example")}},
                                           {QStringLiteral("sessionID"), QStringLiteral("OLD")}};
    // Put in the store before the launch, so that the launch finds blocking switched on with no
    // session file to justify it.
    filterManager.stored.providerConfiguration = left;
    filterManager.stored.enabled = true;

    launch();
    settle();

    EXPECT_FALSE(storedVendor().value(QStringLiteral("active")).toBool(true));
    // The default "x" tells an empty identifier from a missing one: the key must be there and hold
    // an empty text.
    EXPECT_EQ(storedVendor().value(QStringLiteral("sessionID")).toString(QStringLiteral("x")), QString());
    EXPECT_NE(controller->filter().stateText(), QStringLiteral("checking"));
}

// Within the first moments after a launch, while the filter is still starting and the store
// answers late and out of order, a session that is started and ended at once leaves the filter
// blocking nothing, whatever the order of the store's answers: oldest first, newest first, and
// 200 orders drawn from fixed seeds (every order is too many here; the filter control's own test
// goes through all of them).
TEST_F(SessionControllerTest, ASessionStartedAndEndedWhileTheFilterStartsLeavesItBlockingNothing)
{
    FilterProviderConfiguration left;
    left.filterSockets = true;
    left.vendorConfiguration = QJsonObject{{QStringLiteral("active"), false},
                                           {QStringLiteral("endsAt"), 0.0},
                                           {QStringLiteral("domains"), QJsonArray()},
                                           {QStringLiteral("sessionID"), QString()}};
    // The seeds -2 and -1 stand for the two fixed orders; 0 to 199 seed the generator. A failing
    // order can be repeated from the seed in the trace.
    for (int seed = -2; seed < 200; ++seed) {
        SCOPED_TRACE(seed == -2 ? "oldest first" : seed == -1 ? "newest first" : "seed " + std::to_string(seed));
        QRandomGenerator random(quint32(std::max(seed, 0)));
        // Gives the index of the answer to release among those waiting now. With three waiting,
        // oldest first gives 0 and newest first gives 2. There must be at least one waiting, or
        // the newest-first index would wrap around; the loop below sees to that.
        const auto pick = [&](std::size_t waiting) -> std::size_t {
            if (seed == -2)
                return 0;
            if (seed == -1)
                return waiting - 1;
            return random.bounded(quint32(waiting));
        };
        // The fake store outlives each round's controller, so its held answers, configuration and
        // enabled flag are set anew. Without this a round would start from what the previous order
        // left behind.
        filterManager.held.clear();
        filterManager.stored.providerConfiguration = left;
        filterManager.stored.enabled = false;
        // Holding starts before the launch, so that even the launch's own requests wait and can be
        // answered after those of the start and the end.
        filterManager.holdCompletions = true;
        launch();
        controller->filter().activate();
        controller->start(QStringList{QStringLiteral("news.example")}, {}, 0, true, std::nullopt, false, false);
        ASSERT_EQ(controller->phase(), Phase::active);
        controller->end(QStringLiteral("key plugged back in"));
        // The activation finishes only after the session has already ended, so whatever it sets
        // off must work from the ended state and not bring the session's blocking back.
        ASSERT_TRUE(extensions.finish(0));
        // An answer can lead to new requests, so the number waiting is read again at each step and
        // the loop settles after each answer. The bound of 100 turns an endless chain of requests
        // into a failure instead of a hang.
        for (int step = 0; !filterManager.held.empty(); ++step) {
            ASSERT_LT(step, 100);
            filterManager.complete(pick(filterManager.held.size()));
            settle();
        }
        ASSERT_EQ(controller->phase(), Phase::idle);
        ASSERT_FALSE(dataFileExists(QStringLiteral("session.json")));
        ASSERT_FALSE(storedVendor().value(QStringLiteral("active")).toBool(true));
        ASSERT_EQ(storedVendor().value(QStringLiteral("sessionID")).toString(QStringLiteral("x")), QString());
        // Each round began with the filter disabled. Enabled at the end means it was turned on and
        // blocks nothing because its configuration is inactive, not because it is off.
        ASSERT_TRUE(filterManager.stored.enabled);
        controller.reset();
        settle();
    }
}

TEST_F(SessionControllerTest, QuietLaunchLeavesTheFilterConfigurationAlone)
{
    FilterProviderConfiguration left;
    // The same leftover state that an ordinary launch resets: active, with no saved session. Only
    // the quiet flag makes the difference.
    left.vendorConfiguration = QJsonObject{{QStringLiteral("active"), true}};
    filterManager.stored.providerConfiguration = left;
    filterManager.stored.enabled = true;

    launch(/*quietLaunch=*/true);
    settle();

    EXPECT_TRUE(storedVendor().value(QStringLiteral("active")).toBool());
    // Zero saves is the stronger check: a write that put back the same values would pass the check
    // above but still fail here. The state "on" shows that the store is nevertheless read.
    EXPECT_EQ(filterManager.saves, 0);
    EXPECT_EQ(controller->filter().stateText(), QStringLiteral("on"));
}

// --- emergency ends ---------------------------------------------------------------------------

struct Allowance {
    int thisMonth;
    bool ends;
};

class EmergencyAllowance : public SessionControllerTest, public ::testing::WithParamInterface<Allowance> {};

// The stored dates are three older ones plus the given number from this month. With four used
// there are seven entries, yet the end is allowed, so the limit of five applies to the month and
// not to the length of the list.
TEST_P(EmergencyAllowance, CountsOnlyThisMonth)
{
    QList<QDateTime> dates;
    // Older entries never count.
    dates << time.now().addMonths(-1) << time.now().addMonths(-2) << time.now().addYears(-1);
    // The entries lie one minute apart, the oldest at most seven minutes back. They count as this
    // month's only while the test clock is not within the first minutes of a month.
    for (int i = 0; i < GetParam().thisMonth; ++i)
        dates << time.now().addSecs(-60 * (i + 1));
    writeEmergencyEnds(dates);
    savePairedKey(QString::fromLatin1(kKeySerial));
    launch();
    controller->startFromPrefs(false);

    const bool ended = controller->emergencyEnd();

    EXPECT_EQ(ended, GetParam().ends);
    const std::string log = logText().toStdString();
    if (GetParam().ends) {
        EXPECT_EQ(controller->phase(), Phase::idle);
        // Exactly one entry is added and the older months' entries stay in the file; they are
        // skipped when counting, not removed.
        EXPECT_EQ(readEmergencyEnds().size(), dates.size() + 1);
        // Five are allowed and this one is used up, so 4 remain when none were used before, and 0
        // when four were.
        EXPECT_THAT(log, HasSubstr("emergency end used (" + std::to_string(4 - GetParam().thisMonth) +
                                   " left this month)"));
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].reason, QStringLiteral("emergency end"));
        EXPECT_EQ(readHistory().size(), 1u);
    } else {
        EXPECT_EQ(controller->phase(), Phase::active);
        // A refusal writes nothing: asking again and again neither adds entries nor ends the
        // session.
        EXPECT_EQ(readEmergencyEnds().size(), dates.size());
        EXPECT_THAT(log, HasSubstr("emergency end refused: none left this month"));
        EXPECT_TRUE(finished.empty());
    }
}

// Four and five lie on either side of the limit. Seven checks that a list already beyond it is
// refused too, rather than giving a negative rest that passes.
INSTANTIATE_TEST_SUITE_P(UsesThisMonth, EmergencyAllowance,
                         ::testing::Values(Allowance{0, true}, Allowance{4, true}, Allowance{5, false},
                                           Allowance{7, false}),
                         [](const auto& info) {
                             return "Used" + std::to_string(info.param.thisMonth);
                         });

// --- damaged files ----------------------------------------------------------------------------

TEST_F(SessionControllerTest, CorruptEmergencyEndsCountAsNone)
{
    // The text breaks off inside the list, so it is not JSON at all. The 1 at its front must not
    // be counted either: the whole file counts as none, which leaves 4 after this end.
    writeFile(QStringLiteral("emergency-ends.json"), "[1, \"two\", {");
    savePairedKey(QString::fromLatin1(kKeySerial));
    launch();
    controller->startFromPrefs(false);
    EXPECT_TRUE(controller->emergencyEnd());
    EXPECT_EQ(readEmergencyEnds().size(), 1);
    EXPECT_THAT(logText().toStdString(), HasSubstr("emergency end used (4 left this month)"));
    EXPECT_EQ(readHistory().size(), 1u);
}

TEST_F(SessionControllerTest, CorruptSessionFileIsNoSession)
{
    // This is valid JSON, but the start is a text where a number belongs and the other fields are
    // absent, so it is decoding that refuses it, not parsing.
    writeFile(QStringLiteral("session.json"), R"({"id":"X","startedAt":"yesterday"})");
    savePairedKey(QString::fromLatin1(kKeySerial));
    launch();
    EXPECT_EQ(controller->phase(), Phase::idle);
    EXPECT_FALSE(controller->current());
    EXPECT_TRUE(finished.empty());
    // No history file appears either: a record that can't be read gives no end to report, so none
    // is made up for it.
    EXPECT_FALSE(dataFileExists(QStringLiteral("sessions.csv")));
    // A new session starts and replaces the damaged file.
    controller->startFromPrefs(false);
    ASSERT_TRUE(controller->current());
    // Loading from disk and comparing with the session in memory shows that the damaged file did
    // not block the write.
    EXPECT_EQ(loadCurrentSession(), controller->current());
}

TEST_F(SessionControllerTest, CorruptPairedKeyMeansNoKeyUntilTheNextPairing)
{
    // The serial is a number instead of a text, so the file counts as no pairing. Its value is not
    // converted.
    writeFile(QStringLiteral("paired-key.json"), "{\"serial\": 42}");
    plug(1, kKeySerial);
    launch();
    // The one key that is plugged in is paired silently.
    EXPECT_EQ(controller->pairedSerial(), QString::fromLatin1(kKeySerial));
    EXPECT_EQ(loadPairedKeySerial(), QString::fromLatin1(kKeySerial));
    EXPECT_TRUE(events.empty());
    EXPECT_THAT(logText().toStdString(), HasSubstr("key paired: serial \u2026A1B2C3"));
}

TEST_F(SessionControllerTest, CorruptPairedKeyWithSeveralKeysLeavesNoneAtAll)
{
    // With two keys plugged in there is no telling which one was paired, so neither is chosen,
    // unlike with the single key above.
    writeFile(QStringLiteral("paired-key.json"), "not json");
    plug(1, kKeySerial);
    plug(2, kOtherSerial);
    launch();
    EXPECT_FALSE(controller->pairedSerial());
    // Without a paired key the start is refused, since nothing could end the session in the usual
    // way.
    controller->startFromPrefs(false);
    EXPECT_FALSE(controller->current());
}

TEST_F(SessionControllerTest, CorruptPrefsFallBackToDefaults)
{
    // The two lists are readable by themselves, but the content as a whole is not accepted. The
    // defaults replace all of it, so "a.example" must not survive in a mix of both.
    writeFile(QStringLiteral("prefs.json"), R"({"sites":["a.example"],"apps":[]})");
    make();
    EXPECT_EQ(controller->prefs(), MivoPrefs::defaults());
    EXPECT_EQ(loadPrefs(), MivoPrefs::defaults());
}

TEST_F(SessionControllerTest, HistoryRowSurvivesAnUnwritableSessionFile)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    launch();
    // A folder where "session.json" should go: every write of it fails.
    ASSERT_TRUE(QDir().mkpath(dataFilePath(QStringLiteral("session.json"))));
    controller->startFromPrefs(false);
    // The session runs from memory even though it could not be saved; it would only be lost to a
    // relaunch.
    ASSERT_TRUE(controller->current());
    ticks(5);
    controller->end(QStringLiteral("test ended"));
    // The row goes to "sessions.csv", a different file, and must not depend on the session file
    // having been written or removed.
    ASSERT_EQ(readHistory().size(), 1u);
    EXPECT_EQ(readHistory()[0].value(3), QStringLiteral("test ended"));
}

} // namespace
} // namespace mivo::test
