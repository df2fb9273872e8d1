#include "mainwindow/chartaxis.h"

#include <QtCharts/QValueAxis>

#include <cmath>

namespace mivo {

namespace {

// The smallest top of the minutes axis, so that a chart of nothing (or of seconds) still shows
// a few whole-minute marks.
constexpr double kSmallestTop = 5.0;
// How many marks the axis aims at (the chart library may give one more or fewer).
constexpr int kAimedMarks = 5;

// A whole number of the axis, written out up to six digits and with a power of ten beyond, so
// that a label stays a few characters long whatever a damaged history holds ("1.7e+306").
QString axisNumber(double value)
{
    constexpr double kLongestPlain = 1e6;
    if (std::abs(value) < kLongestPlain)
        return QString::number(std::trunc(value), 'f', 0);
    return QString::number(value, 'g', 2);
}

} // namespace

QString minutesAxisLabel(double minutes)
{
    if (std::isnan(minutes))
        return {};
    if (minutes >= 60)
        return axisNumber(minutes / 60) + u'h';
    return axisNumber(minutes) + u'm';
}

QList<AxisMark> minutesAxis(double largest, double* top)
{
    if (!std::isfinite(largest) || largest < kSmallestTop)
        largest = kSmallestTop;
    // Round numbers for the range come from the chart library's value axis. From an hour on, the
    // labels name whole hours, so the axis is asked for round numbers of hours (and for fewer
    // marks below four hours, and for at least two hours, where its steps would otherwise be
    // half hours): a mark at 90 or 100 minutes would read "1h" like the one at 60.
    const double unit = largest >= 60 ? 60 : 1;
    QValueAxis axis;
    axis.setRange(0, unit > 1 ? std::max(largest / unit, 2.0) : largest);
    axis.setTickCount(unit > 1 && largest < 4 * 60 ? 3 : kAimedMarks);
    axis.applyNiceNumbers();
    const double max = (axis.max() > 0 ? axis.max() : largest / unit) * unit;
    const double min = axis.min() * unit;
    const int count = std::max(axis.tickCount(), 2);
    QList<AxisMark> marks;
    for (int i = 0; i < count; ++i) {
        const double value = min + (max - min) * i / (count - 1);
        marks.append(AxisMark{value, value / max, minutesAxisLabel(value)});
    }
    if (top)
        *top = max;
    return marks;
}

} // namespace mivo
