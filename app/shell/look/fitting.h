#pragma once

#include <QSize>

class QQuickItem;

namespace mivo {

// Settles the layouts inside `root` now instead of at the window's next polish: layouts and
// positioners compute their implicit size only when polished, and a view's fitting size is
// needed before it is first drawn (to size and place its window).
void layOutNow(QQuickItem& root);

// The size a view asks for, in whole points: the size it has (which follows its implicit size
// unless it set one itself), at least 1 by 1.
QSize fittingSize(const QQuickItem& item);

} // namespace mivo
