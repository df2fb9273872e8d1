#include "mainwindow/chartaxis.h"

#include <algorithm>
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

// 1, 2 or 5 times a power of ten near x (x > 0): the smallest such number not below x when
// rounding up, else the nearest one.
double niceNumber(double x, bool roundUp)
{
    const double power = std::pow(10.0, std::floor(std::log10(x)));
    const double fraction = x / power; // in [1, 10)
    double nice = 10;
    if (roundUp)
        nice = fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10;
    else
        nice = fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10;
    return nice * power;
}

} // namespace

NiceRange niceRange(double min, double max, int marks)
{
    if (!std::isfinite(min) || !std::isfinite(max) || max <= min || marks < 2)
        return {min, max, std::max(marks, 2)};
    // The loose labelling of Heckbert's "nice numbers": a round step, and the range widened to
    // whole steps.
    const double range = niceNumber(max - min, true);
    const double step = niceNumber(range / (marks - 1), false);
    const double low = std::floor(min / step);
    const double high = std::ceil(max / step);
    return {low * step, high * step, int(high - low) + 1};
}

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
    // From an hour on, the labels name whole hours, so the round numbers are taken in hours (with
    // fewer marks below four hours, and at least two hours, where the steps would otherwise be
    // half hours): a mark at 90 or 100 minutes would read "1h" like the one at 60.
    const double unit = largest >= 60 ? 60 : 1;
    const NiceRange nice =
        niceRange(0, unit > 1 ? std::max(largest / unit, 2.0) : largest, unit > 1 && largest < 4 * 60 ? 3 : kAimedMarks);
    const double max = (nice.max > 0 ? nice.max : largest / unit) * unit;
    const double min = nice.min * unit;
    const int count = std::max(nice.marks, 2);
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
