// A session through crashes and damaged files: the disk as a kill leaves it at each step of an
// end, the data files damaged in every way they can be, and a filter configuration that is
// missing or unreadable when a session resumes.
#include "sessioncontroller_fixture.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace mivo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The damaged copies kept beside a data file.
QStringList damagedCopies(const QString& fileName)
{
    return QDir(dataDirectory()).entryList({fileName + QStringLiteral(".damaged-*")}, QDir::Files | QDir::Dirs);
}

QByteArray fileBytes(const QString& fileName)
{
    QFile file(dataFilePath(fileName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts a damaged file in place: raw bytes, or a folder where the file should be.
void damage(const QString& fileName, const QByteArray& content, bool folder)
{
    QFile::remove(dataFilePath(fileName));
    if (folder) {
        ASSERT_TRUE(QDir().mkpath(dataFilePath(fileName)));
        return;
    }
    QFile file(dataFilePath(fileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
}

// The ways a data file is found damaged.
struct Damage {
    const char* name;
    QByteArray content;
    bool folder = false;
    const char* problem;  // what the log line says about it
};

std::vector<Damage> damages(const QByteArray& wrongShape)
{
    return {
        {"Garbage", QByteArray("\x00\xff{ not json", 12), false, "not JSON"},
        {"Truncated", QByteArray("{\"sites\":[\"a.example\""), false, "not JSON"},
        {"WrongShape", wrongShape, false, "not the expected content"},
        {"Oversized", QByteArray(5 * 1024 * 1024, ' ') + "[]", false, "larger than 4 MB"},
        {"Folder", QByteArray(), true, "it is a folder"},
    };
}

class RecoveryTest : public SessionControllerTest {
protected:
    void SetUp() override { clearAppLog(); }

    // The one log line about a damaged file, or an empty text.
    static QString damageLine(const QString& fileName)
    {
        for (const QString& line : appLogMessages()) {
            if (line.startsWith(fileName + QStringLiteral(" could not be read (")))
                return line;
        }
        return {};
    }
};

// --- Damaged data files: one table per kind of file ---------------------------------------------

TEST_F(RecoveryTest, DamagedPrefsFallBackToDefaultsAndAreKeptAside)
{
    for (const Damage& d : damages(R"({"sites":["a.example"],"apps":[]})")) {
        SCOPED_TRACE(d.name);
        test::resetTemporaryHome();
        clearAppLog();
        damage(QStringLiteral("prefs.json"), d.content, d.folder);

        make();

        EXPECT_EQ(controller->prefs(), MivoPrefs::defaults());
        const QString line = damageLine(QStringLiteral("prefs.json"));
        EXPECT_THAT(line.toStdString(), HasSubstr(d.problem));
        if (d.folder) {
            // A folder is somebody's on purpose: named, never moved.
            EXPECT_THAT(line.toStdString(), ::testing::EndsWith("); using defaults"));
            EXPECT_TRUE(damagedCopies(QStringLiteral("prefs.json")).isEmpty());
        } else {
            EXPECT_THAT(line.toStdString(), HasSubstr("); using defaults; kept as prefs.json.damaged-2026-03-07-"));
            ASSERT_EQ(damagedCopies(QStringLiteral("prefs.json")).size(), 1);
            EXPECT_EQ(fileBytes(damagedCopies(QStringLiteral("prefs.json")).first()), d.content);
            EXPECT_EQ(MivoPrefs::decode(fileBytes(QStringLiteral("prefs.json"))), MivoPrefs::defaults());
        }
        controller.reset();
    }
}

TEST_F(RecoveryTest, DamagedSessionFileIsNoSessionAndIsKeptAside)
{
    const QByteArray wrongShape = R"({"id":"X","startedAt":1,"endsAt":2,"minutes":1,"sites":[],"apps":[],"domains":[],"test":false})";
    for (const Damage& d : damages(wrongShape)) {
        SCOPED_TRACE(d.name);
        test::resetTemporaryHome();
        clearAppLog();
        damage(QStringLiteral("session.json"), d.content, d.folder);

        launch();

        EXPECT_EQ(controller->phase(), Phase::idle);
        EXPECT_FALSE(controller->current());
        EXPECT_TRUE(readHistory().empty());
        EXPECT_THAT(damageLine(QStringLiteral("session.json")).toStdString(),
                    ::testing::AllOf(HasSubstr(d.problem), HasSubstr("); no session to resume")));
        if (d.folder) {
            EXPECT_TRUE(damagedCopies(QStringLiteral("session.json")).isEmpty());
            controller.reset();
            continue;
        }
        EXPECT_EQ(damagedCopies(QStringLiteral("session.json")).size(), 1);
        // The next session writes its own file beside the damaged one.
        savePairedKey(QString::fromLatin1(kKeySerial));
        controller->start({QStringLiteral("a.example")}, {}, 0, true, std::nullopt, false, false);
        EXPECT_TRUE(SessionRecord::decode(fileBytes(QStringLiteral("session.json"))));
        EXPECT_EQ(damagedCopies(QStringLiteral("session.json")).size(), 1);
        controller.reset();
    }
}

TEST_F(RecoveryTest, DamagedPairedKeyMeansNoKeyAndIsKeptAside)
{
    for (const Damage& d : damages(R"({"serial":42,"pairedAt":1})")) {
        SCOPED_TRACE(d.name);
        test::resetTemporaryHome();
        clearAppLog();
        damage(QStringLiteral("paired-key.json"), d.content, d.folder);

        make();

        EXPECT_FALSE(controller->pairedSerial());
        EXPECT_THAT(damageLine(QStringLiteral("paired-key.json")).toStdString(),
                    ::testing::AllOf(HasSubstr(d.problem), HasSubstr("); no key is paired")));
        EXPECT_EQ(damagedCopies(QStringLiteral("paired-key.json")).size(), d.folder ? 0 : 1);
        controller.reset();
    }
}

TEST_F(RecoveryTest, DamagedEmergencyEndsCountAsNoneAndAreKeptAside)
{
    for (const Damage& d : damages(R"([1, "two", 3])")) {
        SCOPED_TRACE(d.name);
        test::resetTemporaryHome();
        clearAppLog();
        damage(QStringLiteral("emergency-ends.json"), d.content, d.folder);

        EXPECT_EQ(emergencyEndsThisMonth(), 0);
        EXPECT_EQ(emergencyEndsThisMonth(), 0);
        EXPECT_THAT(damageLine(QStringLiteral("emergency-ends.json")).toStdString(),
                    ::testing::AllOf(HasSubstr(d.problem), HasSubstr("); counting no emergency ends")));
        // Logged once, not at every count.
        EXPECT_EQ(appLogMessages().filter(QStringLiteral("could not be read")).size(), 1);
        if (d.folder)
            continue;
        // The next emergency end starts a new list; the damaged one stays beside it.
        recordEmergencyEnd();
        EXPECT_EQ(readEmergencyEnds(), QList<QDateTime>{time.now()});
        EXPECT_EQ(emergencyEndsThisMonth(), 1);
        EXPECT_EQ(damagedCopies(QStringLiteral("emergency-ends.json")).size(), 1);
    }
}

TEST_F(RecoveryTest, DamagedHistoryIsLoggedOnceAndLeftInPlace)
{
    struct HistoryDamage {
        const char* name;
        QByteArray content;
        const char* problem;
    };
    const QByteArray header = "started,ended,minutes,ended_by,sites,apps,wall_min,temptations,hourly,tempted\n";
    const std::vector<HistoryDamage> cases = {
        {"NotUtf8", header + "2026-03-01 10:00:00,\xff\xfe,1,key,\"\",\"\",1,0,\"\",\"\"\n", "not UTF-8 text"},
        {"Oversized", header + QByteArray(33 * 1024 * 1024, 'x') + "\n", "larger than 32 MB"},
    };
    for (const HistoryDamage& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetTemporaryHome();
        clearAppLog();
        damage(QStringLiteral("sessions.csv"), c.content, false);

        EXPECT_TRUE(readHistory().empty());
        EXPECT_TRUE(readHistory().empty());

        EXPECT_THAT(appLogMessages(),
                    ElementsAre(QStringLiteral("sessions.csv could not be read (") + QLatin1String(c.problem)
                                + QStringLiteral("); showing no history")));
        // The file only ever grows: it stays where it is.
        EXPECT_EQ(fileBytes(QStringLiteral("sessions.csv")).size(), c.content.size());
        EXPECT_TRUE(damagedCopies(QStringLiteral("sessions.csv")).isEmpty());
    }
}

// --- Kills during an end ---------------------------------------------------------------------------

// Where a kill stopped the end of a keyed session that ended by its key.
enum class KilledAt { beforeTheRow, inTheRow, afterTheRow };

struct Kill {
    const char* name;
    KilledAt at;
    bool backstopPassed;  // the session's end time has passed by the relaunch
    // What the relaunch finds.
    bool resumed;
    int wholeRows;
    const char* reason;  // of the last row and of the end at the relaunch
};

class KillDuringEnd : public RecoveryTest, public ::testing::WithParamInterface<Kill> {};

TEST_P(KillDuringEnd, TheRelaunchEndsOrResumesTheSessionExactlyOnce)
{
    const Kill& c = GetParam();
    savePairedKey(QString::fromLatin1(kKeySerial));
    launch();
    controller->startFromPrefs(false);
    ticks(90);
    const QByteArray sessionFile = fileBytes(QStringLiteral("session.json"));
    ASSERT_FALSE(sessionFile.isEmpty());
    const SessionRecord record = *controller->current();

    if (c.at != KilledAt::beforeTheRow) {
        controller->end(QStringLiteral("key plugged back in"));
        if (c.at == KilledAt::inTheRow) {
            // Only part of the row reached the disk.
            QFile history(dataFilePath(QStringLiteral("sessions.csv")));
            const qint64 size = history.size();
            ASSERT_TRUE(history.resize(size - 20));
        }
    }
    // The process is gone; the session file it was about to remove is still there.
    controller.reset();
    settle();
    writeFile(QStringLiteral("session.json"), sessionFile);
    finished.clear();
    events.clear();
    if (c.backstopPassed)
        time.advanceSeconds(366.0 * 86400);

    launch();

    EXPECT_EQ(controller->phase() == Phase::active, c.resumed);
    EXPECT_EQ(dataFileExists(QStringLiteral("session.json")), c.resumed);
    std::vector<QStringList> whole;
    for (const QStringList& row : readHistory()) {
        if (row.size() == 10)
            whole.push_back(row);
    }
    ASSERT_EQ(int(whole.size()), c.wholeRows);
    if (c.wholeRows > 0) {
        EXPECT_TRUE(isHistoryRowOf(whole.back(), record));
        EXPECT_EQ(whole.back().value(3), QString::fromLatin1(c.reason));
    }
    if (c.resumed) {
        EXPECT_TRUE(finished.empty());
        EXPECT_EQ(controller->current()->id, record.id);
    } else {
        // The callers hear of the end once, with the reason the row has.
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].record.id, record.id);
        EXPECT_EQ(finished[0].reason, QString::fromLatin1(c.reason));
    }
    // A second relaunch finds nothing left to do.
    controller.reset();
    settle();
    finished.clear();
    launch();
    EXPECT_EQ(controller->phase() == Phase::active, c.resumed);
    EXPECT_TRUE(finished.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Relaunch, KillDuringEnd,
    ::testing::Values(
        Kill{"BeforeTheRowIsWritten", KilledAt::beforeTheRow, false, true, 0, ""},
        Kill{"BeforeTheRowWithTheBackstopPassed", KilledAt::beforeTheRow, true, false, 1,
             "backstop limit (while Mivo wasn't running)"},
        // A row cut off is no row: the session goes on, and its end later writes a whole one.
        Kill{"WhileTheRowIsWritten", KilledAt::inTheRow, false, true, 0, ""},
        Kill{"AfterTheRowIsWritten", KilledAt::afterTheRow, false, false, 1, "key plugged back in"},
        Kill{"AfterTheRowWithTheBackstopPassed", KilledAt::afterTheRow, true, false, 1, "key plugged back in"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecoveryTest, ARowCutOffByAKillKeepsItsOwnLineAndTheNextEndWritesAWholeOne)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    launch();
    controller->startFromPrefs(false);
    const QByteArray sessionFile = fileBytes(QStringLiteral("session.json"));
    controller->end(QStringLiteral("key plugged back in"));
    QFile history(dataFilePath(QStringLiteral("sessions.csv")));
    ASSERT_TRUE(history.resize(history.size() - 20));
    controller.reset();
    writeFile(QStringLiteral("session.json"), sessionFile);

    launch();
    ASSERT_EQ(controller->phase(), Phase::active);
    controller->end(QStringLiteral("emergency end"));

    const auto rows = readHistory();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_LT(rows[0].size(), 10);
    ASSERT_EQ(rows[1].size(), 10);
    EXPECT_EQ(rows[1].value(3), QStringLiteral("emergency end"));
}

// --- The filter configuration of a resumed session -------------------------------------------------

struct FilterAtLaunch {
    const char* name;
    // The activation finishes before the launch: its load finds nothing while the resume's write
    // is still under way.
    bool activationFirst;
    bool firstLoadFails;  // the resume's load: no filter answers yet
};

class ResumedFilter : public RecoveryTest, public ::testing::WithParamInterface<FilterAtLaunch> {};

TEST_P(ResumedFilter, TheResumedSessionsConfigurationStaysActiveAfterTheActivation)
{
    const SessionRecord saved = savedKeyedRecord(time.now().addSecs(-3600), time.now().addDays(300));
    saveCurrentSession(saved);
    // Nothing stored: the configuration file is missing or was damaged.
    if (GetParam().firstLoadFails)
        filterManager.loadFailures.push_back(FakeFilterManager::error(QStringLiteral("no filter answers"), 5));

    make();
    controller->filter().activate();
    if (GetParam().activationFirst) {
        ASSERT_TRUE(extensions.finish(0));
    }
    controller->begin();
    if (!GetParam().activationFirst) {
        ASSERT_TRUE(extensions.finish(0));
    }
    settle();
    time.advanceSeconds(5);
    settle();

    EXPECT_EQ(controller->phase(), Phase::active);
    EXPECT_TRUE(storedVendor().value(QStringLiteral("active")).toBool());
    EXPECT_EQ(storedVendor().value(QStringLiteral("sessionID")).toString(), saved.id);
    EXPECT_EQ(storedVendor().value(QStringLiteral("domains")).toArray(), QJsonArray{QStringLiteral("news.example")});
    EXPECT_TRUE(filterManager.stored.enabled);
    EXPECT_FALSE(controller->filter().writeRetryPending());
    // The session's end still switches it off.
    controller->end(QStringLiteral("emergency end"));
    settle();
    EXPECT_FALSE(storedVendor().value(QStringLiteral("active")).toBool(true));
}

INSTANTIATE_TEST_SUITE_P(Launch, ResumedFilter,
                         ::testing::Values(FilterAtLaunch{"NothingStored", true, false},
                                           FilterAtLaunch{"ResumeLoadFails", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mivo::test
