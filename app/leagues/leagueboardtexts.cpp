#include "leagues/leagueboardtexts.h"

#include "core/datetext.h"
#include "core/history.h"
#include "leagues/leagueapi.h"

#include <QLocale>

#include <algorithm>

namespace mivo {

namespace {

const QString kDot = QStringLiteral(" \u00B7 ");
const QChar kEnDash(0x2013);

QString shortDate(const QDate& date)
{
    return dateText(date, DateStyle::monthDay);
}

// The day key of a calendar date.
QString keyOf(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QString plural(qint64 n, const char* one, const char* many)
{
    return n == 1 ? QString::fromUtf8(one) : QString::number(n) + QString::fromUtf8(many);
}

} // namespace

QString weekTitle(const LeagueStandings::Week& week)
{
    const auto start = dateFromDayKey(week.start);
    const auto end = dateFromDayKey(week.end);
    if (!start || !end)
        return QStringLiteral("This week");
    return QStringLiteral("This week") + kDot + shortDate(*start) + QStringLiteral(" ") + kEnDash +
           QStringLiteral(" ") + shortDate(*end);
}

QString leaderLine(const LeagueStandings& standings)
{
    const auto& rows = standings.standings;
    if (rows.isEmpty() || !rows[0].daysWon || *rows[0].daysWon <= 0)
        return QStringLiteral("No days won yet this week");
    const qint64 a = *rows[0].daysWon;
    const qint64 b = rows.size() > 1 && rows[1].daysWon ? *rows[1].daysWon : 0;
    const QString score = QString::number(a) + kEnDash + QString::number(b);
    if (a == b)
        return QStringLiteral("Tied ") + QString::number(a) + kEnDash + QString::number(a);
    if (rows[0].you)
        return QStringLiteral("You lead ") + score;
    return rows[0].name + QStringLiteral(" leads ") + score;
}

std::optional<int> todayIndex(const LeagueStandings::Week& week, const QDateTime& now)
{
    const auto start = dateFromDayKey(week.start);
    if (!start)
        return std::nullopt;
    const qint64 days = start->daysTo(now.toLocalTime().date());
    if (days < 0 || days > 6)
        return std::nullopt;
    return int(days);
}

QString weekSummary(const LeagueStandings::Row& row)
{
    QString text = row.minutes < 1 ? QStringLiteral("No focus yet this week")
                                   : durationText(double(row.minutes) * 60) + QStringLiteral(" focused this week");
    if (row.emergencyEnds > 0)
        text += kDot + plural(row.emergencyEnds, "1 emergency end", " emergency ends");
    return text;
}

QString feedLine(const LeagueStandings::Event& event)
{
    const QString who = event.name.value_or(QStringLiteral("Someone"));
    const QString duration = durationText(double(event.minutes.value_or(0)) * 60);
    if (event.kind == QLatin1String("emergency_end"))
        return who + QStringLiteral(" used an emergency end after ") + duration;
    if (event.kind == QLatin1String("joined"))
        return who + QStringLiteral(" joined");
    return who + QStringLiteral(" focused for ") + duration;
}

QString todayBanner(const LeagueStandings& standings, const QDateTime& now)
{
    if (!todayIndex(standings.week, now))
        return {};
    const QString today = dayKey(now);
    if (!standings.week.days)
        return {};
    const auto& days = *standings.week.days;
    const auto day = std::find_if(days.begin(), days.end(), [&](const auto& d) { return d.day == today; });
    if (day == days.end() || day->final.value_or(false) || day->winners.isEmpty())
        return {};
    if (day->winners.size() >= 2)
        return QStringLiteral("Today: tied so far");
    for (const auto& row : standings.standings) {
        if (row.id == day->winners.first()) {
            if (row.you)
                return QStringLiteral("Today: you're ahead so far");
            return QStringLiteral("Today: ") + row.name + QStringLiteral(" is ahead so far");
        }
    }
    return QStringLiteral("Today: tied so far");
}

QString relativeTime(qint64 at, const QDateTime& now)
{
    const qint64 seconds = now.toSecsSinceEpoch() - at;
    const bool past = seconds >= 0;
    const qint64 span = past ? seconds : -seconds;
    auto phrase = [past](qint64 n, const char* unit) {
        const QString amount = QString::number(n) + QLatin1Char(' ') + QString::fromLatin1(unit) +
                               (n == 1 ? QString() : QStringLiteral("s"));
        return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
    };
    if (span < 60)
        return QStringLiteral("now");
    if (span < 3600)
        return phrase(span / 60, "minute");
    // Within a few hours: hours. Beyond, whole calendar days, with words for the next ones.
    const QDate then = QDateTime::fromSecsSinceEpoch(at).toLocalTime().date();
    const qint64 days = then.daysTo(now.toLocalTime().date());
    if (span < 86400 && days == 0)
        return phrase(span / 3600, "hour");
    if (days == 1)
        return QStringLiteral("yesterday");
    if (days == -1)
        return QStringLiteral("tomorrow");
    if (days == 0)
        return phrase(span / 3600, "hour");
    const qint64 absDays = days < 0 ? -days : days;
    if (absDays < 7)
        return phrase(absDays, "day");
    if (absDays < 14)
        return past ? QStringLiteral("last week") : QStringLiteral("next week");
    if (absDays < 31)
        return phrase(absDays / 7, "week");
    if (absDays < 365)
        return phrase(absDays / 30, "month");
    return phrase(absDays / 365, "year");
}

QMap<QString, QString> namesMap(const LeagueStandings& standings)
{
    QMap<QString, QString> names;
    for (const auto& row : standings.standings) {
        if (!names.contains(row.id))
            names.insert(row.id, row.you ? QStringLiteral("You") : row.name);
    }
    return names;
}

QDate weekDay(const LeagueStandings::Week& week, int index, const QDateTime& now)
{
    const QDate first = dateFromDayKey(week.start).value_or(now.toLocalTime().date());
    const QDate day = first.addDays(index);
    return day.isValid() ? day : first;
}

QList<DayMinutes> dayMinutesRows(const QList<LeagueStandings::Row>& rows, int index)
{
    QList<DayMinutes> result;
    result.reserve(rows.size());
    for (const auto& row : rows) {
        qint64 minutes = 0;
        if (row.dayMinutes && index >= 0 && index < row.dayMinutes->size())
            minutes = row.dayMinutes->at(index);
        result.append({row, minutes});
    }
    return result;
}

QList<DayCell> dayCells(const LeagueStandings::Week& week, const QMap<QString, QString>& names,
                        const QDateTime& now)
{
    const QString today = dayKey(now);
    QList<DayCell> cells;
    for (int i = 0; i < 7; ++i) {
        const QDate date = weekDay(week, i, now);
        const QString key = keyOf(date);
        DayCell cell;
        cell.weekday = weekdayText(date.dayOfWeek(), QLocale::ShortFormat);
        cell.today = key == today;
        cell.future = key > today;
        const LeagueStandings::Day* entry = nullptr;
        if (week.days) {
            for (const auto& d : *week.days) {
                if (d.day == key) {
                    entry = &d;
                    break;
                }
            }
        }
        cell.decided = entry && entry->final.value_or(key < today) && !entry->winners.isEmpty();
        cell.hasWinner = entry && !entry->winners.isEmpty();
        if (cell.future)
            cell.label = QString(kEnDash);
        else if (entry && entry->winners.size() >= 2)
            cell.label = QStringLiteral("Tie");
        else if (entry && entry->winners.size() == 1)
            cell.label = names.value(entry->winners.first(), QStringLiteral("?"));
        else if (cell.today)
            cell.label = QStringLiteral("No one yet");
        else
            cell.label = QStringLiteral("No one");
        cells.append(cell);
    }
    return cells;
}

DayBarsData dayBars(const LeagueStandings& standings, int index, const QDateTime& now)
{
    DayBarsData data;
    const QDate day = weekDay(standings.week, index, now);
    const bool today = keyOf(day) == dayKey(now);
    data.header = dateText(day, DateStyle::fullWeekdayMonthDay);
    if (today)
        data.header += QStringLiteral(" \u00B7 so far");
    QList<DayMinutes> rows = dayMinutesRows(standings.standings, index);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const DayMinutes& a, const DayMinutes& b) { return a.minutes > b.minutes; });
    const qint64 top = rows.isEmpty() ? 0 : rows.first().minutes;
    const double scale = double(std::max<qint64>(top, 1));
    bool anyone = false;
    for (const auto& r : rows) {
        DayBar bar;
        bar.name = r.row.you ? QStringLiteral("You") : r.row.name;
        bar.minutes = r.minutes;
        bar.fraction = r.minutes <= 0 ? 0.0 : std::min(1.0, double(r.minutes) / scale);
        bar.top = r.minutes >= 1 && r.minutes == top;
        bar.time = r.minutes >= 1 ? durationText(double(r.minutes) * 60) : QString(kEnDash);
        anyone = anyone || r.minutes != 0;
        data.bars.append(bar);
    }
    if (!anyone)
        data.closing = today ? QStringLiteral("No one has focused yet today.") : QStringLiteral("No one focused this day.");
    return data;
}

QString inviteLink(const QString& code)
{
    return QStringLiteral("https://") + QLatin1String(LeagueAPI::kInviteHost) + QStringLiteral("/join?c=") + code;
}

QString inviteText(const QString& code)
{
    return QStringLiteral("Join my Mivo league: ") + inviteLink(code);
}

} // namespace mivo
