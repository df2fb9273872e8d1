#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace mivo {

// Dates in the local JSON files are numbers of seconds since 2001-01-01T00:00:00Z, fractions kept
// (to the millisecond that QDateTime holds).

// 2001-01-01T00:00:00Z.
QDateTime referenceDate();
// Seconds from the reference date to the date (negative before it). The date must be valid.
double secondsSinceReferenceDate(const QDateTime& date);
// The UTC date that many seconds after the reference date; none when the number is not finite or
// lies beyond the range a date can hold.
std::optional<QDateTime> dateFromReferenceSeconds(double seconds);

// A date as a JSON number; none when the date is invalid (it then cannot be written).
std::optional<QJsonValue> encodeDate(const QDateTime& date);
// A JSON number as a date; none for any other JSON type or a number no date can hold.
std::optional<QDateTime> decodeDate(const QJsonValue& value);

// A JSON number as a signed 64-bit integer; none for another type, a fraction, or a number out of
// range.
std::optional<qint64> decodeInt64(const QJsonValue& value);
// A JSON array of strings; none for another type or when any element is not a string.
std::optional<QStringList> decodeStringList(const QJsonValue& value);

// A list of dates (the emergency ends) as a compact JSON array, and back. Encoding fails when a
// date is invalid; decoding fails unless the data is an array whose every element is a date.
std::optional<QByteArray> encodeDateList(const QList<QDateTime>& dates);
std::optional<QList<QDateTime>> decodeDateList(const QByteArray& data);

// One blocked attempt during a session.
struct Temptation {
    QDateTime at;  // when it happened
    QString what;  // the site's host without "www.", or the application's name

    std::optional<QJsonObject> toJson() const;
    static std::optional<Temptation> fromJson(const QJsonValue& value);

    bool operator==(const Temptation& other) const = default;
};

// A session lists its temptations one by one up to this many; those past it are only counted
// (UnlistedTemptations), so that "session.json" stays far below the size its reader accepts
// however long the session runs.
inline constexpr qsizetype kMaxListedTemptations = 5000;
// Names counted one by one past the list; the total counts the temptations of any further names.
inline constexpr qsizetype kMaxUnlistedTemptationNames = 500;

// The temptations of a session past the listed ones: how many, and how many per name (the site's
// host without "www.", or the application's name).
struct UnlistedTemptations {
    qint64 count = 0;
    QMap<QString, qint64> byName;

    QJsonObject toJson() const;
    static std::optional<UnlistedTemptations> fromJson(const QJsonValue& value);

    bool operator==(const UnlistedTemptations& other) const = default;
};

// One focus session: the running one in "session.json", and the unit handed to the history, the
// league outbox and the phone when it ends.
struct SessionRecord {
    QString id;           // upper-case hyphenated UUID, or the phone's identifier
    QDateTime startedAt;
    QDateTime endsAt;     // the backstop (365 days for a keyed session) or a test's end
    qint64 minutes = 0;   // planned length in whole minutes
    QStringList sites;    // normalised sites
    QStringList apps;     // application names as the block list holds them
    QStringList domains;  // sites with their companion domains
    QStringList quitApps; // bundle paths quit at the start, reopened at the end
    bool test = false;
    // Absent in files written without them; callers read absent as 0 / empty.
    std::optional<double> activeSeconds;
    std::optional<QList<Temptation>> temptations;
    std::optional<QMap<QString, double>> activeByHour;  // keyed by hourKeyFormatter text
    // The temptations past the first kMaxListedTemptations, counted rather than listed. Absent
    // until there are any (and in files written without them).
    std::optional<UnlistedTemptations> unlistedTemptations;

    // None when the record holds something JSON cannot carry (an invalid date, a non-finite
    // number).
    std::optional<QJsonObject> toJson() const;
    std::optional<QByteArray> encode() const;  // compact JSON
    static std::optional<SessionRecord> fromJson(const QJsonValue& value);
    static std::optional<SessionRecord> decode(const QByteArray& data);

    // activeSeconds, temptations and activeByHour with absent read as 0 / empty.
    double activeSecondsOrZero() const { return activeSeconds.value_or(0.0); }
    QList<Temptation> temptationsOrEmpty() const { return temptations.value_or(QList<Temptation>{}); }
    QMap<QString, double> activeByHourOrEmpty() const
    {
        return activeByHour.value_or(QMap<QString, double>{});
    }
    // Every temptation of the session: the listed ones and those counted past them.
    qint64 temptationCount() const;
    // The counts per name of the temptations past the listed ones.
    QMap<QString, qint64> unlistedTemptationsByName() const
    {
        return unlistedTemptations ? unlistedTemptations->byName : QMap<QString, qint64>{};
    }
    // Adds a temptation: listed while fewer than kMaxListedTemptations are, else counted.
    // Returns whether it was listed.
    bool addTemptation(const Temptation& temptation);

    bool operator==(const SessionRecord& other) const = default;
};

// The saved block list.
struct MivoPrefs {
    QStringList sites;
    QStringList apps;
    qint64 minutes = 50;  // default session length, stored and handed on only

    QJsonObject toJson() const;
    QByteArray encode() const;
    static std::optional<MivoPrefs> fromJson(const QJsonValue& value);
    static std::optional<MivoPrefs> decode(const QByteArray& data);

    // defaultSites(), no applications, 50 minutes.
    static MivoPrefs defaults();

    bool operator==(const MivoPrefs& other) const = default;
};

// The paired USB key.
struct KeyPairing {
    QString serial;
    QDateTime pairedAt;

    std::optional<QJsonObject> toJson() const;
    std::optional<QByteArray> encode() const;
    static std::optional<KeyPairing> fromJson(const QJsonValue& value);
    static std::optional<KeyPairing> decode(const QByteArray& data);

    bool operator==(const KeyPairing& other) const = default;
};

// The built-in block list: the key sites of the companion table in its order, without the second
// name of the site that has two.
QStringList defaultSites();

} // namespace mivo
