#include "mainwindow/historypage.h"

#include "core/datetext.h"
#include "core/floordiv.h"
#include "core/history.h"
#include "mainwindow/insightsmodel.h"
#include "platform/clock.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace mivo {

namespace {

using Metrics::calendar;

constexpr qint64 kDayMs = 24 * 3600 * 1000;
// The days before today that the history page counts; its calendar reaches back at most 181.
constexpr int kCountedDays = 189;
// A piece is walked day by day for at most this many days after the first counted one. Only a
// damaged history file has a session longer than that (the running session ends now), and no
// page shows a day that far ahead.
constexpr qint64 kMaxWalkedDays = kCountedDays + 2 * 366;
// 1970-01-01 as a Julian day.
constexpr qint64 kEpochJulianDay = 2440588;

// Calendar days of the metrics calendar by number, with their starts worked out once: a piece's
// days are found from its instants by the calendar's UTC offset, without a date conversion each.
class DayNumbers {
public:
    explicit DayNumbers(const Metrics::Calendar& cal) : cal_(cal) {}

    qint64 number(qint64 ms) const { return floorDiv(ms + cal_.offsetMs(ms), kDayMs); }

    const QDateTime& start(qint64 number)
    {
        auto it = starts_.find(number);
        if (it == starts_.end())
            it = starts_.emplace(number, cal_.startOfDay(QDate::fromJulianDay(number + kEpochJulianDay))).first;
        return it->second;
    }

private:
    const Metrics::Calendar& cal_;
    std::unordered_map<qint64, QDateTime> starts_;
};

QDateTime fromMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

QString plural(qint64 count, const char* one, const char* many)
{
    return QLatin1String(count == 1 ? one : many);
}

} // namespace

QMap<QDateTime, double> dailyMinutes(const Metrics::Rows& rows, const QDateTime& today)
{
    const Metrics::Calendar& cal = calendar();
    const qint64 first = cal.addDays(today, -kCountedDays).toMSecsSinceEpoch();
    DayNumbers days(cal);
    const qint64 firstNumber = days.number(first);
    std::unordered_map<qint64, double> sums;
    for (const Metrics::Rows::FlatPiece& flat : rows.flatPieces()) {
        if (flat.to < first && flat.from < first)
            continue;
        const qint64 from = days.number(std::max(flat.from, first));
        const qint64 last = std::min(days.number(std::max(flat.to, flat.from)), firstNumber + kMaxWalkedDays);
        const Metrics::Piece piece{fromMs(flat.from), fromMs(flat.to), flat.minutes};
        for (qint64 d = from; d <= last; ++d) {
            const double share = Metrics::overlap(piece, days.start(d), days.start(d + 1));
            if (share > 0)
                sums[d] += share;
        }
    }
    QMap<QDateTime, double> daily;
    for (const auto& [number, minutes] : sums)
        daily.insert(days.start(number), minutes);
    return daily;
}

QDateTime shownDay(const QMap<QDateTime, double>& daily, const QDateTime& today,
                   const std::optional<QDateTime>& picked)
{
    if (picked)
        return *picked;
    if (daily.value(today, 0.0) >= 1.0)
        return today;
    for (auto it = daily.cend(); it != daily.cbegin();) {
        --it;
        if (it.value() >= 1.0)
            return it.key();
    }
    return today;
}

int heatLevel(double minutes)
{
    if (!(minutes >= 1))
        return 0;
    if (minutes < 30)
        return 1;
    if (minutes < 60)
        return 2;
    if (minutes < 120)
        return 3;
    return 4;
}

const std::array<double, 5>& heatOpacities()
{
    static const std::array<double, 5> opacities{0.07, 0.3, 0.5, 0.75, 1.0};
    return opacities;
}

QString FocusCalendarLayout::monthLabel(const QDateTime& weekStart, bool isFirst)
{
    const Metrics::Calendar& cal = calendar();
    const auto format = [&cal](const QDateTime& day) { return dateText(cal.date(day), DateStyle::month, cal.locale()); };
    for (int i = 0; i < 7; ++i) {
        const QDateTime day = cal.addDays(weekStart, i);
        if (cal.date(day).day() == 1)
            return format(day);
    }
    if (isFirst && cal.date(weekStart).day() < 25)
        return format(weekStart);
    return {};
}

FocusCalendarLayout FocusCalendarLayout::make(const QMap<QDateTime, double>& minutes, const QDateTime& today,
                                              const QDateTime& selected)
{
    const Metrics::Calendar& cal = calendar();
    FocusCalendarLayout layout;
    const QDateTime weekStart = cal.startOfWeek(today);
    layout.first = cal.addDays(weekStart, -25 * 7);

    for (int k = 0; k < 26; ++k) {
        Column column;
        column.start = cal.addDays(layout.first, 7 * k);
        column.monthLabel = monthLabel(column.start, k == 0);
        const QDate firstDate = cal.date(column.start);
        for (int i = 0; i < 7; ++i) {
            Day& day = column.days[size_t(i)];
            // Each square's own start of day: where a clock change skips midnight, a day starts
            // later than the others, and the squares after it must not inherit that.
            const QDate date = firstDate.addDays(i);
            day.date = cal.startOfDay(date);
            day.missing = cal.date(day.date) != date;
            day.future = day.missing || day.date > today;
            day.minutes = day.missing ? 0.0 : minutes.value(day.date, 0.0);
            day.level = heatLevel(day.minutes);
            day.selected = !day.missing && day.date == selected;
            day.today = !day.missing && day.date == today;
            if (!day.future) {
                day.toolTip = dateText(cal.date(day.date), DateStyle::monthDay, cal.locale()) + QStringLiteral(": ") +
                              (day.minutes >= 1.0 ? durationText(day.minutes * 60) : QStringLiteral("no focus"));
            }
        }
        layout.columns.push_back(column);
    }

    // A month label runs on over the next columns at its natural width, so one directly before
    // another would run into it: the earlier one is left out (only the leftmost column's can be,
    // since months begin at least four columns apart).
    for (size_t k = 0; k + 1 < layout.columns.size(); ++k) {
        if (!layout.columns[k + 1].monthLabel.isEmpty())
            layout.columns[k].monthLabel.clear();
    }

    // Rows 1, 3 and 5 name their weekday. Weekdays count from 1 = Sunday.
    const int firstWeekday = int(cal.firstDayOfWeek()) % 7 + 1;
    for (int i : {1, 3, 5})
        layout.weekdayLabels[size_t(i)] = cal.weekdayName((firstWeekday + i - 1) % 7 + 1, QLocale::ShortFormat);

    qint64 focused = 0;
    double total = 0;
    for (auto it = minutes.lowerBound(layout.first); it != minutes.cend(); ++it) {
        if (it.value() >= 1.0)
            ++focused;
        total += it.value();
    }
    layout.summary = QString::number(focused) + QLatin1Char(' ') + plural(focused, "day", "days") +
                     QStringLiteral(" focused \u00B7 ") + durationText(total * 60);
    return layout;
}

DayDetailFigures::DayDetailFigures(const Metrics::Rows& rows, const QDateTime& day, bool isToday)
    : rows_(rows), day_(day), end_(calendar().addDays(day, 1)), isToday_(isToday)
{
    total = Metrics::minutesIn(rows, day_, end_);

    // Only a row with something inside the day, or one that started in it, can be a session of
    // the day; the others are passed over without working out their share.
    const qint64 a = day_.toMSecsSinceEpoch();
    const qint64 b = end_.toMSecsSinceEpoch();
    const auto& pieces = rows.flatPieces();
    for (qsizetype i = 0; i < rows.rows().size(); ++i) {
        const HistoryRow& row = rows.rows()[i];
        bool near = row.start && row.start->isValid() && a <= row.start->toMSecsSinceEpoch() &&
                    row.start->toMSecsSinceEpoch() < b;
        for (qsizetype p = rows.pieceBegin(i); !near && p < rows.pieceBegin(i + 1); ++p) {
            const auto& piece = pieces[size_t(p)];
            near = piece.to > piece.from ? piece.from < b && piece.to > a : a <= piece.from && piece.from < b;
        }
        if (near && Metrics::sessionInWindow(row, day_, end_))
            dayRows.append(row);
    }
    std::stable_sort(dayRows.begin(), dayRows.end(), [](const HistoryRow& x, const HistoryRow& y) {
        const bool xs = x.start && x.start->isValid();
        const bool ys = y.start && y.start->isValid();
        if (xs != ys)
            return !xs;
        return xs && *x.start < *y.start;
    });

    temptations = Metrics::temptationCount(rows, day_, end_);
    mostTempting = Metrics::mostTempting(rows, day_, end_).mid(0, 4);
    for (const HistoryRow& row : std::as_const(dayRows))
        longest = std::max(longest, minutesInDay(row));
    for (int h = 0; h < 24; ++h)
        hours.append(dayHourTotal(h));
}

bool DayDetailFigures::showsHourChart() const
{
    return std::any_of(hours.cbegin(), hours.cend(), [](const HourTotal& hour) { return hour.minutes >= 1.0; });
}

double DayDetailFigures::minutesInDay(const HistoryRow& row) const
{
    double minutes = 0;
    for (const Metrics::Piece& piece : Metrics::pieces(row))
        minutes += Metrics::overlap(piece, day_, end_);
    return minutes;
}

HourTotal DayDetailFigures::dayHourTotal(int h) const
{
    const Metrics::Calendar& cal = calendar();
    return HourTotal{h, Metrics::minutesIn(rows_, cal.addHours(day_, h), cal.addHours(day_, h + 1))};
}

QString DayDetailFigures::sessionRangeText(const HistoryRow& row) const
{
    if (!row.start || !row.start->isValid())
        return QStringLiteral("?");
    const bool live = row.endedBy == inProgressText();
    std::optional<QDateTime> end;
    if (!live && row.end && row.end->isValid())
        end = row.end;

    const Metrics::Calendar& cal = calendar();
    const auto time = [&cal](const QDateTime& instant) { return timeText(cal.local(instant).time(), cal.locale()); };
    const auto dayAndTime = [&cal](const QDateTime& instant) {
        const QDateTime local = cal.local(instant);
        return dateText(local.date(), DateStyle::monthDay, cal.locale()) + QStringLiteral(", ") +
               timeText(local.time(), cal.locale());
    };
    const auto sameDay = [&cal](const QDateTime& x, const QDateTime& y) { return cal.date(x) == cal.date(y); };

    QString text = sameDay(*row.start, day_) ? time(*row.start) : dayAndTime(*row.start);
    text += QStringLiteral(" \u2013 ");
    if (end)
        text += sameDay(*end, *row.start) || sameDay(*end, day_) ? time(*end) : dayAndTime(*end);
    else
        text += QStringLiteral("now");
    if (live)
        text += QStringLiteral("  \u00B7  in progress");
    return text;
}

QString DayDetailFigures::headerText() const
{
    const Metrics::Calendar& cal = calendar();
    return dateText(cal.date(day_), DateStyle::longWeekdayMonthDay, cal.locale());
}

QString DayDetailFigures::emptyText() const
{
    return isToday_ ? QStringLiteral("No focus yet today. Start a session from the Mivo icon in the system tray.")
                    : QStringLiteral("No focus sessions this day.");
}

QList<DayDetailFigures::SessionLine> DayDetailFigures::sessionLines() const
{
    QList<SessionLine> lines;
    for (const HistoryRow& row : dayRows)
        lines.append({row.id.toString(QUuid::WithoutBraces), sessionRangeText(row), durationText(double(row.minutes) * 60)});
    return lines;
}

QList<ChartBar> DayDetailFigures::hourBars() const
{
    double top = 0;
    for (const HourTotal& hour : hours)
        top = std::max(top, hour.minutes);
    QList<ChartBar> bars;
    bars.reserve(hours.size());
    for (const HourTotal& hour : hours)
        bars.append(ChartBar{hour.minutes, heightShare(hour.minutes, top),
                             hour.hour % 6 == 0 ? hourAxisLabel(hour.hour).value_or(QString()) : QString(), false});
    return bars;
}

std::optional<QString> hourAxisLabel(double value)
{
    if (!std::isfinite(value) || value != std::floor(value))
        return std::nullopt;
    const qint64 h = qint64(value);
    if (h == 0)
        return QStringLiteral("12a");
    if (h == 12)
        return QStringLiteral("12p");
    if (h < 12)
        return QString::number(h) + QLatin1Char('a');
    return QString::number(h - 12) + QLatin1Char('p');
}

// HistoryModel

HistoryModel::HistoryModel(QObject* parent) : QObject(parent)
{
    refresh();
}

void HistoryModel::setRows(const QList<HistoryRow>& rows)
{
    rows_ = rows;
    refresh();
}

void HistoryModel::pick(double dayStartMs)
{
    if (!std::isfinite(dayStartMs))
        return;
    picked_ = QDateTime::fromMSecsSinceEpoch(qint64(dayStartMs), Qt::UTC);
    refresh();
}

QVariantList HistoryModel::heatOpacityList()
{
    QVariantList list;
    for (double opacity : heatOpacities())
        list.append(opacity);
    return list;
}

void HistoryModel::refresh()
{
    const Metrics::Calendar& cal = calendar();
    today_ = cal.startOfDay(now());
    const Metrics::Rows rows(rows_);
    daily_ = dailyMinutes(rows, today_);
    shown_ = shownDay(daily_, today_, picked_);

    const FocusCalendarLayout layout = FocusCalendarLayout::make(daily_, today_, shown_);
    QVariantList columns;
    for (const FocusCalendarLayout::Column& column : layout.columns) {
        QVariantList days;
        for (const FocusCalendarLayout::Day& day : column.days) {
            days.append(QVariantMap{{QStringLiteral("ms"), double(day.date.toMSecsSinceEpoch())},
                                    {QStringLiteral("future"), day.future},
                                    {QStringLiteral("missing"), day.missing},
                                    {QStringLiteral("selected"), day.selected},
                                    {QStringLiteral("today"), day.today},
                                    {QStringLiteral("level"), day.level},
                                    {QStringLiteral("toolTip"), day.toolTip}});
        }
        columns.append(QVariantMap{{QStringLiteral("monthLabel"), column.monthLabel}, {QStringLiteral("days"), days}});
    }
    QStringList weekdays(layout.weekdayLabels.begin(), layout.weekdayLabels.end());
    calendar_ = QVariantMap{{QStringLiteral("summary"), layout.summary},
                            {QStringLiteral("weekdayLabels"), weekdays},
                            {QStringLiteral("columns"), columns}};

    const DayDetailFigures figures(rows, shown_, shown_ == today_);
    const qint64 sessions = figures.dayRows.size();
    QVariantList stats{
        QVariantMap{{QStringLiteral("value"), durationText(figures.total * 60)}, {QStringLiteral("label"), QStringLiteral("focused")}},
        QVariantMap{{QStringLiteral("value"), QString::number(sessions)},
                    {QStringLiteral("label"), plural(sessions, "session", "sessions")}},
        QVariantMap{{QStringLiteral("value"), QString::number(figures.temptations)},
                    {QStringLiteral("label"), plural(figures.temptations, "temptation resisted", "temptations resisted")}},
        QVariantMap{{QStringLiteral("value"), durationText(figures.longest * 60)},
                    {QStringLiteral("label"), QStringLiteral("longest stretch")}},
    };
    QVariantList tempting;
    for (const Metrics::Tempting& t : figures.mostTempting)
        tempting.append(QVariantMap{{QStringLiteral("name"), t.name},
                                    {QStringLiteral("count"), Metrics::timesText(t.count)}});
    QVariantList lines;
    for (const DayDetailFigures::SessionLine& line : figures.sessionLines())
        lines.append(QVariantMap{{QStringLiteral("id"), line.id},
                                 {QStringLiteral("range"), line.range},
                                 {QStringLiteral("length"), line.length}});
    detail_ = QVariantMap{{QStringLiteral("header"), figures.headerText()},
                          {QStringLiteral("isToday"), figures.isToday()},
                          {QStringLiteral("empty"), figures.empty()},
                          {QStringLiteral("emptyText"), figures.emptyText()},
                          {QStringLiteral("stats"), stats},
                          {QStringLiteral("showChart"), figures.showsHourChart()},
                          {QStringLiteral("hourBars"), barsForView(figures.hourBars())},
                          {QStringLiteral("tempting"), tempting},
                          {QStringLiteral("sessionsTitle"), sessions == 1 ? QStringLiteral("Session") : QStringLiteral("Sessions")},
                          {QStringLiteral("sessions"), lines}};
    emit changed();
}

} // namespace mivo
