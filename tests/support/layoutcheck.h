#pragma once

// The check every render test of a screen makes on what it drew: no text is cut off (its painted
// size fits its box, or it ends in an ellipsis by design) and nothing shown lies outside the window.
// Header-only; for test programs that link Qt Quick.

#include "look/renderer.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace mivo::test {

namespace layoutcheck {

inline QString describe(const QQuickItem& item)
{
    QString name = item.objectName();
    if (item.inherits("QQuickText"))
        name += QStringLiteral(" \"") + item.property("text").toString().left(60) + u'"';
    return QString::fromLatin1(item.metaObject()->className()) + (name.isEmpty() ? QString() : u' ' + name);
}

inline void collect(const QQuickItem& item, const QRectF& window, bool clipped, QStringList& faults)
{
    // Hidden items, and those that cannot be seen, show nothing to cut off.
    if (!item.isVisible() || item.opacity() <= 0.0)
        return;
    const QRectF box(0, 0, item.width(), item.height());
    if (item.inherits("QQuickText") && !item.property("text").toString().trimmed().isEmpty()) {
        const bool elides = item.property("elide").toInt() != 0; // Text.ElideNone
        const double painted = item.property("contentWidth").toDouble();
        const double high = item.property("contentHeight").toDouble();
        if (item.property("truncated").toBool() && !elides)
            faults << describe(item) + QStringLiteral(": cut off without an ellipsis");
        else if (!elides && (painted > box.width() + 1 || high > box.height() + 1))
            faults << describe(item) + QStringLiteral(": painted %1 x %2 in a box of %3 x %4")
                                           .arg(painted).arg(high).arg(box.width()).arg(box.height());
    }
    // Inside a clipping item its content may reach past the window: the clip cuts it by design.
    if (!clipped && !box.isEmpty()) {
        const QRectF inScene = item.mapRectToScene(box);
        if (!window.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inScene))
            faults << describe(item) + QStringLiteral(": at %1,%2 %3 x %4, outside the window of %5 x %6")
                                           .arg(inScene.x()).arg(inScene.y()).arg(inScene.width())
                                           .arg(inScene.height()).arg(window.width()).arg(window.height());
    }
    for (const QQuickItem* child : item.childItems())
        collect(*child, window, clipped || item.clip(), faults);
}

} // namespace layoutcheck

// What is cut off or outside a window of this size in the view, one line per fault.
inline QStringList layoutFaults(const QQuickItem& view, const QSizeF& window)
{
    QStringList faults;
    layoutcheck::collect(view, QRectF(QPointF(0, 0), window), false, faults);
    return faults;
}

// Fails the running test for every fault of layoutFaults.
inline void expectLaidOutWhole(const QQuickItem& view, const QSizeF& window)
{
    for (const QString& fault : layoutFaults(view, window))
        ADD_FAILURE() << "laid out badly: " << fault.toStdString();
}

// renderToImage, checking what it drew with expectLaidOutWhole.
inline QImage renderWhole(QQmlComponent& component, bool dark, const QVariantMap& properties = {})
{
    return renderToImage(component, dark, properties,
                         [](QQuickItem& view, const QSize& window) { expectLaidOutWhole(view, window); });
}

} // namespace mivo::test
