#pragma once

#include "mainwindow/historyrow.h"
#include "mainwindow/insights.h"
#include "mainwindow/metrics.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>
#include <vector>

namespace mivo {

// Focused minutes per calendar day of the last 189 days (and any later day), keyed by the start of
// the day (UTC instant of local midnight in the metrics calendar). Days without a positive share
// have no entry. `today` is the start of the current day.
QMap<QDateTime, double> dailyMinutes(const Metrics::Rows& rows, const QDateTime& today);

// The day the history page shows: the picked day, else today when it has a minute of focus, else
// the latest day with a minute, else today.
QDateTime shownDay(const QMap<QDateTime, double>& daily, const QDateTime& today,
                   const std::optional<QDateTime>& picked);

// The colour band of a day's minutes: 0 below 1 minute, then 1 to 30, 30 to 60, 60 to 120, 120
// and more as 1 to 4.
int heatLevel(double minutes);
// The opacity of each band: the primary colour for band 0, the accent colour for the others.
const std::array<double, 5>& heatOpacities();

// The six-month heat map: 26 week columns ending with the current week, their month labels, the
// weekday labels and the summary line.
struct FocusCalendarLayout {
    struct Day {
        QDateTime date;     // start of the day
        double minutes = 0; // 0 when the day has no entry
        bool future = false; // after today: drawn empty, no tooltip, no click
        // A date the time zone left out (Samoa skipped 30 December 2011): it has no time of its
        // own, its start is the next date's, and it is drawn empty like a day to come.
        bool missing = false;
        bool selected = false;
        bool today = false;
        int level = 0;
        QString toolTip;
    };
    struct Column {
        QDateTime start;
        QString monthLabel;
        std::array<Day, 7> days;
    };

    QDateTime first;                 // start of the leftmost column
    std::vector<Column> columns;     // 26, oldest first
    std::array<QString, 7> weekdayLabels; // rows 1, 3 and 5 named, the others empty
    QString summary;                 // "12 days focused · 9 h 5 min"

    static FocusCalendarLayout make(const QMap<QDateTime, double>& minutes, const QDateTime& today,
                                    const QDateTime& selected);
    // The label over the column that starts at weekStart: the month that begins in its week, or,
    // for the leftmost column, the month it starts in unless that is on the 25th or later.
    static QString monthLabel(const QDateTime& weekStart, bool isFirst);
};

// A day's figures for the day detail.
class DayDetailFigures {
public:
    DayDetailFigures(const Metrics::Rows& rows, const QDateTime& day, bool isToday);

    struct SessionLine {
        QString id;
        QString range;  // sessionRangeText
        QString length; // the whole session's duration text
    };

    const QDateTime& day() const { return day_; }
    const QDateTime& end() const { return end_; }
    bool isToday() const { return isToday_; }

    double total = 0;
    QList<HistoryRow> dayRows;   // sessions of the day, by start (a row without one first)
    qint64 temptations = 0;
    QList<Metrics::Tempting> mostTempting; // the first four
    double longest = 0;
    QList<HourTotal> hours;      // 24
    // Nothing to show but the empty text.
    bool empty() const { return total < 1.0 && dayRows.isEmpty(); }
    // At least one hour has a minute of focus.
    bool showsHourChart() const;
    // The hour chart's 24 bars: heights as a share of the busiest hour, the hours 0, 6, 12 and 18
    // labelled ("12a", "6a", "12p", "6p").
    QList<ChartBar> hourBars() const;

    // The minutes of one row inside the day.
    double minutesInDay(const HistoryRow& row) const;
    // Hour h of the day, counted in elapsed hours from its start, over all rows.
    HourTotal dayHourTotal(int h) const;
    // "9:00 AM – 10:30 AM", "Mar 4, 11:00 PM – 1:00 AM", "2:00 PM – now  ·  in progress", "?".
    QString sessionRangeText(const HistoryRow& row) const;

    QString headerText() const;
    QString emptyText() const;
    QList<SessionLine> sessionLines() const;

private:
    const Metrics::Rows& rows_;
    QDateTime day_;
    QDateTime end_;
    bool isToday_;
};

// The label of an hour of the chart's axis: "12a", "6a", "12p", "6p"; none for a value that is not
// a whole hour.
std::optional<QString> hourAxisLabel(double value);

// The history page's figures for its view: given the rows, it works out the calendar and the
// shown day's detail; the view's click on a day comes back through pick().
class HistoryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window makes the history model")
    Q_PROPERTY(QVariantMap calendar READ calendarData NOTIFY changed)
    Q_PROPERTY(QVariantMap detail READ detailData NOTIFY changed)
    Q_PROPERTY(QVariantList heatOpacities READ heatOpacityList CONSTANT)

public:
    explicit HistoryModel(QObject* parent = nullptr);

    // The sessions to show, newest first, the running session (if any) first.
    void setRows(const QList<HistoryRow>& rows);
    const QList<HistoryRow>& rows() const { return rows_; }
    const std::optional<QDateTime>& picked() const { return picked_; }
    const QDateTime& today() const { return today_; }
    const QDateTime& shown() const { return shown_; }
    const QMap<QDateTime, double>& daily() const { return daily_; }

    // Shows the day that starts at this instant (milliseconds since the epoch) until another is
    // picked.
    Q_INVOKABLE void pick(double dayStartMs);
    // Works everything out again for the present moment (a new day, a growing session).
    Q_INVOKABLE void refresh();

    QVariantMap calendarData() const { return calendar_; }
    QVariantMap detailData() const { return detail_; }
    static QVariantList heatOpacityList();

signals:
    void changed();

private:
    QList<HistoryRow> rows_;
    std::optional<QDateTime> picked_;
    QDateTime today_;
    QDateTime shown_;
    QMap<QDateTime, double> daily_;
    QVariantMap calendar_;
    QVariantMap detail_;
};

} // namespace mivo
