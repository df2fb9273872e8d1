#include "look/fitting.h"

#include <QQuickItem>

#include <algorithm>
#include <cmath>

namespace mivo {

namespace {

void polishTree(QQuickItem& item)
{
    // Inner layouts first, so that an outer layout sees its children's final sizes.
    const auto children = item.childItems();
    for (QQuickItem* child : children)
        polishTree(*child);
    item.ensurePolished();
}

} // namespace

void layOutNow(QQuickItem& root)
{
    // A wrapping text changes height once its layout gives it a width, which can change the
    // layouts around it again; a few passes settle any view of ours.
    for (int pass = 0; pass < 4; ++pass) {
        const QSizeF before(root.implicitWidth(), root.implicitHeight());
        polishTree(root);
        if (QSizeF(root.implicitWidth(), root.implicitHeight()) == before && pass > 0)
            break;
    }
}

QSize fittingSize(const QQuickItem& item)
{
    const double w = item.width() > 0 ? item.width() : item.implicitWidth();
    const double h = item.height() > 0 ? item.height() : item.implicitHeight();
    return QSize(std::max(1, int(std::ceil(w))), std::max(1, int(std::ceil(h))));
}

void retireView(QQuickItem* view)
{
    if (!view)
        return;
    view->setVisible(false);
    view->setParentItem(nullptr);
    view->deleteLater();
}

} // namespace mivo
