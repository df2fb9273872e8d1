#pragma once

#include <QRect>
#include <QSize>

class QWindow;

namespace mivo {

// The frame (in screen coordinates, y downward) of a window of frame size `size` put at the top
// right of the visible area `visible`: 20 points in from the top and right edges, shrunk to the
// visible area less 40 in a dimension where it does not fit (and then 20 in from the far edge).
QRect topRightFrame(const QRect& visible, const QSize& size);

// The size a window's content asks for: the root item's implicit size for a Qt Quick window,
// else an empty size.
QSize fittingContentSize(const QWindow& window);

// Sizes a window to its content and moves it to the top right of the primary screen's available
// area (the window's own screen, or the first screen, when there is no primary one). Without any
// screen the window stays where it is.
void placeTopRight(QWindow& window);

} // namespace mivo
