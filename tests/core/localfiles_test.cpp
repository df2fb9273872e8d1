#include "core/localfiles.h"

#include "platform/datadirectory.h"
#include "support/faketime.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

namespace mivo {

namespace {

void writeRaw(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

void writeData(const QString& name, const QByteArray& data)
{
    writeRaw(dataFilePath(name), data);
}

std::optional<QByteArray> readRaw(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString olderPrefsPath()
{
    return QDir::homePath() + QStringLiteral("/.mivo/prefs.json");
}

SessionRecord sampleRecord()
{
    SessionRecord record;
    record.id = QStringLiteral("0F8A3C2E-7B1D-4E5F-9A6B-1C2D3E4F5A6B");
    record.startedAt = QDateTime(QDate(2026, 3, 7), QTime(9, 0), QTimeZone::utc());
    record.endsAt = record.startedAt.addDays(365);
    record.minutes = 525600;
    record.sites = {QStringLiteral("example.com")};
    record.domains = record.sites;
    record.activeSeconds = 0.0;
    record.temptations = QList<Temptation>{};
    record.activeByHour = QMap<QString, double>{};
    return record;
}

// Files a broken writer or a broken disk might leave behind.
const QList<QByteArray>& corruptContents()
{
    static const QList<QByteArray> contents = {QByteArray(), QByteArray("{\"sites\":[\"a.b\"],"),
                                               QByteArray("\xff\xfe\x00garbage", 10),
                                               QByteArray("[]"), QByteArray("not json at all")};
    return contents;
}

} // namespace

TEST(LocalFiles, LoadPrefsWithoutAnyFileWritesAndReturnsTheDefaults)
{
    const MivoPrefs prefs = loadPrefs();
    EXPECT_EQ(prefs, MivoPrefs::defaults());
    EXPECT_EQ(prefs.sites.size(), 6);
    const std::optional<QByteArray> written = readDataFile(QStringLiteral("prefs.json"));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(MivoPrefs::decode(*written), MivoPrefs::defaults());
    EXPECT_FALSE(QFile::exists(olderPrefsPath()));
}

TEST(LocalFiles, LoadPrefsReturnsAValidFileUnchangedAndIgnoresTheOlderFile)
{
    const QByteArray saved = R"({"apps":["Mail"],"minutes":25,"sites":["x.org"],"extra":true})";
    writeData(QStringLiteral("prefs.json"), saved);
    writeRaw(olderPrefsPath(), R"({"sites":["older.com"],"minutes":99})");
    EXPECT_EQ(loadPrefs(), (MivoPrefs{{QStringLiteral("x.org")}, {QStringLiteral("Mail")}, 25}));
    EXPECT_EQ(readDataFile(QStringLiteral("prefs.json")), saved);
}

TEST(LocalFiles, LoadPrefsMergesTheOlderFileWhenPrefsAreMissingOrUnusable)
{
    struct Case {
        QByteArray prefs;  // empty: no prefs.json
        QByteArray older;  // empty: no older file
        MivoPrefs expected;
    };
    const QStringList defaults = defaultSites();
    const QList<Case> cases = {
        {{}, R"({"sites":["One.com"],"minutes":25})", {{QStringLiteral("One.com")}, {}, 25}},
        {R"({"sites":["a.b"],"apps":[]})", R"({"apps":["Mail","Notes"]})",
         {defaults, {QStringLiteral("Mail"), QStringLiteral("Notes")}, 50}},
        {"garbage", R"({"minutes":30.9})", {defaults, {}, 30}},
        {{}, R"({"minutes":-30.9})", {defaults, {}, -30}},
        {{}, R"({"minutes":1e300,"sites":"a.com","apps":[1]})", {defaults, {}, 50}},
        {{}, R"({"minutes":"25","sites":null})", {defaults, {}, 50}},
        {{}, R"({"minutes":9223372036854775807})", {defaults, {}, 9223372036854775807LL}},
        {{}, R"({"minutes":9.3e18})", {defaults, {}, 50}},
        {{}, R"(["sites"])", {defaults, {}, 50}},
        {{}, "{\"sites\":[\"\xff\"]", {defaults, {}, 50}},
        {R"({"sites":[],"apps":[],"minutes":"50"})", {}, {defaults, {}, 50}},
    };
    for (const Case& c : cases) {
        QFile::remove(dataFilePath(QStringLiteral("prefs.json")));
        QFile::remove(olderPrefsPath());
        if (!c.prefs.isEmpty())
            writeData(QStringLiteral("prefs.json"), c.prefs);
        if (!c.older.isEmpty())
            writeRaw(olderPrefsPath(), c.older);

        EXPECT_EQ(loadPrefs(), c.expected) << c.prefs.constData() << " / " << c.older.constData();
        EXPECT_EQ(MivoPrefs::decode(readDataFile(QStringLiteral("prefs.json")).value_or("")),
                  c.expected);
        // The older file is only ever read.
        EXPECT_EQ(readRaw(olderPrefsPath()).value_or(QByteArray()), c.older);
    }
}

TEST(LocalFiles, SavePrefsWritesCompactJsonWithoutLeavingTemporaryFiles)
{
    const MivoPrefs prefs{{QStringLiteral("a.com")}, {}, 10};
    savePrefs(prefs);
    savePrefs(prefs);
    EXPECT_EQ(readDataFile(QStringLiteral("prefs.json")), prefs.encode());
    EXPECT_EQ(QDir(dataDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("prefs.json")});
}

TEST(LocalFiles, CurrentSessionSaveLoadAndRemove)
{
    // Removing a session that was never saved is silent.
    saveCurrentSession(std::nullopt);
    EXPECT_FALSE(QFile::exists(dataFilePath(QStringLiteral("session.json"))));
    EXPECT_FALSE(loadCurrentSession().has_value());

    const SessionRecord record = sampleRecord();
    saveCurrentSession(record);
    EXPECT_EQ(loadCurrentSession(), record);

    saveCurrentSession(std::nullopt);
    EXPECT_FALSE(QFile::exists(dataFilePath(QStringLiteral("session.json"))));

    // A record that JSON cannot carry removes the old file instead of leaving a stale session.
    saveCurrentSession(record);
    SessionRecord broken = record;
    broken.activeSeconds = std::numeric_limits<double>::infinity();
    saveCurrentSession(broken);
    EXPECT_FALSE(QFile::exists(dataFilePath(QStringLiteral("session.json"))));
}

TEST(LocalFiles, CorruptFilesReadAsNoData)
{
    for (const QByteArray& data : corruptContents()) {
        writeData(QStringLiteral("session.json"), data);
        writeData(QStringLiteral("paired-key.json"), data);
        writeData(QStringLiteral("emergency-ends.json"), data == "[]" ? "{}" : data);
        EXPECT_FALSE(loadCurrentSession().has_value());
        EXPECT_FALSE(loadPairedKeySerial().has_value());
        EXPECT_TRUE(readEmergencyEnds().isEmpty());
        EXPECT_EQ(emergencyEndsThisMonth(), 0);
    }
    // A folder where a file should be reads as nothing too.
    QFile::remove(dataFilePath(QStringLiteral("session.json")));
    QDir().mkpath(dataFilePath(QStringLiteral("session.json")));
    EXPECT_FALSE(loadCurrentSession().has_value());
    saveCurrentSession(sampleRecord());  // cannot replace a folder; ignored
    EXPECT_FALSE(loadCurrentSession().has_value());
}

TEST(LocalFiles, PairedKey)
{
    test::FakeTime time(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3, 870), QTimeZone::utc()));
    EXPECT_FALSE(loadPairedKeySerial().has_value());
    savePairedKey(QStringLiteral("A1B2C3"));
    EXPECT_EQ(loadPairedKeySerial(), QStringLiteral("A1B2C3"));
    const std::optional<KeyPairing> pairing =
        KeyPairing::decode(readDataFile(QStringLiteral("paired-key.json")).value_or(""));
    ASSERT_TRUE(pairing.has_value());
    EXPECT_EQ(pairing->pairedAt, time.now());
    // Only the serial matters when reading.
    writeData(QStringLiteral("paired-key.json"), R"({"serial":"Z9","pairedAt":-5,"other":[]})");
    EXPECT_EQ(loadPairedKeySerial(), QStringLiteral("Z9"));
}

TEST(LocalFiles, RecordEmergencyEndAppendsNow)
{
    test::FakeTime time(QDateTime(QDate(2026, 3, 7), QTime(9, 0), QTimeZone::utc()));
    recordEmergencyEnd();
    time.advanceSeconds(90.5);
    recordEmergencyEnd();
    const QList<QDateTime> expected = {QDateTime(QDate(2026, 3, 7), QTime(9, 0), QTimeZone::utc()),
                                       QDateTime(QDate(2026, 3, 7), QTime(9, 1, 30, 500), QTimeZone::utc())};
    EXPECT_EQ(readEmergencyEnds(), expected);
    EXPECT_EQ(decodeDateList(readDataFile(QStringLiteral("emergency-ends.json")).value_or("")), expected);
}

TEST(LocalFiles, RecordEmergencyEndReplacesAnUndecodableFileWithOneDate)
{
    test::FakeTime time;
    writeData(QStringLiteral("emergency-ends.json"), "[1, 2, \"three\"");
    recordEmergencyEnd();
    EXPECT_EQ(readEmergencyEnds(), QList<QDateTime>{time.now()});
}

TEST(LocalFiles, EmergencyEndsThisMonthCountsTheLocalCalendarMonth)
{
    // Mid-month, so the count does not depend on the zone the tests run in.
    test::FakeTime time(QDateTime(QDate(2026, 3, 15), QTime(12, 0)));
    writeEmergencyEnds({QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 2, 28), QTime(23, 59)),
                        QDateTime(QDate(2025, 3, 10), QTime(12, 0)), QDateTime(QDate(2026, 3, 31), QTime(23, 59)),
                        QDateTime(QDate(2026, 3, 15), QTime(11, 0)), QDateTime(QDate(2026, 4, 1), QTime(0, 0))});
    EXPECT_EQ(emergencyEndsThisMonth(), 3);
    EXPECT_EQ(readEmergencyEnds().size(), 6);
}

// The count is kept between reads: it must still follow every change of the list.
TEST(LocalFiles, TheMonthsEmergencyCountFollowsNewEndsOtherWritersAndTheTurnOfTheMonth)
{
    test::FakeTime time(QDateTime(QDate(2026, 3, 30), QTime(12, 0)));
    writeEmergencyEnds({QDateTime(QDate(2026, 3, 2), QTime(8, 0)), QDateTime(QDate(2026, 2, 2), QTime(8, 0))});
    EXPECT_EQ(emergencyEndsThisMonth(), 1);

    const struct {
        const char* what;
        std::function<void()> change;
        int expected;
    } steps[] = {
        {"an emergency end", [] { recordEmergencyEnd(); }, 2},
        {"the phone's list", [] { writeEmergencyEnds({now(), now(), now()}); }, 3},
        // Another writer replaces the file in place.
        {"a file written by someone else",
         [] { writeData(QStringLiteral("emergency-ends.json"), *encodeDateList({now().addDays(-40)})); }, 0},
        {"the file removed", [] { QFile::remove(dataFilePath(QStringLiteral("emergency-ends.json"))); }, 0},
        {"two this month, one next", [] { writeEmergencyEnds({now(), now(), now().addDays(3)}); }, 2},
        {"the turn of the month", [&time] { time.advanceSeconds(3 * 86400.0); }, 1},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(emergencyEndsThisMonth(), step.expected) << step.what;
        EXPECT_EQ(emergencyEndsThisMonth(), step.expected) << step.what;
    }
}

TEST(LocalFiles, KeyDisabledMarkerIsAnyItemOfThatName)
{
    const QString path = dataFilePath(QStringLiteral("key-disabled"));
    EXPECT_FALSE(keyDisabledMarkerExists());
    writeRaw(path, {});
    EXPECT_TRUE(keyDisabledMarkerExists());
    QFile::remove(path);
    EXPECT_FALSE(keyDisabledMarkerExists());
    QDir().mkpath(path);
    EXPECT_TRUE(keyDisabledMarkerExists());
    QDir().rmdir(path);
    ASSERT_TRUE(QFile::link(dataFilePath(QStringLiteral("nowhere")), path));
    EXPECT_TRUE(keyDisabledMarkerExists());
}

TEST(LocalFiles, AtomicWriteReplacesTheWholeFile)
{
    writeData(QStringLiteral("x.json"), QByteArray(4096, 'x'));
    EXPECT_TRUE(writeDataFileAtomically(QStringLiteral("x.json"), "[]"));
    EXPECT_EQ(readDataFile(QStringLiteral("x.json")), QByteArray("[]"));
    EXPECT_FALSE(writeDataFileAtomically(QStringLiteral("missing-folder/x.json"), "[]"));
    EXPECT_FALSE(readDataFile(QStringLiteral("missing-folder/x.json")).has_value());
}

} // namespace mivo
