#include "mainwindow/historyrow.h"

#include "core/calendar.h"
#include "mainwindow/metrics.h"
#include "platform/clock.h"
#include "panel/statusmodel.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mivo {

namespace {

constexpr auto kRowDatePattern = "yyyy-MM-dd HH:mm:ss";

int digit(QChar c)
{
    const char16_t u = c.unicode();
    return u >= u'0' && u <= u'9' ? int(u - u'0') : -1;
}

// The number made of `count` ASCII digits at `at`, or -1.
int digitsAt(QStringView text, qsizetype at, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const int d = digit(text[at + i]);
        if (d < 0)
            return -1;
        value = value * 10 + d;
    }
    return value;
}

constexpr qint64 kUnixEpochJulianDay = 2440588;

// Whether the calendar's time zone gives the offsets that local time does (they are the same
// zone unless the time zone was changed while the program ran), checked once at a few instants.
bool calendarAgreesWithLocalTime()
{
    static const bool agrees = [] {
        for (const int year : {1995, 2010, 2024, 2030}) {
            for (const int month : {1, 4, 7, 10}) {
                const QDateTime utc(QDate(year, month, 15), QTime(12, 0), Qt::UTC);
                const qint64 ms = utc.toMSecsSinceEpoch();
                if (qint64(utc.toLocalTime().offsetFromUtc()) * 1000 != Metrics::calendar().offsetMs(ms))
                    return false;
            }
        }
        return true;
    }();
    return agrees;
}

// Reads the common shape of a date cell or hour key directly ("2024-03-01 09" or
// "2024-03-01 09:30:00" with ASCII digits) as local time. None when the text has another shape or
// names a time the local clock skips or that does not exist: the locale's own parser then decides,
// so both roads give the same answer for every text.
std::optional<QDateTime> quickLocalDate(QStringView text, bool withMinutes)
{
    const qsizetype length = withMinutes ? 19 : 13;
    if (text.size() != length || text[4] != u'-' || text[7] != u'-' || text[10] != u' ')
        return std::nullopt;
    if (withMinutes && (text[13] != u':' || text[16] != u':'))
        return std::nullopt;
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = withMinutes ? digitsAt(text, 14, 2) : 0;
    const int second = withMinutes ? digitsAt(text, 17, 2) : 0;
    if (year <= 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Away from clock changes the local time has one instant, found from the calendar's cached
    // offsets without asking the C library for each date.
    if (calendarAgreesWithLocalTime()) {
        const qint64 wall = (date.toJulianDay() - kUnixEpochJulianDay) * 86'400'000LL + time.msecsSinceStartOfDay();
        if (const std::optional<qint64> instant = Metrics::calendar().steadyInstantOfLocalMs(wall))
            return QDateTime::fromMSecsSinceEpoch(*instant, Qt::UTC);
    }
    const QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid() || local.date() != date || local.time() != time)
        return std::nullopt;
    return local.toUTC();
}

bool westernDigits(const QLocale& locale)
{
    return locale.zeroDigit() == QStringLiteral("0");
}

const bool& systemLocaleHasWesternDigits()
{
    static const bool western = westernDigits(QLocale::system());
    return western;
}

std::optional<QDateTime> hourKeyDate(QStringView key)
{
    // The shared formatter reads keys in the system locale; its digits decide whether the quick
    // road applies.
    if (systemLocaleHasWesternDigits()) {
        if (auto quick = quickLocalDate(key, false))
            return quick;
    }
    return hourKeyFormatter().date(key.toString());
}

// Splits a compound cell into (key, value) pieces: cut at ";", empty pieces dropped; "=" at the
// very start of a piece dropped; the key up to the next "=", the value everything after it.
// Pieces without "=", or with an empty key or value, are skipped.
template <typename Visit>
void forEachPiece(const QString& text, Visit visit)
{
    for (const QStringView piece : QStringView(text).tokenize(u';', Qt::SkipEmptyParts)) {
        qsizetype first = 0;
        while (first < piece.size() && piece[first] == u'=')
            ++first;
        const QStringView rest = piece.mid(first);
        const qsizetype equals = rest.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QStringView key = rest.left(equals);
        const QStringView value = rest.mid(equals + 1);
        if (key.isEmpty() || value.isEmpty())
            continue;
        visit(key, value);
    }
}

// A real number text, whole: no space around it. Infinite and not-a-number values are refused,
// since one of them would turn every total of every page into a non-number.
std::optional<double> parseReal(QStringView text)
{
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

qint64 wholeMinutesTowardZero(double seconds)
{
    if (!std::isfinite(seconds))
        return 0;
    const double minutes = std::trunc(seconds / 60.0);
    if (minutes >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    if (minutes < -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(minutes);
}

} // namespace

RowDateFormatter::RowDateFormatter()
    : RowDateFormatter(QLocale::system())
{
}

RowDateFormatter::RowDateFormatter(const QLocale& locale)
    : locale_(locale)
    , westernDigits_(westernDigits(locale))
{
}

std::optional<QDateTime> RowDateFormatter::date(const QString& text) const
{
    if (westernDigits_) {
        if (auto quick = quickLocalDate(text, true))
            return quick;
    }
    const QDateTime local = locale_.toDateTime(text, QLatin1String(kRowDatePattern));
    if (!local.isValid())
        return std::nullopt;
    return local.toUTC();
}

QString inProgressText()
{
    return QStringLiteral("in progress");
}

std::optional<qint64> parseIntegerText(QStringView text)
{
    qsizetype at = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        at = 1;
    }
    if (at == text.size())
        return std::nullopt;
    // Accumulated as a negative number, which reaches one further than a positive one.
    qint64 value = 0;
    for (; at < text.size(); ++at) {
        const int d = digit(text[at]);
        if (d < 0)
            return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, d, &value))
            return std::nullopt;
    }
    if (!negative) {
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

QMap<QDateTime, double> hourlyByDate(const QMap<QString, double>& secondsByKey)
{
    QMap<QDateTime, double> minutes;
    for (auto it = secondsByKey.cbegin(); it != secondsByKey.cend(); ++it) {
        const std::optional<QDateTime> hour = hourKeyDate(it.key());
        if (!hour)
            continue;
        minutes[*hour] += it.value() / 60.0;
    }
    return minutes;
}

QMap<QDateTime, double> parseHourly(const QString& text)
{
    // A cell of a few hours (the usual case) is read without a map of texts in between: its
    // pieces are deduplicated by key (the later value holds) and taken in key order, as the map
    // would give them. Long hand-made cells go through the map.
    constexpr int kFewPieces = 48;
    if (text.count(u';') < kFewPieces) {
        QVarLengthArray<std::pair<QStringView, double>, kFewPieces> pieces;
        forEachPiece(text, [&](QStringView key, QStringView value) {
            const std::optional<double> number = parseReal(value);
            if (!number)
                return;
            for (auto& piece : pieces) {
                if (piece.first == key) {
                    piece.second = *number;
                    return;
                }
            }
            pieces.append({key, *number});
        });
        std::sort(pieces.begin(), pieces.end(),
                  [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
        QMap<QDateTime, double> minutes;
        for (const auto& [key, seconds] : pieces) {
            if (const std::optional<QDateTime> hour = hourKeyDate(key))
                minutes[*hour] += seconds / 60.0;
        }
        return minutes;
    }
    QMap<QString, double> seconds;
    forEachPiece(text, [&](QStringView key, QStringView value) {
        if (const std::optional<double> number = parseReal(value))
            seconds.insert(key.toString(), *number);
    });
    return hourlyByDate(seconds);
}

QMap<QString, qint64> parseTempted(const QString& text)
{
    QMap<QString, qint64> counts;
    forEachPiece(text, [&](QStringView key, QStringView value) {
        if (const std::optional<qint64> count = parseIntegerText(value)) {
            qint64& entry = counts[key.toString()];
            entry = saturatingAdd(entry, *count);
        }
    });
    return counts;
}

HistoryRow HistoryRow::parse(const QStringList& cells, const RowDateFormatter& formatter)
{
    const auto cell = [&cells](qsizetype i) -> std::optional<QString> {
        if (i < cells.size())
            return cells[i];
        return std::nullopt;
    };
    const auto integer = [&](qsizetype i) -> std::optional<qint64> {
        const auto text = cell(i);
        return text ? parseIntegerText(*text) : std::nullopt;
    };

    HistoryRow row;
    row.id = QUuid::createUuid();
    if (const auto text = cell(0))
        row.start = formatter.date(*text);
    if (const auto text = cell(1))
        row.end = formatter.date(*text);
    row.minutes = integer(2).value_or(0);
    row.endedBy = cell(3).value_or(QString());
    row.sites = cell(4).value_or(QString());
    row.wallMinutes = integer(6);
    row.temptations = integer(7).value_or(0);
    if (const auto text = cell(8))
        row.hourly = parseHourly(*text);
    if (const auto text = cell(9))
        row.tempted = parseTempted(*text);
    return row;
}

HistoryRow liveRow(const LiveSession& session)
{
    HistoryRow row;
    row.id = QUuid::createUuid();
    row.start = session.startedAt;
    row.end = now();
    row.minutes = wholeMinutesTowardZero(session.activeSeconds);
    row.endedBy = inProgressText();
    row.sites = session.sites.join(u' ');
    row.temptations = session.temptations;
    row.hourly = hourlyByDate(session.activeByHour);
    for (const Temptation& temptation : session.temptationLog)
        row.tempted[temptation.what] += 1;
    for (auto it = session.unlistedTemptations.cbegin(); it != session.unlistedTemptations.cend(); ++it)
        row.tempted[it.key()] += it.value();
    row.temptLog = session.temptationLog;
    return row;
}

QList<HistoryRow> rowsWithLive(const QList<HistoryRow>& rows, const LiveSession& session)
{
    if (session.phase != SessionController::Phase::active || session.test || !session.startedAt)
        return rows;
    QList<HistoryRow> result;
    result.reserve(rows.size() + 1);
    result.append(liveRow(session));
    result.append(rows);
    return result;
}

} // namespace mivo

namespace mivo {

LiveSession liveSession(const StatusModel& model)
{
    LiveSession session;
    session.phase = model.phase();
    session.test = model.test();
    session.startedAt = model.startedAt();
    session.activeSeconds = model.activeSeconds();
    session.sites = model.sites();
    session.temptations = model.temptations();
    session.activeByHour = model.activeByHour();
    session.temptationLog = model.temptationLog();
    session.unlistedTemptations = model.unlistedTemptations();
    return session;
}

QList<HistoryRow> rowsWithLive(const QList<HistoryRow>& rows, const StatusModel& model)
{
    return rowsWithLive(rows, liveSession(model));
}

} // namespace mivo
