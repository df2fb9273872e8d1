// Division rounded down: the one used for the hour and the day of an instant.
#include "core/floordiv.h"

#include <gtest/gtest.h>

#include <limits>

namespace mivo {
namespace {

TEST(FloorDiv, RoundsDownOnEitherSideOfZero)
{
    constexpr qint64 hour = 3600 * 1000;
    const struct {
        qint64 a, b, quotient, remainder;
    } cases[] = {
        {7, 2, 3, 1},
        {-7, 2, -4, 1},    // C++ would give -3 and -1
        {7, -2, -4, -1},
        {-7, -2, 3, -1},
        {-6, 2, -3, 0},    // exact: no rounding
        {0, 5, 0, 0},
        {-1, hour, -1, hour - 1},  // a millisecond before 1970 is in the hour before it
        {-hour, hour, -1, 0},
        {-hour - 1, hour, -2, hour - 1},
        {std::numeric_limits<qint64>::min(), 2, std::numeric_limits<qint64>::min() / 2, 0},
        {std::numeric_limits<qint64>::min() + 1, 2, std::numeric_limits<qint64>::min() / 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(floorDiv(c.a, c.b), c.quotient);
        EXPECT_EQ(floorMod(c.a, c.b), c.remainder);
        EXPECT_EQ(floorDiv(c.a, c.b) * c.b + floorMod(c.a, c.b), c.a);
    }
    static_assert(floorDiv(-1, 24) == -1 && floorMod(-1, 24) == 23);
}

} // namespace
} // namespace mivo
