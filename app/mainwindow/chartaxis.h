#pragma once

#include <QList>
#include <QString>

namespace mivo {

// The label of a mark of the minutes axis: whole hours with "h" from 60 minutes on (90 gives
// 1h), else whole minutes with "m" (45 gives 45m); no label for a value that is not a number.
QString minutesAxisLabel(double minutes);

// One mark of a vertical axis: its value, where it sits (0 at the bottom, 1 at the top of the
// plot) and its label.
struct AxisMark {
    double value = 0;
    double position = 0;
    QString label;
    bool operator==(const AxisMark&) const = default;
};

// Round numbers for an axis from min to max with about `marks` marks: the range widened to whole
// steps of 1, 2 or 5 times a power of ten, and how many marks that gives. A range that is empty,
// reversed or not finite comes back as it is.
struct NiceRange {
    double min = 0;
    double max = 0;
    int marks = 0;
    bool operator==(const NiceRange&) const = default;
};
NiceRange niceRange(double min, double max, int marks);

// The minutes axis of the bar charts: round marks from 0 up to at least
// the largest value (and at least a few minutes, so that an empty chart still has an axis), each
// labelled by minutesAxisLabel. `top` receives the value at the top of the plot.
QList<AxisMark> minutesAxis(double largest, double* top);

} // namespace mivo
