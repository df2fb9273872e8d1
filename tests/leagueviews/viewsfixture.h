#pragma once

// Shared by the leagues pages' tests: English texts, a chosen time zone, and hand-made standings.

#include "leagues/leaguerecords.h"

#include <QByteArray>
#include <QLocale>
#include <QtGlobal>

#include <ctime>
#include <optional>

namespace mivo::test {

// English month and weekday names for the life of the object.
class EnglishLocale {
public:
    EnglishLocale() : saved_(QLocale()) { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};

// The process's local time zone set to `zone` (an Olson name) for the life of the object.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        had_ = qEnvironmentVariableIsSet("TZ");
        saved_ = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (had_)
            qputenv("TZ", saved_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    QByteArray saved_;
};

inline LeagueStandings::Row row(const QString& id, const QString& name, bool you, std::optional<qint64> daysWon,
                                qint64 minutes = 0, qint64 emergencyEnds = 0)
{
    LeagueStandings::Row r;
    r.id = id;
    r.name = name;
    r.you = you;
    r.daysWon = daysWon;
    r.minutes = minutes;
    r.emergencyEnds = emergencyEnds;
    return r;
}

inline LeagueStandings::Day day(const QString& key, std::optional<bool> final, QStringList winners)
{
    LeagueStandings::Day d;
    d.day = key;
    d.final = final;
    d.winners = std::move(winners);
    return d;
}

inline LeagueStandings::Event event(const QString& kind, std::optional<QString> name, std::optional<qint64> minutes,
                                    qint64 at = 0)
{
    LeagueStandings::Event e;
    e.at = at;
    e.userId = QStringLiteral("u");
    e.kind = kind;
    e.name = std::move(name);
    e.minutes = minutes;
    return e;
}

} // namespace mivo::test
