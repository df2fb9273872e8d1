/*
 * Turns finished sessions, fresh ones as well as rows of the history file, into upload records,
 * and keeps the waiting ones in a JSON file. Both builders pass seconds keyed by hour through
 * minutesByDay and minutesByHour, so a session gets the same split whichever way it comes in. The
 * queue is changed by reading the whole list, altering it and saving it whole; two changes must
 * not overlap, or the later save drops the earlier one.
 */
#include "leagues/leagueoutbox.h"

#include "core/applog.h"
#include "core/history.h"
#include "core/localfiles.h"
#include "platform/clock.h"
#include "platform/datadirectory.h"

#include <QFile>
#include <QLocale>
#include <QSet>

#include <cmath>
#include <limits>

namespace mivo {

namespace {

// -1500 ms gives -1, not -2.
qint64 secondsSince1970(const QDateTime& date)
{
    // Whole seconds, cut toward zero (integer division does so for negative values too).
    return date.toMSecsSinceEpoch() / 1000;
}

// Part minutes are dropped: 119 seconds give 1, 59 give 0.
qint64 truncatedMinutes(double seconds)
{
    const double minutes = std::trunc(seconds / 60.0);
    // This test comes before the cast, because converting NaN or infinity to an integer is
    // undefined; both count as 0.
    if (!std::isfinite(minutes))
        return 0;
    // As a double this constant is 2^63, one more than the largest qint64, so >= catches the first
    // value that would not fit.
    if (minutes >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (minutes <= -9223372036854775807.0)
        return std::numeric_limits<qint64>::min();
    return qint64(minutes);
}

// Sums that stop at the ends of the 64-bit range instead of overflowing (hand-edited history rows
// can hold any number).
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum;
    // The builtin returns true on overflow. A sum overflows only when both operands have the same
    // sign, so the sign of b tells which end was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

qint64 saturatingSub(qint64 a, qint64 b)
{
    qint64 difference;
    // A difference overflows only when the signs differ: taking away a negative b runs off the
    // top, a positive one off the bottom.
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return difference;
}

} // namespace

QList<LeagueSession> readOutbox()
{
    const auto data = readDataFile(QLatin1String(kLeagueOutboxFileName));
    if (!data)
        return {};
    // decodeSessions gives nothing as soon as one element does not decode, so the list is read
    // complete or as empty.
    return decodeSessions(*data).value_or(QList<LeagueSession>{});
}

void saveOutbox(const QList<LeagueSession>& sessions)
{
    const QString fileName = QLatin1String(kLeagueOutboxFileName);
    if (sessions.isEmpty()) {
        QFile::remove(dataFilePath(fileName));
        return;
    }
    writeDataFileAtomically(fileName, encodeSessions(sessions));
}

QMap<QString, qint64> minutesByHour(const QMap<QString, double>& hours)
{
    QMap<QString, qint64> minutes;
    for (auto it = hours.begin(); it != hours.end(); ++it) {
        if (it.key().size() != 13)
            continue;
        // 90 seconds round to 2 minutes, 29 seconds to 0, and 3700 seconds to 62, which is cut to
        // 60. The days are truncated instead, so the two maps of a session need not add up to the
        // same total.
        const qint64 m = std::min<qint64>(roundHalfAwayFromZero(it.value() / 60.0), 60);
        if (m > 0)
            minutes.insert(it.key(), m);
    }
    return minutes;
}

// With 190 seconds on one day, 50 on the next and `minutes` 4, the days are cut to 3 and 0; the
// missing minute goes to the first, which ends at 4, and the second is left out.
QMap<QString, qint64> minutesByDay(const QMap<QString, double>& hours, qint64 minutes)
{
    QMap<QString, double> seconds;
    // Seconds are added up per day before they are cut, so two hours of 30 seconds make one minute
    // rather than none.
    for (auto it = hours.begin(); it != hours.end(); ++it)
        if (it.key().size() > 9)
            seconds[it.key().left(10)] += it.value();
    QMap<QString, qint64> days;
    qint64 sum = 0;
    for (auto it = seconds.begin(); it != seconds.end(); ++it) {
        const qint64 m = truncatedMinutes(it.value());
        days.insert(it.key(), m);
        sum = saturatingAdd(sum, m);
    }
    // If the days already hold more than `minutes`, nothing is taken back. Without usable hours
    // the result is empty, whatever `minutes` says.
    const qint64 remainder = saturatingSub(minutes, sum);
    if (remainder > 0 && !seconds.isEmpty()) {
        auto busiest = seconds.begin();
        // The strict comparison leaves a tie with the earliest day, as the map runs in key order.
        for (auto it = seconds.begin(); it != seconds.end(); ++it)
            if (it.value() > busiest.value())
                busiest = it;
        days[busiest.key()] = saturatingAdd(days[busiest.key()], remainder);
    }
    // Runs after the remainder is given out, so that a day cut to 0 can still receive it. erase
    // returns the next entry, hence the loop without a step of its own.
    for (auto it = days.begin(); it != days.end();)
        it = it.value() <= 0 ? days.erase(it) : std::next(it);
    return days;
}

QString leagueEndedBy(const QString& reason)
{
    if (reason.startsWith(QStringLiteral("key")))
        return QStringLiteral("key");
    if (reason.startsWith(QStringLiteral("emergency")))
        return QStringLiteral("emergency");
    return QStringLiteral("other");
}

// The total comes from the record's active seconds, not from its hours; minutesByDay then tops the
// days up to that total.
LeagueSession leagueSessionFromRecord(const SessionRecord& record, const QDateTime& endedAt,
                                      const QString& reason)
{
    const QMap<QString, double> hours = record.activeByHourOrEmpty();
    LeagueSession session;
    session.id = record.id;
    session.startedAt = secondsSince1970(record.startedAt);
    session.endedAt = secondsSince1970(endedAt);
    session.minutes = truncatedMinutes(record.activeSecondsOrZero());
    session.endedBy = leagueEndedBy(reason);
    session.startDay = dayKey(record.startedAt);
    session.byDay = minutesByDay(hours, session.minutes);
    session.byHour = minutesByHour(hours);
    session.device = QStringLiteral("mac");
    return session;
}

std::optional<LeagueSession> leagueSessionFromHistoryRow(const QStringList& row, const QDateTime& since)
{
    const QLocale locale = QLocale::system();
    const QString pattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // value() gives an empty string for a cell the row does not have, so a short row fails as an
    // invalid date instead of reading out of range.
    const auto parse = [&](int cell) { return locale.toDateTime(row.value(cell), pattern); };
    const QDateTime start = parse(0);
    if (!start.isValid())
        return std::nullopt;
    const QDateTime end = parse(1);
    if (!end.isValid())
        return std::nullopt;
    if (start < since)
        return std::nullopt;
    // An unreadable minutes cell does not reject the row: it counts as 0, and the days then come
    // from the hours alone.
    bool ok = false;
    qint64 minutes = row.value(2).toLongLong(&ok);
    if (!ok)
        minutes = 0;
    QMap<QString, double> hours;
    // Pieces look like key=seconds. In "K=1800;=5;X" only the first counts: the others have one
    // part left once empty parts are removed.
    for (const QString& piece : row.value(8).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int equals = piece.indexOf(QLatin1Char('='));
        QStringList parts;
        if (equals < 0)
            parts = {piece};
        else
            parts = QStringList{piece.left(equals), piece.mid(equals + 1)};
        parts.removeAll(QString());
        if (parts.size() != 2)
            continue;
        bool isNumber = false;
        const double seconds = parts[1].toDouble(&isNumber);
        // A key that appears twice keeps its last value.
        if (isNumber)
            hours.insert(parts[0], seconds);
    }
    LeagueSession session;
    session.startedAt = secondsSince1970(start);
    // Built from the start alone, so the same row gets the same id each time it is read.
    session.id = QStringLiteral("h-") + QString::number(session.startedAt);
    session.endedAt = secondsSince1970(end);
    session.minutes = minutes;
    session.endedBy = row.size() > 3 ? leagueEndedBy(row[3]) : QStringLiteral("other");
    session.startDay = dayKey(start);
    session.byDay = minutesByDay(hours, minutes);
    session.byHour = minutesByHour(hours);
    session.device = QStringLiteral("mac");
    return session;
}

void queueEarlierSessionsThisWeek()
{
    const QDateTime week = weekStart(now());
    // A session that waits in the outbox already (queued when it ended, before there was a token)
    // is not queued again from its history row: the row's start is that session's start written as
    // the history writes it. The texts are compared, not the instant read back from the row's
    // text: in the hour a clock change repeats, that instant may be an hour off the session's.
    const QList<LeagueSession> queued = readOutbox();
    QSet<QString> queuedStarts;
    for (const LeagueSession& session : queued)
        queuedStarts.insert(historyDateText(QDateTime::fromSecsSinceEpoch(session.startedAt)));
    QList<LeagueSession> built;
    for (const QStringList& row : readHistory()) {
        std::optional<LeagueSession> session = leagueSessionFromHistoryRow(row, week);
        if (session && !queuedStarts.contains(row.value(0)))
            built.append(std::move(*session));
    }
    // The new sessions go behind those already waiting, and the file is not touched when there are
    // none.
    if (!built.isEmpty())
        saveOutbox(queued + built);
    appLog(QStringLiteral("league: %1 earlier session(s) this week queued").arg(built.size()));
}

} // namespace mivo
