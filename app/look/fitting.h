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

// Takes a view off its window and deletes it once control is back in the event loop: a view is
// never deleted from a call that one of its own QML handlers may be running (the call that
// replaces it may come from a click on one of its controls). It keeps its QObject parent until
// then, so that it goes with its window should the window go first.
void retireView(QQuickItem* view);

} // namespace mivo
