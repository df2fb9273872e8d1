#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace mivo {

// The records the league code exchanges with the league service and keeps in its files. Each reads
// and writes its own snake-case keys. Reading: a required key that is missing, null or of another
// JSON type fails the whole record; an optional key that is missing or null reads as absent;
// unknown keys are ignored. Writing: absent optional fields are left out (never null).

// One league in the user's list.
struct LeagueSummary {
    QString id;
    QString name;
    QString code;
    qint64 members = 0;

    QJsonObject toJson() const;
    static std::optional<LeagueSummary> fromJson(const QJsonValue& value);
    bool operator==(const LeagueSummary&) const = default;
};

// The user's league account: the content of "league-account.json".
struct LeagueAccount {
    QString id;
    QString name;

    QJsonObject toJson() const;
    QByteArray encode() const;  // compact JSON
    static std::optional<LeagueAccount> fromJson(const QJsonValue& value);
    static std::optional<LeagueAccount> decode(const QByteArray& data);
    bool operator==(const LeagueAccount&) const = default;
};

// The reply of account creation (read only).
struct LeagueCreated {
    QString id;
    QString token;
    QString name;

    static std::optional<LeagueCreated> fromJson(const QJsonValue& value);
};

// One league's standings for one week.
struct LeagueStandings {
    struct League {
        QString id;
        QString name;
        QString code;
        bool owner = false;
        bool operator==(const League&) const = default;
    };
    struct Day {
        QString day;
        std::optional<bool> final;
        qint64 topMinutes = 0;
        QStringList winners;
        bool operator==(const Day&) const = default;
    };
    struct Week {
        QString start;
        QString end;
        qint64 goalMinutes = 0;
        std::optional<QString> format;
        std::optional<QList<Day>> days;
        bool operator==(const Week&) const = default;
    };
    struct Row {
        QString id;
        QString name;
        bool you = false;
        qint64 focusedDays = 0;
        qint64 minutes = 0;
        qint64 sessions = 0;
        qint64 emergencyEnds = 0;
        qint64 streak = 0;
        qint64 rank = 0;
        std::optional<qint64> daysWon;
        std::optional<QList<bool>> won;
        std::optional<QList<qint64>> dayMinutes;
        bool operator==(const Row&) const = default;
    };
    struct Event {
        qint64 at = 0;
        QString userId;
        std::optional<QString> name;
        QString kind;
        std::optional<qint64> minutes;
        // user_id, "-", at, "-", kind.
        QString identity() const;
        bool operator==(const Event&) const = default;
    };

    League league;
    Week week;
    QList<Row> standings;
    QList<Event> feed;

    QJsonObject toJson() const;
    static std::optional<LeagueStandings> fromJson(const QJsonValue& value);
    bool operator==(const LeagueStandings&) const = default;
};

// One finished focus session as it is uploaded, and as "league-outbox.json" keeps it.
struct LeagueSession {
    QString id;
    qint64 startedAt = 0;  // whole seconds since 1970
    qint64 endedAt = 0;
    qint64 minutes = 0;
    QString endedBy;       // "key", "emergency" or "other"
    QString startDay;      // day key
    QMap<QString, qint64> byDay;
    std::optional<QMap<QString, qint64>> byHour;
    std::optional<QString> device;

    QJsonObject toJson() const;
    static std::optional<LeagueSession> fromJson(const QJsonValue& value);
    bool operator==(const LeagueSession&) const = default;
};

// Parses any JSON document, scalars and null included, as the platform's default reader does.
// None when the data is not JSON (an empty body included) or nests too deeply.
std::optional<QJsonValue> parseJson(const QByteArray& data);

// A list of sessions as a compact JSON array, and back (none unless every element reads).
QByteArray encodeSessions(const QList<LeagueSession>& sessions);
std::optional<QList<LeagueSession>> decodeSessions(const QByteArray& data);

// The day key of a date: its local calendar date as "yyyy-MM-dd" in the Gregorian calendar with
// Western digits, whatever the user's locale.
QString dayKey(const QDateTime& date);
// The local date a day key names; none for any other text.
std::optional<QDate> dateFromDayKey(const QString& key);
// The start (Monday 00:00 local time) of the Monday-first week that holds the date.
QDateTime weekStart(const QDateTime& date);

} // namespace mivo
