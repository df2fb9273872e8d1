#pragma once

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace mivo::test {

// `top` drawn at `alpha` over `bottom`.
inline QColor blend(const QColor& top, const QColor& bottom, double alpha)
{
    auto mix = [alpha](int t, int b) { return int(std::lround(t * alpha + b * (1 - alpha))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()),
                  mix(top.blue(), bottom.blue()));
}

// The largest difference of the two colours in any channel.
inline int colourDistance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

// How many pixels of the image lie within `tolerance` of the colour.
inline int pixelsNear(const QImage& image, const QColor& colour, int tolerance = 6)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (colourDistance(image.pixelColor(x, y), colour) <= tolerance)
                ++count;
    return count;
}

} // namespace mivo::test
