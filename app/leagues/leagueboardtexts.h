#pragma once

#include "leagues/leaguerecords.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace mivo {

// The texts and day arithmetic of the league board, as functions of their arguments and of the
// moment `now` (local time zone, the user's locale for month and weekday names).

// "This week · Mar 2 – Mar 8", or "This week" when a day key does not read.
QString weekTitle(const LeagueStandings::Week& week);
// "You lead 3–1", "Nuvi leads 2–0", "Tied 2–2" or "No days won yet this week".
QString leaderLine(const LeagueStandings& standings);
// Today's index within the week (0 = its first day), none outside the week or for a bad start.
std::optional<int> todayIndex(const LeagueStandings::Week& week, const QDateTime& now);
// "1 h 30 min focused this week · 1 emergency end".
QString weekSummary(const LeagueStandings::Row& row);
// "Vask joined", "Someone focused for 25 min", ...
QString feedLine(const LeagueStandings::Event& event);
// "Today: you're ahead so far" and the like; empty when there is no banner.
QString todayBanner(const LeagueStandings& standings, const QDateTime& now);
// The event time as a phrase relative to now: "now", "40 minutes ago", "yesterday", ...
QString relativeTime(qint64 at, const QDateTime& now);

// User id -> "You" for the user's own row, else the row's name; a repeated id keeps its first row.
QMap<QString, QString> namesMap(const LeagueStandings& standings);
// Day i of the week: the week's first day (or today when `week.start` does not read) plus i days.
QDate weekDay(const LeagueStandings::Week& week, int index, const QDateTime& now);

struct DayMinutes {
    LeagueStandings::Row row;
    qint64 minutes = 0;
};
// One pair per row in row order: the row's minutes on day `index` (0 when it has none).
QList<DayMinutes> dayMinutesRows(const QList<LeagueStandings::Row>& rows, int index);

// One cell of the day strip.
struct DayCell {
    QString weekday;   // abbreviated weekday in the user's locale
    QString label;     // winner, "Tie", "No one yet", "No one" or "–"
    bool today = false;
    bool future = false;
    bool decided = false;
    bool hasWinner = false; // an entry with at least one winner (label drawn semibold)
};
QList<DayCell> dayCells(const LeagueStandings::Week& week, const QMap<QString, QString>& names,
                        const QDateTime& now);

// The bars of one day.
struct DayBar {
    QString name;
    qint64 minutes = 0;
    double fraction = 0;  // minutes / scale
    bool top = false;     // level with the day's most minutes (and at least 1)
    QString time;         // duration or "–"
};
struct DayBarsData {
    QString header;
    QList<DayBar> bars;
    QString closing; // empty unless nobody has minutes that day
};
DayBarsData dayBars(const LeagueStandings& standings, int index, const QDateTime& now);

// The invite link of a league code and the text the copy button puts on the clipboard.
QString inviteLink(const QString& code);
QString inviteText(const QString& code);

} // namespace mivo
