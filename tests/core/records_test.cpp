/*
 * Checks how saved records (sessions, preferences, the key pairing, date lists) are written as
 * JSON and read back, and that the decoders refuse bad input. Many tests take the encoding of
 * fullRecord, change one key through objectOf and bytesOf, and hand the result to a decoder, so
 * that a refusal can be traced to that one change. A decoder refuses with an empty optional, and
 * so does an encoder that meets a value without a JSON form. The last two tests fill a session
 * through addTemptation beyond its list, and the final one also goes through saveCurrentSession
 * and loadCurrentSession, so it writes to the data folder.
 */
#include "core/localfiles.h"
#include "core/records.h"
#include "core/sitedomains.h"
#include "support/fuzzseeds.h"

#include <QFile>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <random>

#include <cmath>
#include <limits>

namespace mivo {

namespace {

// Builds dates in UTC, so that equality checks and expected second counts do not depend on the
// time zone of the machine running the tests.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

SessionRecord fullRecord()
{
    SessionRecord record;
    record.id = QStringLiteral("0F8A3C2E-7B1D-4E5F-9A6B-1C2D3E4F5A6B");
    record.startedAt = utc(2026, 3, 7, 9, 5, 3, 250);
    record.endsAt = record.startedAt.addDays(365);
    record.minutes = 525600;
    // The non-ASCII site and the quoted app name below make the round trip cover UTF-8 and JSON
    // escaping.
    record.sites = {QStringLiteral("example.com"), QStringLiteral("b\u00fccher.de")};
    record.apps = {QStringLiteral("Mail"), QStringLiteral("Say \"hi\"")};
    record.domains = {QStringLiteral("example.com"), QStringLiteral("cdn.example.com")};
    record.quitApps = {QStringLiteral("/usr/share/applications/mail.desktop")};
    record.test = false;
    record.activeSeconds = 1234.5;
    record.temptations = QList<Temptation>{{record.startedAt.addSecs(60), QStringLiteral("example.com")}};
    record.activeByHour = QMap<QString, double>{{QStringLiteral("2026-03-07 09"), 1234.5}};
    return record;
}

// Bytes that do not parse, or whose top level is not an object, give an empty object, so a caller
// that counts keys or looks up values fails its check instead of crashing.
QJsonObject objectOf(const QByteArray& data)
{
    return QJsonDocument::fromJson(data).object();
}

// QJsonObject keeps its keys sorted, so the order of keys in these bytes says nothing about the
// order in which a test inserted them.
QByteArray bytesOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Each seed of the records' fuzz corpus decodes as the file it stands for, so that fuzzing starts
// on the decoders' success paths; among them a session with unlisted temptations.
TEST(Records, EachFuzzSeedDecodesAsWhatItStandsFor)
{
    const auto session = [](const QByteArray& b) { return SessionRecord::decode(b).has_value(); };
    test::expectEachSeedReads("records", {
        {QStringLiteral("dates"), [](const QByteArray& b) { return decodeDateList(b).has_value(); }},
        {QStringLiteral("key"), [](const QByteArray& b) { return KeyPairing::decode(b).has_value(); }},
        {QStringLiteral("prefs"), [](const QByteArray& b) { return MivoPrefs::decode(b).has_value(); }},
        {QStringLiteral("session"), session},
        {QStringLiteral("testsession"), session},
        {QStringLiteral("unlisted"),
         [](const QByteArray& b) {
             // Decoding alone would prove too little for this seed, because a record without
             // unlistedTemptations decodes too. The chain tests each optional before it is
             // dereferenced.
             const auto record = SessionRecord::decode(b);
             return record && record->unlistedTemptations && record->unlistedTemptations->count > 0 &&
                    !record->unlistedTemptations->byName.isEmpty();
         }},
    });
    // The path is joined at compile time, so the test does not depend on the working directory.
    // The dictionary offers the fuzzer whole key names, which it would otherwise have to find byte
    // by byte.
    QFile dictionary(QStringLiteral(MIVO_SOURCE_DIR "/fuzz/dict/records.dict"));
    ASSERT_TRUE(dictionary.open(QIODevice::ReadOnly));
    EXPECT_TRUE(dictionary.readAll().contains("unlistedTemptations"));
}

// Pins both directions of the conversion around its zero point: one minute and 250 ms into 2001 is
// 60.25, and one second before 2001 is -1.
TEST(Records, DatesAreSecondsSince2001WithFractions)
{
    EXPECT_EQ(referenceDate(), utc(2001, 1, 1));
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(utc(2001, 1, 1, 0, 1, 0, 250)), 60.25);
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(utc(2000, 12, 31, 23, 59, 59)), -1.0);
    EXPECT_EQ(dateFromReferenceSeconds(60.25), utc(2001, 1, 1, 0, 1, 0, 250));
    EXPECT_EQ(dateFromReferenceSeconds(-1.0), utc(2000, 12, 31, 23, 59, 59));
    // Infinity and NaN name no date, and the finite values do not fit a signed 64-bit integer,
    // which ends near 9.22e18. Converting such a double to an integer is undefined in C++, so the
    // range has to be checked first.
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300, 9.3e18})
        EXPECT_FALSE(dateFromReferenceSeconds(bad).has_value()) << bad;
    // An invalid QDateTime has no second count to write, and a string is refused even when its
    // text is a number.
    EXPECT_FALSE(encodeDate(QDateTime()).has_value());
    EXPECT_FALSE(decodeDate(QJsonValue(QStringLiteral("60"))).has_value());
}

// Fixes the written form as well as the round trip. A round trip alone would not notice a renamed
// key, because encoder and decoder would change together.
TEST(Records, SessionRecordRoundTripsWithAllTwelveKeysCompact)
{
    const SessionRecord record = fullRecord();
    const std::optional<QByteArray> data = record.encode();
    ASSERT_TRUE(data.has_value());
    EXPECT_FALSE(data->contains('\n'));
    EXPECT_FALSE(data->contains(": "));
    const QJsonObject object = objectOf(*data);
    // Nine required keys and three optional ones. An unset unlistedTemptations must not add a
    // thirteenth.
    EXPECT_EQ(object.keys().size(), 12);
    EXPECT_DOUBLE_EQ(object.value(QStringLiteral("startedAt")).toDouble(),
                     secondsSinceReferenceDate(record.startedAt));
    // toInteger falls back to 0 for anything but a whole number, so this also fails if minutes is
    // written as text.
    EXPECT_EQ(object.value(QStringLiteral("minutes")).toInteger(), 525600);
    EXPECT_TRUE(object.value(QStringLiteral("test")).isBool());
    // The date inside a temptation uses the same second count as the dates of the record itself,
    // here startedAt plus 60.
    EXPECT_DOUBLE_EQ(object.value(QStringLiteral("temptations")).toArray().at(0).toObject()
                         .value(QStringLiteral("at")).toDouble(),
                     secondsSinceReferenceDate(record.startedAt) + 60);

    const std::optional<SessionRecord> decoded = SessionRecord::decode(*data);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, record);
}

// Separates two cases that are easily mixed up: an optional key that is absent or null reads as
// unset, while one holding the wrong type fails the whole record instead of being dropped.
TEST(Records, SessionRecordOptionalsMayBeMissingOrNullButNotMistyped)
{
    QJsonObject object = objectOf(*fullRecord().encode());
    object.remove(QStringLiteral("activeSeconds"));
    object.remove(QStringLiteral("temptations"));
    // Null has to read like absence, and the unknown key added next must not fail the record, so
    // that a writer can add keys without locking out this reader.
    object.insert(QStringLiteral("activeByHour"), QJsonValue::Null);
    object.insert(QStringLiteral("somethingNew"), QStringLiteral("ignored"));
    std::optional<SessionRecord> decoded = SessionRecord::decode(bytesOf(object));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FALSE(decoded->activeSeconds.has_value());
    EXPECT_FALSE(decoded->temptations.has_value());
    EXPECT_FALSE(decoded->activeByHour.has_value());
    // These two accessors put a default in place of an unset field, so their callers need not
    // check the optional themselves.
    EXPECT_EQ(decoded->activeSecondsOrZero(), 0.0);
    EXPECT_TRUE(decoded->temptationsOrEmpty().isEmpty());

    // Absent fields are left out when written again.
    const QJsonObject again = objectOf(*decoded->encode());
    // Twelve keys less the three unset ones: the null is not written back as null, and
    // somethingNew is not carried over.
    EXPECT_EQ(again.keys().size(), 9);

    // A wrongly typed value and the optional key it is put under. One key may have several rows.
    struct Bad {
        const char* key;
        QJsonValue value;
    };
    // A valid entry in front of a bad one shows that elements after the first are checked too.
    const QJsonObject goodTemptation{{QStringLiteral("at"), 1.0}, {QStringLiteral("what"), QStringLiteral("x")}};
    for (const Bad& bad : {Bad{"activeSeconds", QStringLiteral("12")},
                           Bad{"temptations", QJsonObject{}},
                           Bad{"temptations", QJsonArray{goodTemptation, QJsonObject{{QStringLiteral("at"), 1.0}}}},
                           Bad{"temptations", QJsonArray{goodTemptation, QJsonValue::Null}},
                           Bad{"activeByHour", QJsonArray{}},
                           Bad{"activeByHour", QJsonObject{{QStringLiteral("2026-03-07 09"), QStringLiteral("1")}}}}) {
        // A new object for each row, so that the row's value is the single thing wrong with the
        // record.
        QJsonObject mistyped = objectOf(*fullRecord().encode());
        mistyped.insert(QLatin1String(bad.key), bad.value);
        EXPECT_FALSE(SessionRecord::decode(bytesOf(mistyped)).has_value()) << bad.key;
    }
}

// Puts each of the nine required keys through three faults: absent, null and mistyped. The good
// object is copied each time and stays unchanged.
TEST(Records, SessionRecordFailsWhenARequiredKeyIsMissingNullOrMistyped)
{
    const QJsonObject good = objectOf(*fullRecord().encode());
    // One value for each JSON type except null, which has its own check below.
    const QJsonValue wrongTypes[] = {QJsonValue(true), QJsonValue(7.0), QJsonValue(QStringLiteral("x")),
                                     QJsonArray{}, QJsonObject{}};
    for (const char* key : {"id", "startedAt", "endsAt", "minutes", "sites", "apps", "domains",
                            "quitApps", "test"}) {
        QJsonObject missing = good;
        missing.remove(QLatin1String(key));
        EXPECT_FALSE(SessionRecord::decode(bytesOf(missing)).has_value()) << key;
        QJsonObject null = good;
        null.insert(QLatin1String(key), QJsonValue::Null);
        EXPECT_FALSE(SessionRecord::decode(bytesOf(null)).has_value()) << key;
        for (const QJsonValue& wrong : wrongTypes) {
            // A value of the key's own type is not mistyped: 7.0 is a proper number for minutes,
            // so trying it would report a false failure. That leaves four wrong types for each
            // key.
            if (wrong.type() == good.value(QLatin1String(key)).type())
                continue;
            QJsonObject mistyped = good;
            mistyped.insert(QLatin1String(key), wrong);
            EXPECT_FALSE(SessionRecord::decode(bytesOf(mistyped)).has_value())
                << key << " as type " << int(wrong.type());
        }
    }
    // A list holding anything but strings.
    QJsonObject mixed = good;
    // The first element is a proper string, so a decoder that looked only at element 0 would
    // accept this list.
    mixed.insert(QStringLiteral("quitApps"), QJsonArray{QStringLiteral("a"), 1});
    EXPECT_FALSE(SessionRecord::decode(bytesOf(mixed)).has_value());
}

// What counts is the value and not its spelling: 30, 30.0 and 1e3 are whole, 30.5 is not. Numbers
// outside the signed 64-bit range are refused, not clamped to the nearest limit.
TEST(Records, MinutesMustBeAWholeSigned64BitNumber)
{
    // The literal as it appears in the JSON text and the minutes it must give. With nullopt the
    // whole record must be refused.
    struct Case {
        const char* json;
        std::optional<qint64> expected;
    };
    // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, so this row
    // fails if integers pass through a double. 9223372036854775808 is 2^63, one above the largest
    // value, and must not wrap round to a negative number.
    for (const Case& c : {Case{"30", 30}, Case{"30.0", 30}, Case{"1e3", 1000}, Case{"-0.0", 0},
                          Case{"9223372036854775807", std::numeric_limits<qint64>::max()},
                          Case{"-9223372036854775808", std::numeric_limits<qint64>::min()},
                          Case{"9007199254740993", 9007199254740993LL},
                          Case{"30.5", std::nullopt}, Case{"1e20", std::nullopt},
                          Case{"-1e20", std::nullopt}, Case{"9223372036854775808", std::nullopt},
                          Case{"9.3e18", std::nullopt}, Case{"1e308", std::nullopt},
                          Case{"\"30\"", std::nullopt}, Case{"true", std::nullopt}}) {
        QByteArray data = *fullRecord().encode();
        // The text is patched directly because a QJsonValue would lose the spelling under test,
        // such as 30.0 against 30. The comma in the pattern matches because other keys are written
        // before minutes.
        data.replace(",\"minutes\":525600", QByteArray(",\"minutes\":") + c.json);
        // If the pattern were not found, the record would keep its 525600 and the cases would fail
        // for a misleading reason. This stops the test and shows the data instead.
        ASSERT_NE(data, *fullRecord().encode()) << "minutes not found in " << data.constData();
        const std::optional<SessionRecord> decoded = SessionRecord::decode(data);
        if (c.expected) {
            ASSERT_TRUE(decoded.has_value()) << c.json;
            EXPECT_EQ(decoded->minutes, *c.expected) << c.json;
        } else {
            EXPECT_FALSE(decoded.has_value()) << c.json;
        }
    }
}

// JSON has no form for infinity or NaN, and an invalid date has no number, so encode must give
// nothing at all rather than a record with a gap in it.
TEST(Records, UnrepresentableValuesNeverEncodeOrDecode)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {inf, -inf, nan}) {
        SessionRecord record = fullRecord();
        record.activeSeconds = bad;
        EXPECT_FALSE(record.encode().has_value());
        record = fullRecord();
        // The map already holds a good hour, so the encoder has to look at each entry and not just
        // at the first.
        record.activeByHour->insert(QStringLiteral("2026-03-07 10"), bad);
        EXPECT_FALSE(record.encode().has_value());
    }
    SessionRecord record = fullRecord();
    record.endsAt = QDateTime();
    EXPECT_FALSE(record.encode().has_value());
    record = fullRecord();
    // The temptation before this one is valid, so again the whole list has to be checked.
    record.temptations->append(Temptation{QDateTime(), QStringLiteral("x")});
    EXPECT_FALSE(record.encode().has_value());

    // A date no calendar can hold fails the record instead of wrapping around.
    QJsonObject object = objectOf(*fullRecord().encode());
    object.insert(QStringLiteral("endsAt"), 1e300);
    EXPECT_FALSE(SessionRecord::decode(bytesOf(object)).has_value());
    EXPECT_FALSE(SessionRecord::decode(QByteArray(R"({"id":"x","startedAt":1e999})")).has_value());
}

// Input that is no record at all: nothing, JSON of the wrong kind, a record cut in half, bytes
// that are not UTF-8, and zero bytes. The three decoders share the list because each of them
// expects an object.
TEST(Records, GarbageNeverDecodes)
{
    const QByteArray good = *fullRecord().encode();
    // The explicit length keeps the zero bytes in the data. Without it the array would end at the
    // first of them and merely repeat the empty case.
    for (const QByteArray& data : {QByteArray(), QByteArray("null"), QByteArray("[]"), QByteArray("42"),
                                   QByteArray("{"), good.left(good.size() / 2),
                                   QByteArray("\xff\xfe{\"id\":1}", 11), QByteArray("\0\0\0", 3)}) {
        // Shown in hex, since the data may hold zero bytes or invalid text.
        EXPECT_FALSE(SessionRecord::decode(data).has_value()) << data.toHex().constData();
        EXPECT_FALSE(MivoPrefs::decode(data).has_value());
        EXPECT_FALSE(KeyPairing::decode(data).has_value());
    }
}

// Here encode returns plain bytes and not an optional, as two lists of strings and an integer hold
// neither a date nor a double that could fail.
TEST(Records, PrefsCoding)
{
    const MivoPrefs prefs{{QStringLiteral("example.com")}, {QStringLiteral("Mail")}, 25};
    const QByteArray data = prefs.encode();
    EXPECT_EQ(objectOf(data).keys(), (QStringList{QStringLiteral("apps"), QStringLiteral("minutes"),
                                                  QStringLiteral("sites")}));
    EXPECT_EQ(MivoPrefs::decode(data), prefs);
    // Preferences have no optional fields in this sense: a missing minutes key fails, and so does
    // a null list.
    EXPECT_FALSE(MivoPrefs::decode(R"({"sites":[],"apps":[]})").has_value());
    EXPECT_FALSE(MivoPrefs::decode(R"({"sites":[],"apps":null,"minutes":5})").has_value());
    EXPECT_FALSE(MivoPrefs::decode(R"({"sites":[],"apps":[],"minutes":5.5})").has_value());
    // Minutes are checked for being whole but not for their range, so -5 comes back as it is and
    // the caller has to deal with it. The unknown key x is ignored.
    EXPECT_EQ(MivoPrefs::decode(R"({"sites":[],"apps":[],"minutes":-5,"x":1})"),
              (MivoPrefs{{}, {}, -5}));

    const MivoPrefs defaults = MivoPrefs::defaults();
    EXPECT_EQ(defaults.sites, defaultSites());
    EXPECT_TRUE(defaults.apps.isEmpty());
    EXPECT_EQ(defaults.minutes, 50);
}

TEST(Records, KeyPairingCoding)
{
    // 0.87 has no exact binary form, so the equality below holds only if decoding brings the
    // seconds back to the right millisecond.
    const KeyPairing pairing{QStringLiteral("A1B2C3"), utc(2026, 3, 7, 9, 5, 3, 870)};
    const std::optional<KeyPairing> decoded = KeyPairing::decode(*pairing.encode());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, pairing);
    EXPECT_FALSE(KeyPairing::decode(R"({"serial":"A1"})").has_value());
    EXPECT_FALSE(KeyPairing::decode(R"({"serial":12,"pairedAt":1})").has_value());
    // The optional result is needed because pairedAt may be an invalid date.
    EXPECT_FALSE((KeyPairing{QStringLiteral("x"), QDateTime()}.encode().has_value()));
}

// Ties the defaults to positions in the table: rows 0, 1, 2, 4, 5 and 6, without row 3. Inserting
// or reordering rows in companionDomains therefore affects the defaults and this test.
TEST(Records, DefaultSitesAreTheTableKeysWithoutTheFourth)
{
    const QList<CompanionRow>& table = companionDomains();
    const QStringList expected = {table[0].key, table[1].key, table[2].key,
                                  table[4].key, table[5].key, table[6].key};
    EXPECT_EQ(defaultSites(), expected);
    // The defaults must already be in normal form, or the same sites would compare as different
    // before and after normalizing.
    EXPECT_EQ(normalizeSites(defaultSites()), defaultSites());
}

TEST(Records, DateListCoding)
{
    const QList<QDateTime> dates = {utc(2026, 3, 1), utc(2026, 2, 28, 12, 0, 0, 500)};
    const std::optional<QByteArray> data = encodeDateList(dates);
    ASSERT_TRUE(data.has_value());
    // 2026-03-01 is 9190 days after 2001-01-01, and 9190 * 86400 = 794016000. The other date lies
    // 43199.5 seconds earlier, which gives 793972800.5. The later date stays first, so the list is
    // not sorted on writing.
    EXPECT_EQ(*data, QByteArray("[794016000,793972800.5]"));
    EXPECT_EQ(decodeDateList(*data), dates);
    EXPECT_EQ(decodeDateList("[]"), QList<QDateTime>{});
    // One bad element fails the whole list, so a caller does not get a shorter list that looks
    // complete.
    for (const char* bad : {"", "{}", "[1,\"2\"]", "[1,null]", "[1e300]", "[1", "\xff"})
        EXPECT_FALSE(decodeDateList(bad).has_value()) << bad;
    EXPECT_FALSE(encodeDateList({QDateTime()}).has_value());
}

// Whatever a date list reads as is saved back unchanged, so that repeated saves never move a date.
TEST(Records, DecodedDatesSaveBackToThemselves)
{
    // Found by fuzzing: this far out, each save moved the last date by a millisecond.
    EXPECT_FALSE(decodeDateList("[5,2,4444444444444.444]").has_value());

    // True when the data is refused, or when reading, writing and reading again gives the same
    // dates and then the same bytes.
    const auto stable = [](const QByteArray& data) {
        const std::optional<QList<QDateTime>> first = decodeDateList(data);
        if (!first)
            return true; // refused: nothing to save
        // A list that can be read but not written counts as unstable, because the next save would
        // lose it.
        const std::optional<QByteArray> saved = encodeDateList(*first);
        if (!saved)
            return false;
        // first holds a value here, so when the left side is true the list read again holds one
        // too, and the right side may dereference it. Swapping the two sides would lose that
        // guard.
        return decodeDateList(*saved) == first && encodeDateList(*decodeDateList(*saved)) == saved;
    };
    // Large values, where a double has fewer bits left for the fraction, and half milliseconds
    // such as 0.0005, where rounding could go either way.
    const QList<QByteArray> cases = {"[5,2,44444444444.444]", "[99999999999.9995,-99999999999.9995]",
                                     "[1e11,-1e11]", "[100000000000.001]", "[0.0005,-0.0005,1.0015]",
                                     "[12345678901.2345]"};
    for (const QByteArray& data : cases)
        EXPECT_TRUE(stable(data)) << data.constData();
    // The fixed seed makes repeated runs try the same numbers, so a failure can be reproduced.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> seconds(-1e11, 1e11);
    for (int i = 0; i < 20000; ++i) {
        // 17 significant digits are enough for any double to read back as the same double.
        const QByteArray data = "[" + QByteArray::number(seconds(random), 'g', 17) + "]";
        ASSERT_TRUE(stable(data)) << data.constData();
    }
    // A date beyond the range is not written, as it could not be read back.
    EXPECT_FALSE(encodeDate(referenceDate().addSecs(qint64(2e11))).has_value());
}

} // namespace mivo

namespace mivo {

// Past kMaxListedTemptations a session counts its temptations instead of listing them, per name
// up to kMaxUnlistedTemptationNames names, under a key of its own: the listed ones keep the form
// every reader knows, and a reader without the key still reads the record.
TEST(Records, TemptationsPastTheListAreCountedPerNameUnderAKeyOfTheirOwn)
{
    SessionRecord record = fullRecord();
    // The entry from fullRecord is cleared first, so that the loop fills the list to exactly its
    // limit.
    record.temptations = QList<Temptation>{};
    // addTemptation returns true while an entry goes into the list and false once it is merely
    // counted.
    for (qsizetype i = 0; i < kMaxListedTemptations; ++i)
        ASSERT_TRUE(record.addTemptation(Temptation{record.startedAt.addSecs(i), QStringLiteral("listed.example")}));
    // Reaching the limit is not passing it: the counter appears only with the first entry beyond
    // the list.
    EXPECT_FALSE(record.unlistedTemptations.has_value());
    // 700 more over 600 names: the first 100 names come twice, the last 100 find no room.
    for (int i = 0; i < 700; ++i)
        EXPECT_FALSE(record.addTemptation(Temptation{record.startedAt.addSecs(kMaxListedTemptations + i),
                                                     QStringLiteral("n%1.example").arg(i % 600)}));
    EXPECT_EQ(record.temptationsOrEmpty().size(), kMaxListedTemptations);
    EXPECT_EQ(record.temptationCount(), kMaxListedTemptations + 700);
    ASSERT_TRUE(record.unlistedTemptations.has_value());
    // The total includes entries that found no room for their name. By name there are 100 * 2 +
    // 400 * 1 = 600, and the other 100 show up in this count alone.
    EXPECT_EQ(record.unlistedTemptations->count, 700);
    const QMap<QString, qint64> byName = record.unlistedTemptationsByName();
    EXPECT_EQ(byName.size(), kMaxUnlistedTemptationNames);
    // The map is full once n499 is in, yet n0 to n99 return at i = 600 to 699 and still rise to 2.
    // A full map turns away new names, not known ones.
    EXPECT_EQ(byName.value(QStringLiteral("n0.example")), 2);
    EXPECT_EQ(byName.value(QStringLiteral("n99.example")), 2);
    EXPECT_EQ(byName.value(QStringLiteral("n100.example")), 1);
    EXPECT_FALSE(byName.contains(QStringLiteral("n500.example")));

    const std::optional<QByteArray> data = record.encode();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(SessionRecord::decode(*data), record);
    const QJsonObject object = objectOf(*data);
    const QJsonArray listed = object.value(QStringLiteral("temptations")).toArray();
    ASSERT_EQ(listed.size(), kMaxListedTemptations);
    // Even in a record that also counts, a listed entry has just its two keys.
    EXPECT_EQ(listed.last().toObject().keys(), (QStringList{QStringLiteral("at"), QStringLiteral("what")}));
    EXPECT_EQ(object.value(QStringLiteral("unlistedTemptations")).toObject().value(QStringLiteral("count")).toInteger(),
              700);

    // Without the key (a record written before it, or by a writer that does not know it) the
    // record reads with only its listed temptations.
    QJsonObject withoutKey = object;
    withoutKey.remove(QStringLiteral("unlistedTemptations"));
    const std::optional<SessionRecord> older = SessionRecord::decode(bytesOf(withoutKey));
    ASSERT_TRUE(older.has_value());
    EXPECT_FALSE(older->unlistedTemptations.has_value());
    EXPECT_EQ(older->temptationCount(), kMaxListedTemptations);

    // A valid byName for the rows in which the count alone is at fault.
    const QJsonObject names{{QStringLiteral("a.example"), 2}};
    // The key needs an object with a numeric count that is not negative and a byName whose values
    // are whole and not negative. Leaving the key out is accepted, but a fault inside it fails the
    // whole record.
    for (const QJsonValue& bad : {QJsonValue(QJsonArray{}), QJsonValue(7),
                                  QJsonValue(QJsonObject{{QStringLiteral("count"), -1}, {QStringLiteral("byName"), names}}),
                                  QJsonValue(QJsonObject{{QStringLiteral("count"), QStringLiteral("2")}, {QStringLiteral("byName"), names}}),
                                  QJsonValue(QJsonObject{{QStringLiteral("count"), 2}}),
                                  QJsonValue(QJsonObject{{QStringLiteral("count"), 2}, {QStringLiteral("byName"), QJsonObject{{QStringLiteral("a"), 1.5}}}}),
                                  QJsonValue(QJsonObject{{QStringLiteral("count"), 2}, {QStringLiteral("byName"), QJsonObject{{QStringLiteral("a"), -1}}}})}) {
        QJsonObject mistyped = object;
        mistyped.insert(QStringLiteral("unlistedTemptations"), bad);
        // The bad value is wrapped in an object because a QJsonDocument takes only an object or an
        // array at its top level.
        EXPECT_FALSE(SessionRecord::decode(bytesOf(mistyped)).has_value())
            << QJsonDocument(QJsonObject{{QStringLiteral("v"), bad}}).toJson(QJsonDocument::Compact).toStdString();
    }
}

// The longest session there can be (a year of hours), with 100,000 temptations of the longest
// host names, each one a name of its own: "session.json" stays far below the size its reader
// accepts, and reads back as written.
TEST(Records, ASessionAtEveryCapIsWrittenFarBelowTheSizeItsReaderAccepts)
{
    SessionRecord record = fullRecord();
    record.temptations = QList<Temptation>{};
    record.activeByHour = QMap<QString, double>{};
    // 366 * 24 = 8784 keys. Full-hour steps in UTC give each step a key of its own, while in a
    // local zone the hour repeated at a clock change would merge two of them.
    for (int hour = 0; hour < 366 * 24; ++hour)
        record.activeByHour->insert(record.startedAt.addSecs(qint64(hour) * 3600).toString(QStringLiteral("yyyy-MM-dd HH")),
                                    3599.999);
    // 63 characters is the longest label DNS allows.
    const QString longLabel(63, u'x');
    for (int i = 0; i < 100'000; ++i) {
        // The first arg puts the number, padded to six digits, in place of %1, which makes each
        // host distinct. The second fills all three %2 places at once.
        const QString host = QStringLiteral("%1.%2.%2.%2.example").arg(i, 6, 10, QLatin1Char('0')).arg(longLabel);
        // The result is not checked because both answers occur: true until the list is full, false
        // from then on. Steps of 1001 ms give nearly all dates a fraction, which takes more digits
        // in the file.
        record.addTemptation(Temptation{record.startedAt.addMSecs(qint64(i) * 1001), host.left(253)});
    }
    EXPECT_EQ(record.temptationCount(), 100'000);

    // Saving to the folder and reading the raw file measures what is really stored, and loading it
    // afterwards shows that its reader accepts it.
    saveCurrentSession(record);
    const std::optional<QByteArray> written = readDataFile(QStringLiteral("session.json"));
    ASSERT_TRUE(written.has_value());
    // Half the limit leaves room for fields that are short in this record, such as sites and apps.
    EXPECT_LT(written->size(), kMaxDataFileBytes / 2);
    EXPECT_EQ(loadCurrentSession(), record);
}

} // namespace mivo
