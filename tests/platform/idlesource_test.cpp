#include "platform/idlesource.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Without a display the system source must answer (never crash), with a finite, non-negative
// number: 0 unless the login manager reports the session idle.
TEST(SystemIdleSource, AnswersWithoutAnyDisplay)
{
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    auto source = mivo::createSystemIdleSource();
    for (int i = 0; i < 3; ++i) {
        const double seconds = source->secondsSinceLastInput();
        EXPECT_TRUE(std::isfinite(seconds));
        EXPECT_GE(seconds, 0.0);
    }
}

TEST(SystemIdleSource, UnreachableDisplayFallsBack)
{
    qputenv("DISPLAY", ":987");
    qunsetenv("WAYLAND_DISPLAY");
    auto source = mivo::createSystemIdleSource();
    const double seconds = source->secondsSinceLastInput();
    EXPECT_TRUE(std::isfinite(seconds));
    EXPECT_GE(seconds, 0.0);
}

} // namespace
