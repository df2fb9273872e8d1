#pragma once

#include <QtGlobal>

namespace mivo {

// Integer division rounded towards minus infinity, and the remainder that goes with it (it has
// the divisor's sign): an instant before 1970 still falls in the hour or day that contains it,
// where C++'s own division would round it towards zero, into the next one. `b` is never zero.
constexpr qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

constexpr qint64 floorMod(qint64 a, qint64 b)
{
    return a - floorDiv(a, b) * b;
}

} // namespace mivo
