// The session's life: start, end, the block list and the status file. A relaunch, emergency ends
// and damaged files: sessioncontroller_relaunch_test.cpp.

#include "sessioncontroller_fixture.h"

#include "core/sitedomains.h"

#include <QJsonArray>

namespace mivo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A keyed session's start notice ends with one of these two sentences: the first when the paired
// key is plugged in at the start, the second when it is not. The tests compare whole notices, so
// new wording in the controller has to be repeated here.
const QString keyHintIn = QStringLiteral("Unplug your key and put it away. Plug it back in to end.");
const QString keyHintOut = QStringLiteral("Plug in your key to end it.");

// make() builds the controller without calling begin(), which keeps the two halves apart: building
// reads the paired serial and the block list, while the USB watch, the ticker and the first status
// file wait for begin().
TEST_F(SessionControllerTest, CreationStartsNothingAndBeginStartsTheTicker)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    make();
    EXPECT_FALSE(usb.watching());
    EXPECT_EQ(time.activeTimers(), 0);
    EXPECT_FALSE(controller->tickerRunning());
    EXPECT_EQ(controller->phase(), Phase::idle);
    EXPECT_EQ(controller->pairedSerial(), QString::fromLatin1(kKeySerial));
    // The block list was read, and written because there was none.
    EXPECT_EQ(controller->prefs(), MivoPrefs::defaults());
    EXPECT_TRUE(dataFileExists(QStringLiteral("prefs.json")));
    EXPECT_FALSE(dataFileExists(QStringLiteral("status.json")));

    controller->begin();
    EXPECT_TRUE(usb.watching());
    EXPECT_TRUE(controller->tickerRunning());
    EXPECT_TRUE(dataFileExists(QStringLiteral("status.json")));
    // begin() publishes once: one status file, one report of a change.
    EXPECT_EQ(changes, 1);
    settle();
    // The status load replaced "checking".
    EXPECT_EQ(controller->filter().stateText(), QStringLiteral("not set up"));
}

// The whole path of a keyed session. The key is in from before the start, and that alone does not
// end the session: it has to go out and come back. The checks follow one session through memory,
// "session.json", the filter's stored configuration, the status file, the history and the log.
TEST_F(SessionControllerTest, KeyedSessionFromStartToReplug)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    plug(1, kKeySerial);
    workspace.add(FakeWorkspace::app(100, QStringLiteral("Slack")));
    launch();
    // Both lists go in raw. The first site is cut to its bare host "news.example", the second
    // entry is no host name and is dropped, and "slack" differs in case from the running "Slack",
    // which is matched and quit all the same.
    controller->saveBlockList({QStringLiteral("https://WWW.News.Example/today"), QStringLiteral("not a site")},
                              {QStringLiteral("slack")});
    const QDateTime startedAt = time.now();

    controller->startFromPrefs(false);
    settle();

    ASSERT_TRUE(controller->current());
    EXPECT_EQ(controller->phase(), Phase::active);
    const SessionRecord record = *controller->current();
    EXPECT_EQ(record.sites, QStringList{QStringLiteral("news.example")});
    EXPECT_EQ(record.domains, expandWithCompanions({QStringLiteral("news.example")}));
    EXPECT_EQ(record.quitApps, QStringList{QStringLiteral("/Applications/Slack.app")});
    // A keyed session carries the backstop as its length: 365 days of 1440 minutes are 525600, and
    // the end lies exactly that far after the start.
    EXPECT_EQ(record.minutes, 525600);
    EXPECT_EQ(record.endsAt, startedAt.addDays(365));
    EXPECT_FALSE(record.test);
    // The controller made this identifier itself: 36 characters, none of them a lower-case letter.
    // Its first eight mark the session's lines in the log, checked at the end of this test. An
    // identifier handed in with the start is kept as given, see
    // PhoneStartedSessionKeepsItsIdentifier.
    EXPECT_EQ(record.id, record.id.toUpper());
    EXPECT_EQ(record.id.size(), 36);
    // "session.json" holds the record with the quit applications.
    EXPECT_EQ(loadCurrentSession(), record);
    // The number of top-level members is fixed here, so a field added to the saved record or
    // dropped from it fails this line.
    EXPECT_EQ(jsonFile(QStringLiteral("session.json")).size(), 12);
    // The filter blocks the session's domains until the backstop; the browsers reconnect.
    EXPECT_EQ(storedVendor().value(QStringLiteral("active")).toBool(), true);
    EXPECT_EQ(storedVendor().value(QStringLiteral("sessionID")).toString(), record.id);
    EXPECT_EQ(storedVendor().value(QStringLiteral("domains")).toArray().size(), record.domains.size());
    EXPECT_TRUE(filterManager.stored.enabled);
    ASSERT_FALSE(processes.calls().empty());
    EXPECT_EQ(processes.calls().front().program, QStringLiteral("/bin/ps"));
    // The application is told to quit by its process number, but the record keeps its bundle path,
    // and the end opens that same path again.
    EXPECT_THAT(workspace.terminated, ElementsAre(100));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(QStringLiteral("Focusing on this computer"), keyHintIn));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, record);
    EXPECT_FALSE(started[0].second);
    EXPECT_EQ(status().value(QStringLiteral("session")).toObject().value(QStringLiteral("id")).toString(),
              record.id);

    // Ten seconds with the key in and three with it out make the 13 active seconds expected below,
    // so the count does not depend on the key's presence. The key comes back under device number
    // 2: it is known by its serial, not by the number it had before.
    ticks(10);
    unplug(1);
    ticks(3);
    EXPECT_EQ(controller->phase(), Phase::active);
    plug(2, kKeySerial);
    settle();

    EXPECT_EQ(controller->phase(), Phase::idle);
    EXPECT_FALSE(controller->current());
    EXPECT_FALSE(dataFileExists(QStringLiteral("session.json")));
    // 13 seconds hold no whole minute, so the length is given in words. The end notice and the log
    // use the same text.
    EXPECT_EQ(controller->lastLength(), QStringLiteral("under a minute"));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].reason, QStringLiteral("key plugged back in"));
    EXPECT_DOUBLE_EQ(finished[0].record.activeSecondsOrZero(), 13.0);
    const auto rows = readHistory();
    ASSERT_EQ(rows.size(), 1u);
    // The expected row is built from the record and the end time of the finish report, which ties
    // the history to what the callback was given.
    EXPECT_EQ(rows[0], historyCells(finished[0].record, finished[0].endedAt, QStringLiteral("key plugged back in")));
    EXPECT_EQ(events.back(), std::make_pair(QStringLiteral("Session ended"),
                                            QStringLiteral("You focused for under a minute.")));
    // Inactive, but still enabled.
    EXPECT_EQ(storedVendor().value(QStringLiteral("active")).toBool(true), false);
    // The defaults passed here differ from the expected values, so a member that is missing or of
    // another type fails the check instead of passing by accident.
    EXPECT_EQ(storedVendor().value(QStringLiteral("sessionID")).toString(QStringLiteral("x")), QString());
    EXPECT_TRUE(storedVendor().value(QStringLiteral("domains")).toArray().isEmpty());
    EXPECT_EQ(storedVendor().value(QStringLiteral("endsAt")).toDouble(-1), 0.0);
    EXPECT_TRUE(filterManager.stored.enabled);
    EXPECT_THAT(workspace.opened, ElementsAre(QStringLiteral("/Applications/Slack.app")));
    EXPECT_FALSE(controller->apps().isBlocking());
    EXPECT_TRUE(controller->guardian().domains().isEmpty());
    const QJsonObject after = status();
    EXPECT_EQ(after.value(QStringLiteral("phase")).toString(), QStringLiteral("idle"));
    EXPECT_FALSE(after.contains(QStringLiteral("session")));

    const QString log = logText();
    const QString id8 = record.id.left(8);
    EXPECT_THAT(log.toStdString(),
                HasSubstr(("session " + id8 + " start: sites=[\"news.example\"], apps=[\"slack\"]").toStdString()));
    EXPECT_THAT(log.toStdString(),
                HasSubstr(("session " + id8 + " end: key plugged back in after under a minute").toStdString()));
    EXPECT_THAT(log.toStdString(), HasSubstr("block list saved: sites=[\"news.example\"] apps=[\"slack\"]"));
}

// What each callback of a start sees tells the order of the steps: the record with its quit
// applications is saved and the blockers run before the notice; the notice comes before the
// start report, and the status file is written last.
TEST_F(SessionControllerTest, StartStepsRunInOrder)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    workspace.add(FakeWorkspace::app(100, QStringLiteral("Slack")));
    launch();
    controller->saveBlockList({QStringLiteral("news.example")}, {QStringLiteral("Slack")});
    std::vector<std::string> seen;
    // Reads the file anew at each call, so a callback sees what is on disk at that moment and not
    // what the controller holds in memory.
    auto statusHasSession = [] { return status().contains(QStringLiteral("session")); };

    // The callbacks are replaced after launch() and saveBlockList(), so `seen` holds the reports
    // of this start alone.
    controller->onEvent = [&](const QString& title, const QString&) {
        seen.push_back("event " + title.toStdString());
        EXPECT_EQ(controller->phase(), Phase::active);
        const auto saved = loadCurrentSession();
        ASSERT_TRUE(saved);
        // Finding the path on disk shows that the record was saved with the result of the quitting
        // before anyone hears of the start. A controller that resumes from this file could not
        // otherwise tell which applications to open again.
        EXPECT_EQ(saved->quitApps, QStringList{QStringLiteral("/Applications/Slack.app")});
        EXPECT_EQ(controller->current()->quitApps, saved->quitApps);
        EXPECT_TRUE(controller->apps().isBlocking());
        EXPECT_FALSE(controller->guardian().domains().isEmpty());
        EXPECT_FALSE(statusHasSession());
    };
    controller->onStarted = [&](const SessionRecord& record, bool) {
        seen.push_back("started");
        EXPECT_EQ(record.quitApps, QStringList{QStringLiteral("/Applications/Slack.app")});
        EXPECT_FALSE(statusHasSession());
    };
    controller->onChange = [&] {
        seen.push_back("change");
        EXPECT_TRUE(statusHasSession());
    };

    controller->startFromPrefs(false);

    EXPECT_EQ(seen, (std::vector<std::string>{"event Focusing on this computer", "started", "change"}));
}

// The same for an end: the blockers stop and the history row is written before the finish
// report, which still finds "session.json" and the running phase; the notice comes when the
// phase is idle again, and the status file is written last.
TEST_F(SessionControllerTest, EndStepsRunInOrder)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    workspace.add(FakeWorkspace::app(100, QStringLiteral("Slack")));
    launch();
    controller->saveBlockList({QStringLiteral("news.example")}, {QStringLiteral("Slack")});
    controller->startFromPrefs(false);
    // 90 seconds are one and a half minutes, and the length below still reads "1 min": a part of a
    // minute is cut off, not rounded up.
    ticks(90);
    std::vector<std::string> seen;
    auto statusPhase = [] { return status().value(QStringLiteral("phase")).toString(); };

    // The history row is already there while "session.json" still exists, so the session is not
    // missing from both files at the handover. A finish handler has to expect phase() and
    // current() to show the session as running.
    controller->onFinished = [&](const SessionRecord&, const QDateTime& endedAt, const QString&) {
        seen.push_back("finished");
        EXPECT_EQ(endedAt, time.now());
        EXPECT_EQ(controller->lastLength(), QStringLiteral("1 min"));
        EXPECT_FALSE(controller->apps().isBlocking());
        EXPECT_THAT(workspace.opened, ElementsAre(QStringLiteral("/Applications/Slack.app")));
        EXPECT_TRUE(controller->guardian().domains().isEmpty());
        EXPECT_EQ(readHistory().size(), 1u);
        EXPECT_TRUE(dataFileExists(QStringLiteral("session.json")));
        EXPECT_EQ(controller->phase(), Phase::active);
        EXPECT_TRUE(controller->current());
    };
    controller->onEvent = [&](const QString& title, const QString& message) {
        seen.push_back("event " + title.toStdString() + ": " + message.toStdString());
        EXPECT_EQ(controller->phase(), Phase::idle);
        EXPECT_FALSE(controller->current());
        EXPECT_FALSE(dataFileExists(QStringLiteral("session.json")));
        // During the notice the controller is idle while the file still says "active". A reader of
        // the file learns of the end from the publish that follows.
        EXPECT_EQ(statusPhase(), QStringLiteral("active"));
    };
    controller->onChange = [&] {
        seen.push_back("change");
        EXPECT_EQ(statusPhase(), QStringLiteral("idle"));
    };

    controller->end(QStringLiteral("test ended"));

    EXPECT_EQ(seen, (std::vector<std::string>{"finished", "event Session ended: You focused for 1 min.",
                                              "change"}));
    EXPECT_THAT(logText().toStdString(), HasSubstr(" end: test ended after 1 min"));
}

// The status file of a running test session. The times follow from the fixture's clock: a start at
// 09:05:03, three ticks of one second to "updated" at 09:05:06, and five minutes to the safety end
// at 09:10:03.
TEST_F(SessionControllerTest, StatusFileDescribesTheSession)
{
    savePairedKey(QStringLiteral("K123"));
    plug(1, QStringLiteral("K123"));
    // Besides the paired key there are three devices, two of which share a serial.
    // "otherKeysPresent" is expected to be 2, so it counts different serials and not devices.
    plug(2, kOtherSerial);
    plug(3, kOtherSerial);
    plug(4, QStringLiteral("THIRD"));
    launch();
    controller->start({QStringLiteral("a.example")}, {QStringLiteral("Notes")}, 5, false, std::nullopt,
                      false, false);
    ticks(3);
    controller->noteTemptation(QStringLiteral("a.example"));
    // Noting a temptation reports no change, so the status is published by hand before the file is
    // read.
    controller->publish();

    const QByteArray raw = *readDataFile(QStringLiteral("status.json"));
    const QJsonObject json = QJsonDocument::fromJson(raw).object();
    EXPECT_EQ(json.value(QStringLiteral("phase")).toString(), QStringLiteral("active"));
    EXPECT_TRUE(json.value(QStringLiteral("keyPresent")).toBool());
    EXPECT_EQ(json.value(QStringLiteral("filter")).toString(), controller->filter().stateText());
    // A serial shorter than six characters is shown whole.
    EXPECT_EQ(json.value(QStringLiteral("pairedKey")).toString(), QStringLiteral("\u2026K123"));
    EXPECT_FALSE(json.value(QStringLiteral("pairingMode")).toBool(true));
    EXPECT_EQ(json.value(QStringLiteral("otherKeysPresent")).toInt(), 2);
    EXPECT_EQ(json.value(QStringLiteral("updated")).toString(), QStringLiteral("2026-03-07T09:05:06Z"));
    const QJsonObject session = json.value(QStringLiteral("session")).toObject();
    EXPECT_TRUE(session.value(QStringLiteral("test")).toBool());
    EXPECT_EQ(session.value(QStringLiteral("sites")).toArray(), QJsonArray{QStringLiteral("a.example")});
    EXPECT_EQ(session.value(QStringLiteral("apps")).toArray(), QJsonArray{QStringLiteral("Notes")});
    EXPECT_EQ(session.value(QStringLiteral("domains")).toInt(), 1);
    EXPECT_EQ(session.value(QStringLiteral("startedAt")).toString(), QStringLiteral("2026-03-07T09:05:03Z"));
    EXPECT_EQ(session.value(QStringLiteral("safetyEndsAt")).toString(), QStringLiteral("2026-03-07T09:10:03Z"));
    // This list names what was quit, not what is blocked. "Notes" is on the block list but was not
    // running, so the list stays empty.
    EXPECT_EQ(session.value(QStringLiteral("quitApps")).toArray(), QJsonArray{});
    // toInt() falls back to 0 for a number with a fraction, so the check of 3 holds only when the
    // seconds are written as a whole number.
    EXPECT_TRUE(session.value(QStringLiteral("activeSeconds")).isDouble());
    EXPECT_EQ(session.value(QStringLiteral("activeSeconds")).toInt(), 3);
    EXPECT_TRUE(session.value(QStringLiteral("counting")).toBool());
    EXPECT_EQ(session.value(QStringLiteral("temptations")).toInt(), 1);
    // Pretty-printed with the keys in sorted order.
    EXPECT_TRUE(raw.contains('\n'));
    const QStringList order = {QStringLiteral("\"filter\""), QStringLiteral("\"keyPresent\""),
                               QStringLiteral("\"otherKeysPresent\""), QStringLiteral("\"pairedKey\""),
                               QStringLiteral("\"pairingMode\""), QStringLiteral("\"phase\""),
                               QStringLiteral("\"session\""), QStringLiteral("\"updated\"")};
    // indexOf() gives -1 for a missing key, which is not greater than the -1 to start with, so an
    // absent key fails just as one out of order does. The colon keeps a string value with the same
    // text from matching.
    qsizetype last = -1;
    for (const QString& key : order) {
        const qsizetype at = QString::fromUtf8(raw).indexOf(key + QLatin1Char(':'));
        EXPECT_GT(at, last) << key.toStdString();
        last = at;
    }
}

// With nothing paired, the serial is replaced by the word "none", and without a session its member
// is left out altogether, so readers have to test for its presence.
TEST_F(SessionControllerTest, StatusWithoutKeyOrSession)
{
    launch();
    const QJsonObject json = status();
    EXPECT_EQ(json.value(QStringLiteral("pairedKey")).toString(), QStringLiteral("none"));
    EXPECT_FALSE(json.value(QStringLiteral("keyPresent")).toBool(true));
    EXPECT_EQ(json.value(QStringLiteral("otherKeysPresent")).toInt(-1), 0);
    EXPECT_FALSE(json.contains(QStringLiteral("session")));
    // The eight top-level members whose order the test above checks, less "session".
    EXPECT_EQ(json.size(), 7);
}

// The length asked for and the length the test session then gets.
struct PlannedLength {
    std::int64_t minutes;
    std::int64_t plannedMinutes;
};

class TestSessionLength : public SessionControllerTest,
                          public ::testing::WithParamInterface<PlannedLength> {};

// A length out of range is moved to the nearer bound and not refused: 0 and -7 become 1, 45
// becomes 10, and 1, 5 and 10 stay. The end is derived from the bounded value, so 45 minutes asked
// for end 10 * 60 = 600 seconds after the start.
TEST_P(TestSessionLength, ClampsToOneToTenMinutes)
{
    launch();
    const QDateTime startedAt = time.now();
    controller->start({QStringLiteral("a.example")}, {}, GetParam().minutes, false, std::nullopt, false,
                      false);
    ASSERT_TRUE(controller->current());
    EXPECT_EQ(controller->current()->minutes, GetParam().plannedMinutes);
    EXPECT_EQ(controller->current()->endsAt, startedAt.addSecs(GetParam().plannedMinutes * 60));
}

INSTANTIATE_TEST_SUITE_P(Minutes, TestSessionLength,
                         ::testing::Values(PlannedLength{0, 1}, PlannedLength{-7, 1}, PlannedLength{1, 1},
                                           PlannedLength{5, 5}, PlannedLength{10, 10},
                                           PlannedLength{45, 10}),
                         [](const auto& info) {
                             // Named by index because GoogleTest accepts only letters, digits and
                             // underscores in such a name, which -7 would break, and because the
                             // index is unique while planned lengths repeat.
                             return "Minutes" + std::to_string(info.index);
                         });

// A test session gives both notices and its log lines, but no start report, no finish report and
// no history row, even though a key is paired.
TEST_F(SessionControllerTest, TestSessionEndsByTimeWithoutHistory)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    launch();
    controller->start({QStringLiteral("a.example")}, {}, 1, false, std::nullopt, false, false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(QStringLiteral("Test session started"), QStringLiteral("It ends by itself.")));
    EXPECT_TRUE(started.empty());

    ticks(59);
    EXPECT_EQ(controller->phase(), Phase::active);
    // Taken after the 59th tick, so that the difference belongs to the 60th, which fills the
    // minute and ends the session.
    const int changesBefore = changes;
    ticks(1);

    EXPECT_EQ(controller->phase(), Phase::idle);
    // The end's publish told the panel; the tick adds no second change.
    EXPECT_EQ(changes, changesBefore + 1);
    EXPECT_TRUE(finished.empty());
    EXPECT_FALSE(dataFileExists(QStringLiteral("sessions.csv")));
    EXPECT_FALSE(dataFileExists(QStringLiteral("session.json")));
    EXPECT_EQ(events.back(), std::make_pair(QStringLiteral("Session ended"), QStringLiteral("You focused for 1 min.")));
    EXPECT_THAT(logText().toStdString(), HasSubstr(" end: test time up after 1 min"));
    EXPECT_THAT(logText().toStdString(), HasSubstr(" start [TEST]: sites=[\"a.example\"], apps=[]"));
}

// The backstop ends a keyed session whose key is not plugged in at all, and it does so with a
// finish report and a history row, as the key would.
TEST_F(SessionControllerTest, KeyedSessionEndsAtItsBackstop)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    launch();
    controller->startFromPrefs(true);
    ASSERT_TRUE(controller->current());
    EXPECT_EQ(events.back(), std::make_pair(QStringLiteral("Focusing everywhere"), keyHintOut));
    EXPECT_TRUE(started.at(0).second);
    // The session outlasts a tick half a second before its end, but not one at the exact end time.
    // The earlier tick also takes the year-long jump of the clock, which keeps any effect of the
    // jump out of the change count taken after it.
    time.set(controller->current()->endsAt.addMSecs(-500));
    controller->tick();
    const int changesBefore = changes;
    time.set(controller->current()->endsAt);
    controller->tick();

    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].reason, QStringLiteral("backstop limit"));
    EXPECT_EQ(changes, changesBefore + 1);
    EXPECT_EQ(readHistory().size(), 1u);
}

// The identifier from the phone is taken over letter for letter, without the upper case of the
// controller's own ones, so both devices can name the same session. The notice puts the origin
// before the usual key hint, and the start report is still sent.
TEST_F(SessionControllerTest, PhoneStartedSessionKeepsItsIdentifier)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    plug(1, kKeySerial);
    launch();
    controller->start(controller->prefs().sites, controller->prefs().apps, 0, true,
                      QStringLiteral("phone-session-1"), true, false);
    ASSERT_TRUE(controller->current());
    EXPECT_EQ(controller->current()->id, QStringLiteral("phone-session-1"));
    EXPECT_EQ(events.back(), std::make_pair(QStringLiteral("Focusing everywhere"),
                                            QStringLiteral("Started on your iPhone. ") + keyHintIn));
    EXPECT_EQ(started.size(), 1u);
}

// The refusal is silent: no notice, no file and no change, so a caller that wants to explain it
// has to check for a paired key itself.
TEST_F(SessionControllerTest, StartFromPrefsWithoutPairedKeyDoesNothing)
{
    launch();
    const int changesBefore = changes;
    controller->startFromPrefs(false);
    EXPECT_FALSE(controller->current());
    EXPECT_FALSE(dataFileExists(QStringLiteral("session.json")));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(changes, changesBefore);
}

// Neither a second start, nor a start from the saved list, nor a new block list gets through while
// a session runs. Each is dropped without a notice. The files are compared byte for byte and the
// objects in memory as well, so a change in just one of the two would show.
TEST_F(SessionControllerTest, StartAndSaveBlockListAreRefusedDuringASession)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    launch();
    controller->startFromPrefs(false);
    ticks(1);
    const SessionRecord record = *controller->current();
    const QByteArray statusBefore = *readDataFile(QStringLiteral("status.json"));
    const QByteArray prefsBefore = *readDataFile(QStringLiteral("prefs.json"));
    const MivoPrefs prefs = controller->prefs();
    const size_t eventsBefore = events.size();

    controller->start({QStringLiteral("other.example")}, {}, 3, false, std::nullopt, false, false);
    controller->startFromPrefs(true);
    controller->saveBlockList({QStringLiteral("other.example")}, {QStringLiteral("Mail")});

    EXPECT_EQ(*controller->current(), record);
    EXPECT_EQ(*loadCurrentSession(), record);
    EXPECT_EQ(*readDataFile(QStringLiteral("status.json")), statusBefore);
    EXPECT_EQ(*readDataFile(QStringLiteral("prefs.json")), prefsBefore);
    EXPECT_EQ(controller->prefs(), prefs);
    EXPECT_EQ(events.size(), eventsBefore);
    EXPECT_EQ(started.size(), 1u);
}

// Normalising does not remove duplicates: " B.example/path " and "b.example" both become
// "b.example" and both are stored, while "nodot" is dropped. Application names stay as typed, even
// when they differ only in case. Code that reads the lists must not count on unique entries.
TEST_F(SessionControllerTest, SaveBlockListKeepsMinutesAndStoresNormalisedSites)
{
    // Written before the launch, because the preferences are read when the controller is created.
    // The 25 minutes are not part of what saveBlockList() is given and have to survive it.
    writeFile(QStringLiteral("prefs.json"), R"({"sites":["x.example"],"apps":[],"minutes":25})");
    launch();
    controller->saveBlockList({QStringLiteral(" B.example/path "), QStringLiteral("nodot"), QStringLiteral("b.example")},
                              {QStringLiteral("Mail"), QStringLiteral("mail")});
    EXPECT_EQ(controller->prefs().sites, (QStringList{QStringLiteral("b.example"), QStringLiteral("b.example")}));
    EXPECT_EQ(controller->prefs().apps, (QStringList{QStringLiteral("Mail"), QStringLiteral("mail")}));
    EXPECT_EQ(controller->prefs().minutes, 25);
    EXPECT_EQ(loadPrefs(), controller->prefs());
}

// Both ways to end are harmless without a session: end() returns silently and leaves the last
// length unset, and emergencyEnd() answers false.
TEST_F(SessionControllerTest, EndWithoutSessionDoesNothing)
{
    launch();
    const int changesBefore = changes;
    controller->end(QStringLiteral("test ended"));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(changes, changesBefore);
    EXPECT_FALSE(controller->lastLength());
    EXPECT_FALSE(controller->emergencyEnd());
}

// The last length stays readable all through the next session and changes when that one ends.
// Whole minutes count: 61 seconds give "1 min", 130 give "2 min". Empty block lists are accepted
// for a start.
TEST_F(SessionControllerTest, LastLengthIsReplacedByTheNextEnd)
{
    launch();
    controller->start({}, {}, 10, false, std::nullopt, false, false);
    ticks(61);
    controller->end(QStringLiteral("test ended"));
    EXPECT_EQ(controller->lastLength(), QStringLiteral("1 min"));
    controller->start({}, {}, 10, false, std::nullopt, false, false);
    ticks(130);
    EXPECT_EQ(controller->lastLength(), QStringLiteral("1 min"));
    controller->end(QStringLiteral("test ended"));
    EXPECT_EQ(controller->lastLength(), QStringLiteral("2 min"));
}

TEST_F(SessionControllerTest, TemptationsAreCountedAndSaved)
{
    launch();
    // No session is running yet, so this one is neither counted nor logged; both are checked
    // below.
    controller->noteTemptation(QStringLiteral("ignored.example"));
    controller->start({QStringLiteral("a.example")}, {}, 5, false, std::nullopt, false, false);
    const int changesBefore = changes;
    controller->noteTemptation(QStringLiteral("a.example"));
    // The same site again after 200 milliseconds is a temptation of its own: repeats are not
    // merged, and each keeps the time at which it was noted.
    time.advance(std::chrono::milliseconds(200));
    controller->noteTemptation(QStringLiteral("a.example"));

    const auto temptations = controller->current()->temptationsOrEmpty();
    ASSERT_EQ(temptations.size(), 2);
    EXPECT_EQ(temptations[1].what, QStringLiteral("a.example"));
    EXPECT_EQ(temptations[1].at, time.now());
    EXPECT_EQ(changes, changesBefore);
    // The file has them from the next tick on.
    ticks(1);
    EXPECT_EQ(loadCurrentSession()->temptationsOrEmpty(), temptations);
    EXPECT_THAT(logText().toStdString(), HasSubstr("temptation resisted: a.example (2 this session)"));
    EXPECT_THAT(logText().toStdString(), Not(HasSubstr("ignored.example")));
    // The blockers report through the same path.
    ASSERT_TRUE(controller->apps().onTemptation);
    // Called directly, as the application blocker would call it. The list in memory grows at once,
    // without a tick; only the file has to wait.
    controller->apps().onTemptation(QStringLiteral("Slack"));
    EXPECT_EQ(controller->current()->temptationsOrEmpty().size(), 3);
}

// The texts go into the status file as the phase, so a changed one would break its readers. Each
// value has to survive the way to text and back.
TEST(SessionControllerPhase, RawValues)
{
    using Phase = SessionController::Phase;
    for (const auto& [phase, text] : {std::pair{Phase::idle, "idle"}, std::pair{Phase::active, "active"},
                                      std::pair{Phase::ended, "ended"}}) {
        EXPECT_EQ(SessionController::rawValue(phase), QString::fromLatin1(text));
        EXPECT_EQ(SessionController::phaseFromRawValue(QString::fromLatin1(text)), phase);
    }
    // The match is exact, and a text of another case gives no value rather than a default phase.
    EXPECT_FALSE(SessionController::phaseFromRawValue(QStringLiteral("Active")));
}

TEST(SessionControllerText, ListFormAndSerialTail)
{
    EXPECT_EQ(SessionController::listText({}), QStringLiteral("[]"));
    EXPECT_EQ(SessionController::listText({QStringLiteral("a"), QStringLiteral("b c")}),
              QStringLiteral("[\"a\", \"b c\"]"));
    // Quotes and line breaks inside an entry are escaped, so an odd name cannot end its quotation
    // early or split a log entry over two lines.
    EXPECT_EQ(SessionController::listText({QStringLiteral("say \"hi\"\n")}),
              QStringLiteral("[\"say \\\"hi\\\"\\n\"]"));
    // The tail is the last six characters after an ellipsis: "ABCDEFGH" gives "CDEFGH". A shorter
    // serial is not padded.
    EXPECT_EQ(SessionController::serialTail(QStringLiteral("ABCDEFGH")), QStringLiteral("\u2026CDEFGH"));
    EXPECT_EQ(SessionController::serialTail(QStringLiteral("AB")), QStringLiteral("\u2026AB"));
}

} // namespace
} // namespace mivo::test

namespace mivo::test {

// A site is stored as typed by the user only once normalised, and blocked with its companions.
TEST_F(SessionControllerTest, StartStoresTheBareHostAndBlocksItWithItsCompanions)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    launch();
    controller->start({QStringLiteral("  WWW.YouTube.com/watch?v=42 "), QStringLiteral("Example.ORG/path")}, {}, 0,
                      true, std::nullopt, false, false);
    settle();
    ASSERT_TRUE(controller->current());
    const QStringList sites{QStringLiteral("youtube.com"), QStringLiteral("example.org")};
    // The order counts: each site is followed by its own companions before the next site comes.
    // "youtube.com" brings twelve, "example.org" none, which makes 14 domains from two sites.
    const QStringList domains{
        QStringLiteral("youtube.com"), QStringLiteral("youtu.be"), QStringLiteral("ytimg.com"),
        QStringLiteral("googlevideo.com"), QStringLiteral("youtube-nocookie.com"),
        QStringLiteral("youtubei.googleapis.com"), QStringLiteral("youtube.googleapis.com"),
        QStringLiteral("yt3.ggpht.com"), QStringLiteral("yt3.googleusercontent.com"),
        QStringLiteral("youtubekids.com"), QStringLiteral("youtube-ui.l.google.com"),
        QStringLiteral("wide-youtube.l.google.com"), QStringLiteral("youtubeeducation.com"),
        QStringLiteral("example.org")};
    EXPECT_EQ(controller->current()->sites, sites);
    EXPECT_EQ(controller->current()->domains, domains);
    EXPECT_EQ(loadCurrentSession()->sites, sites);
    // The filter's stored array is turned into a string list so that it can be compared with the
    // record's domains in order and not just by size.
    QStringList stored;
    for (const QJsonValue& domain : storedVendor().value(QStringLiteral("domains")).toArray())
        stored << domain.toString();
    EXPECT_EQ(stored, domains);
}

} // namespace mivo::test
