#include "panel/windowplacement.h"

#include "look/fitting.h"

#include <QGuiApplication>
#include <QMargins>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace mivo {

QRect topRightFrame(const QRect& visible, const QSize& size)
{
    // The rule is stated with y growing upward from the visible area's bottom edge; the
    // distances below are measured that way and turned into a top edge at the end.
    const int width = std::min(size.width(), visible.width() - 40);
    const int height = std::min(size.height(), visible.height() - 40);
    const int x = std::max(visible.x() + 20, visible.x() + visible.width() - size.width() - 20);
    const int bottomInset = std::max(20, visible.height() - size.height() - 20);
    const int top = visible.y() + visible.height() - bottomInset - height;
    return QRect(x, top, width, height);
}

namespace {

QQuickItem* rootItem(const QWindow& window)
{
    QQuickItem* root = nullptr;
    if (auto* view = qobject_cast<const QQuickView*>(&window))
        root = view->rootObject();
    if (!root) {
        if (auto* quick = qobject_cast<const QQuickWindow*>(&window)) {
            const auto children = quick->contentItem()->childItems();
            if (!children.isEmpty())
                root = children.first();
        }
    }
    return root;
}

} // namespace

QSize fittingContentSize(const QWindow& window)
{
    const QQuickItem* root = rootItem(window);
    if (!root)
        return {};
    return QSize(int(std::ceil(root->implicitWidth())), int(std::ceil(root->implicitHeight())));
}

void placeTopRight(QWindow& window)
{
    if (QQuickItem* root = rootItem(window))
        layOutNow(*root);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        screen = window.screen();
    if (!screen) {
        const auto screens = QGuiApplication::screens();
        if (screens.isEmpty())
            return;
        screen = screens.first();
    }
    const QMargins margins = window.frameMargins();
    QSize size = window.frameGeometry().size();
    const QSize content = fittingContentSize(window);
    if (content.width() > 0)
        size = content.grownBy(margins);
    const QRect frame = topRightFrame(screen->availableGeometry(), size);
    window.setFramePosition(frame.topLeft());
    window.resize(frame.size().shrunkBy(margins));
}

} // namespace mivo
