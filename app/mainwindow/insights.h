#pragma once

#include "mainwindow/chartaxis.h"
#include "mainwindow/metrics.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace mivo {

// The ranges of the insights page, in the picker's order.
enum class InsightRange { today, week, month, all };

// "Today", "Week", "Month", "All time": the picker's label, the stored value and the identity.
QString rawValue(InsightRange range);
std::optional<InsightRange> insightRangeFromRawValue(const QString& text);
QList<InsightRange> allInsightRanges();

// The range stored under "InsightsRange" in the user settings; Week when missing or unknown.
InsightRange storedInsightRange();
// Stores the range the user picked.
void storeInsightRange(InsightRange range);

// A half-open span of time [start, end).
struct TimeWindow {
    QDateTime start;
    QDateTime end;
    bool operator==(const TimeWindow&) const = default;
};

// "today", "in the last 7 days", "in the last 30 days", "since you started".
QString rangeSubtitle(InsightRange range);
// From the start of the range's first day (all time: the day of the earliest session) to now.
TimeWindow rangeWindow(InsightRange range, const Metrics::Rows& rows);
// The window the headline compares with; none for all time.
std::optional<TimeWindow> previousWindow(InsightRange range, const QDateTime& start, const QDateTime& end);
// Focus minutes of all rows inside [start, end).
double windowMinutes(const Metrics::Rows& rows, const QDateTime& start, const QDateTime& end);
// "You focused 3 h 20 min in the last 7 days, 45 min more than the 7 days before."
QString headline(const QDateTime& start, const QDateTime& end, const Metrics::Rows& rows, InsightRange range);

// A stat tile: a value over its label.
struct Tile {
    QString value;
    QString label;
    bool operator==(const Tile&) const = default;
};
QList<Tile> statTiles(const QDateTime& start, const QDateTime& end, const Metrics::Rows& rows,
                      InsightRange range);

// One bar of a chart, ready to draw: its value, its height as a share of the plot (0 to 1), an
// x label (empty where the axis has no mark) and whether it is the highlighted bar.
struct ChartBar {
    double minutes = 0;
    double height = 0;
    QString label;
    bool highlighted = false;
    bool operator==(const ChartBar&) const = default;
};
// A bar's height for `minutes` as a share of the tallest bar's `top` (0 to 1); 0 without a top.
double heightShare(double minutes, double top);

// The focus chart: minutes per hour, day or week across the range.
struct FocusChart {
    QString title;
    QString total;
    QList<ChartBar> bars;
    QList<AxisMark> axis; // the minutes axis
    bool operator==(const FocusChart&) const = default;
};
FocusChart focusChart(const QDateTime& start, const QDateTime& end, const Metrics::Rows& rows,
                      InsightRange range);

// The when-you-focus chart: minutes per hour of the day, the busiest hour highlighted.
struct HourChart {
    QString rangeText;   // the range in lower case
    QList<ChartBar> bars; // 24, hours 0 to 23; labels at 0, 6, 12 and 18
    QString sentence;    // "You focus most around 9am.", or empty
    bool operator==(const HourChart&) const = default;
};
HourChart whenYouFocus(const QDateTime& start, const QDateTime& end, const Metrics::Rows& rows,
                       InsightRange range);

// The most-tempting list: at most six names with their counts; empty when there is nothing to
// show (the section is then absent).
struct TemptingRow {
    QString name;
    qint64 count = 0;
    double share = 0; // count / the largest count
    bool operator==(const TemptingRow&) const = default;
};
QList<TemptingRow> mostTemptingList(const QDateTime& start, const QDateTime& end, const Metrics::Rows& rows);

// Everything the insights page shows for one render, worked out from one set of rows and one
// reading of the clock.
struct InsightsFigures {
    bool empty = true; // no rows at all: only the hint text
    QString headline;
    QList<Tile> tiles;
    FocusChart focus;
    HourChart hours;
    QList<TemptingRow> tempting;
    bool operator==(const InsightsFigures&) const = default;
};
InsightsFigures insightsFigures(const QList<HistoryRow>& rows, InsightRange range);

// The home section's week chart: the last seven calendar days, today last.
struct WeekFigures {
    QString total;
    QList<ChartBar> bars; // 7, labelled with the abbreviated weekday
    QList<AxisMark> axis;
    bool operator==(const WeekFigures&) const = default;
};
WeekFigures weekFigures(const QList<HistoryRow>& rows);

} // namespace mivo
