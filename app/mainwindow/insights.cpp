#include "mainwindow/insights.h"

#include "core/datetext.h"
#include "core/history.h"
#include "platform/clock.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace mivo {

double heightShare(double minutes, double top)
{
    if (!(top > 0) || !std::isfinite(minutes))
        return 0;
    return std::clamp(minutes / top, 0.0, 1.0);
}

namespace {

const QString kRangeKey = QStringLiteral("InsightsRange");
// All time shows week bars once its window is longer than this (60 days); exactly 60 days still
// shows days.
constexpr qint64 kDayBarsLimitMs = 5'184'000LL * 1000;
// The focus chart labels about this many bars when the range is month or all time.
constexpr int kAimedDateMarks = 6;
constexpr int kTemptingRows = 6;

QString minutesText(double minutes)
{
    return durationText(minutes * 60);
}

// The hour in the locale's own hour format, with an abbreviated AM/PM where the locale uses one
// ("6 AM" in US English, "06" in German).
QString hourMarkText(const QDateTime& instant)
{
    const Metrics::Calendar& cal = Metrics::calendar();
    return hourText(cal.local(instant).time(), cal.locale());
}

QString weekdayMarkText(const QDateTime& instant)
{
    const Metrics::Calendar& cal = Metrics::calendar();
    return dateText(cal.date(instant), DateStyle::weekday, cal.locale());
}

QString monthDayText(const QDateTime& instant)
{
    const Metrics::Calendar& cal = Metrics::calendar();
    return dateText(cal.date(instant), DateStyle::monthDay, cal.locale());
}

QString weekdayMonthDayText(const QDateTime& instant)
{
    const Metrics::Calendar& cal = Metrics::calendar();
    return dateText(cal.date(instant), DateStyle::weekdayMonthDay, cal.locale());
}

QList<ChartBar> barsOf(const QList<double>& minutes, QList<AxisMark>* axis)
{
    double largest = 0;
    for (const double m : minutes)
        largest = std::max(largest, m);
    double top = 0;
    const QList<AxisMark> marks = minutesAxis(largest, &top);
    if (axis)
        *axis = marks;
    QList<ChartBar> bars;
    bars.reserve(minutes.size());
    for (const double m : minutes)
        bars.append(ChartBar{m, heightShare(m, top), QString(), false});
    return bars;
}

} // namespace

QString rawValue(InsightRange range)
{
    switch (range) {
    case InsightRange::today:
        return QStringLiteral("Today");
    case InsightRange::week:
        return QStringLiteral("Week");
    case InsightRange::month:
        return QStringLiteral("Month");
    case InsightRange::all:
        return QStringLiteral("All time");
    }
    return {};
}

QList<InsightRange> allInsightRanges()
{
    return {InsightRange::today, InsightRange::week, InsightRange::month, InsightRange::all};
}

std::optional<InsightRange> insightRangeFromRawValue(const QString& text)
{
    for (const InsightRange range : allInsightRanges()) {
        if (rawValue(range) == text)
            return range;
    }
    return std::nullopt;
}

InsightRange storedInsightRange()
{
    const QVariant value = QSettings().value(kRangeKey);
    if (value.typeId() != QMetaType::QString)
        return InsightRange::week;
    return insightRangeFromRawValue(value.toString()).value_or(InsightRange::week);
}

void storeInsightRange(InsightRange range)
{
    QSettings().setValue(kRangeKey, rawValue(range));
}

QString rangeSubtitle(InsightRange range)
{
    switch (range) {
    case InsightRange::today:
        return QStringLiteral("today");
    case InsightRange::week:
        return QStringLiteral("in the last 7 days");
    case InsightRange::month:
        return QStringLiteral("in the last 30 days");
    case InsightRange::all:
        return QStringLiteral("since you started");
    }
    return {};
}

TimeWindow rangeWindow(InsightRange range, const Metrics::Rows& rows)
{
    const Metrics::Calendar& cal = Metrics::calendar();
    const QDateTime end = now();
    const QDateTime today0 = cal.startOfDay(end);
    switch (range) {
    case InsightRange::today:
        return {today0, end};
    case InsightRange::week:
        return {cal.addDays(today0, -6), end};
    case InsightRange::month:
        return {cal.addDays(today0, -29), end};
    case InsightRange::all: {
        std::optional<QDateTime> earliest;
        for (const HistoryRow& row : rows.rows()) {
            if (row.start && row.start->isValid() && (!earliest || *row.start < *earliest))
                earliest = row.start;
        }
        return {earliest ? cal.startOfDay(*earliest) : today0, end};
    }
    }
    return {today0, end};
}

std::optional<TimeWindow> previousWindow(InsightRange range, const QDateTime& start, const QDateTime& end)
{
    const Metrics::Calendar& cal = Metrics::calendar();
    switch (range) {
    case InsightRange::today: {
        const QDateTime previous = cal.addDays(start, -1);
        return TimeWindow{previous, previous.addMSecs(start.msecsTo(end))};
    }
    case InsightRange::week:
        return TimeWindow{cal.addDays(start, -7), start};
    case InsightRange::month:
        return TimeWindow{cal.addDays(start, -30), start};
    case InsightRange::all:
        return std::nullopt;
    }
    return std::nullopt;
}

double windowMinutes(const Metrics::Rows& rows, const QDateTime& start, const QDateTime& end)
{
    return Metrics::minutesIn(rows, start, end);
}

QString headline(const QDateTime& start, const QDateTime& end, const Metrics::Rows& rows, InsightRange range)
{
    const double total = windowMinutes(rows, start, end);
    QString text = QStringLiteral("You focused ") + minutesText(total) + u' ' + rangeSubtitle(range);
    if (const std::optional<TimeWindow> previous = previousWindow(range, start, end)) {
        const double prev = windowMinutes(rows, previous->start, previous->end);
        const double difference = std::abs(total - prev);
        if (prev >= 1.0 && difference >= 1.0) {
            static const QString phrases[] = {QStringLiteral("than yesterday by this time"),
                                              QStringLiteral("than the 7 days before"),
                                              QStringLiteral("than the 30 days before")};
            text += QStringLiteral(", ") + minutesText(difference) + u' ' +
                    (total > prev ? QStringLiteral("more") : QStringLiteral("less")) + u' ' +
                    phrases[int(range)];
        }
    }
    return text + u'.';
}

QList<Tile> statTiles(const QDateTime& start, const QDateTime& end, const Metrics::Rows& rows,
                      InsightRange range)
{
    const Metrics::Calendar& cal = Metrics::calendar();
    const double total = windowMinutes(rows, start, end);

    qsizetype sessions = 0;
    std::optional<qint64> longest;
    QList<double> lengths;
    for (qsizetype i = 0; i < rows.rows().size(); ++i) {
        if (!Metrics::sessionInWindow(rows, i, start, end))
            continue;
        const HistoryRow& row = rows.rows()[i];
        ++sessions;
        longest = longest ? std::max(*longest, row.minutes) : row.minutes;
        if (row.endedBy != inProgressText() && row.minutes > 0)
            lengths.append(double(row.minutes));
    }
    const qint64 days = std::max<qint64>(1, cal.date(start).daysTo(cal.date(cal.startOfDay(end))) + 1);

    std::optional<Bucket> best;
    for (const Bucket& bucket : Metrics::buckets(rows, start, end, Metrics::Component::day)) {
        if (!best || bucket.minutes > best->minutes)
            best = bucket;
    }
    std::optional<std::pair<int, double>> topWeekday;
    const QMap<int, double> weekdays = Metrics::byWeekday(rows, start, end);
    for (auto it = weekdays.cbegin(); it != weekdays.cend(); ++it) {
        if (!topWeekday || it.value() > topWeekday->second)
            topWeekday = std::pair{it.key(), it.value()};
    }
    const int current = Metrics::currentStreak(rows);
    const int bestStreak = Metrics::bestStreak(rows);

    QList<Tile> tiles;
    tiles.append({minutesText(total), QStringLiteral("focus time")});
    tiles.append({QString::number(sessions), sessions == 1 ? QStringLiteral("session") : QStringLiteral("sessions")});
    tiles.append({QString::number(Metrics::temptationCount(rows, start, end)), QStringLiteral("temptations resisted")});
    tiles.append({minutesText(double(longest.value_or(0))), QStringLiteral("longest session")});
    if (range != InsightRange::today)
        tiles.append({minutesText(total / double(days)), QStringLiteral("a day on average")});
    if (range != InsightRange::today && best && best->minutes >= 1.0)
        tiles.append({weekdayMonthDayText(best->start), QStringLiteral("best day, ") + minutesText(best->minutes)});
    if (!lengths.isEmpty()) {
        double sum = 0;
        for (const double length : lengths)
            sum += length;
        tiles.append({minutesText(sum / double(lengths.size())), QStringLiteral("average session")});
    }
    tiles.append({QString::number(current) + (current == 1 ? QStringLiteral(" day") : QStringLiteral(" days")),
                  current < bestStreak ? QStringLiteral("streak (best %1)").arg(bestStreak) : QStringLiteral("streak")});
    if ((range == InsightRange::month || range == InsightRange::all) && topWeekday && topWeekday->second >= 1.0)
        tiles.append({cal.weekdayName(topWeekday->first, QLocale::LongFormat), QStringLiteral("your most focused day")});
    return tiles;
}

FocusChart focusChart(const QDateTime& start, const QDateTime& end, const Metrics::Rows& rows,
                      InsightRange range)
{
    const Metrics::Calendar& cal = Metrics::calendar();
    Metrics::Component size = Metrics::Component::day;
    FocusChart chart;
    switch (range) {
    case InsightRange::today:
        size = Metrics::Component::hour;
        chart.title = QStringLiteral("Today, hour by hour");
        break;
    case InsightRange::week:
        chart.title = QStringLiteral("Last 7 days");
        break;
    case InsightRange::month:
        chart.title = QStringLiteral("Last 30 days");
        break;
    case InsightRange::all:
        if (start.msecsTo(end) > kDayBarsLimitMs) {
            size = Metrics::Component::weekOfYear;
            chart.title = QStringLiteral("Every week");
        } else {
            chart.title = QStringLiteral("Every day");
        }
        break;
    }
    const QList<Bucket> buckets = Metrics::buckets(rows, start, end, size);
    QList<double> minutes;
    double sum = 0;
    for (const Bucket& bucket : buckets) {
        minutes.append(bucket.minutes);
        sum += bucket.minutes;
    }
    chart.total = minutesText(sum);
    chart.bars = barsOf(minutes, &chart.axis);

    const qsizetype stride = std::max<qsizetype>(1, (buckets.size() + kAimedDateMarks - 1) / kAimedDateMarks);
    for (qsizetype i = 0; i < buckets.size(); ++i) {
        const QDateTime& at = buckets[i].start;
        switch (range) {
        case InsightRange::today:
            if (cal.hourOfMs(at.toMSecsSinceEpoch()) % 6 == 0)
                chart.bars[i].label = hourMarkText(at);
            break;
        case InsightRange::week:
            chart.bars[i].label = weekdayMarkText(at);
            break;
        case InsightRange::month:
        case InsightRange::all:
            if (i % stride == 0)
                chart.bars[i].label = monthDayText(at);
            break;
        }
    }
    return chart;
}

HourChart whenYouFocus(const QDateTime& start, const QDateTime& end, const Metrics::Rows& rows,
                       InsightRange range)
{
    Q_UNUSED(end);
    const QList<HourTotal> hours = Metrics::hourOfDaySince(rows, start);
    HourChart chart;
    chart.rangeText = rawValue(range).toLower();
    QList<double> minutes;
    qsizetype best = -1;
    for (qsizetype i = 0; i < hours.size(); ++i) {
        minutes.append(hours[i].minutes);
        if (best < 0 || hours[i].minutes > hours[best].minutes)
            best = i;
    }
    chart.bars = barsOf(minutes, nullptr);
    const bool focused = best >= 0 && hours[best].minutes > 0;
    for (qsizetype i = 0; i < chart.bars.size(); ++i) {
        if (hours[i].hour % 6 == 0)
            chart.bars[i].label = Metrics::hourLabel(hours[i].hour);
        chart.bars[i].highlighted = focused && i == best;
    }
    if (focused)
        chart.sentence = QStringLiteral("You focus most around ") + Metrics::hourLabel(hours[best].hour) + u'.';
    return chart;
}

QList<TemptingRow> mostTemptingList(const QDateTime& start, const QDateTime& end, const Metrics::Rows& rows)
{
    const QList<Metrics::Tempting> list = Metrics::mostTempting(rows, start, end);
    if (list.isEmpty() || list.first().count < 1)
        return {};
    const double largest = double(list.first().count);
    QList<TemptingRow> top;
    for (qsizetype i = 0; i < list.size() && i < kTemptingRows; ++i)
        top.append(TemptingRow{list[i].name, list[i].count, double(list[i].count) / largest});
    return top;
}

InsightsFigures insightsFigures(const QList<HistoryRow>& rows, InsightRange range)
{
    InsightsFigures figures;
    if (rows.isEmpty())
        return figures;
    // One set of pieces (and one table of day totals for both streaks) serves the whole page.
    const Metrics::Rows shared(rows);
    const TimeWindow window = rangeWindow(range, shared);
    figures.empty = false;
    figures.headline = headline(window.start, window.end, shared, range);
    figures.tiles = statTiles(window.start, window.end, shared, range);
    figures.focus = focusChart(window.start, window.end, shared, range);
    figures.hours = whenYouFocus(window.start, window.end, shared, range);
    figures.tempting = mostTemptingList(window.start, window.end, shared);
    return figures;
}

WeekFigures weekFigures(const QList<HistoryRow>& rows)
{
    const Metrics::Rows shared(rows);
    const QDateTime today0 = Metrics::calendar().startOfDay(now());
    const QList<DayTotal> days = Metrics::dayTotals(shared, today0, 7);
    WeekFigures figures;
    QList<double> minutes;
    double total = 0;
    for (const DayTotal& day : days) {
        minutes.append(day.minutes);
        total += day.minutes;
    }
    figures.total = minutesText(total);
    figures.bars = barsOf(minutes, &figures.axis);
    // Each bar is named by its own date: a date that never existed (its day starts where the
    // next one does) keeps its weekday.
    const Metrics::Calendar& cal = Metrics::calendar();
    const QDate today = cal.date(today0);
    for (qsizetype i = 0; i < days.size(); ++i)
        figures.bars[i].label = dateText(today.addDays(i - (days.size() - 1)), DateStyle::weekday, cal.locale());
    return figures;
}

} // namespace mivo
