#pragma once

#include "look/engineref.h"

#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QQuickWindow;

namespace mivo {

// The panel under the status icon: a frameless window above the others, sized to its content,
// placed under the icon (or at the pointer when the icon's place is unknown) and kept on screen.
// It closes when it loses the focus, as a transient popover does.
class Popover final {
public:
    explicit Popover(EngineRef engine);
    ~Popover();
    Popover(const Popover&) = delete;
    Popover& operator=(const Popover&) = delete;

    // Called each time the popover closes.
    std::function<void()> onClosed;

    // The content view: made when the popover first shows (a copy that stays in the status area
    // never loads it); later calls replace it. False when the view cannot be made.
    bool setContent(const QUrl& view, const QVariantMap& properties);
    bool isShown() const;
    // Shows it next to the anchor (the icon's screen rectangle), or at the pointer without one,
    // and gives it the focus.
    void show(const std::optional<QRect>& anchor);
    void performClose();

    QQuickWindow* window() const { return window_.get(); }
    // The content view, made now if it was not yet.
    QQuickItem* content();

    // Where a popover of `size` goes for an icon at `anchor` (or a pointer at `pointer`) on a
    // screen whose visible area is `visible`: centred under the icon, or above it when the icon
    // sits in the lower half of the screen, 4 points away, kept inside the visible area.
    static QRect frameFor(const QSize& size, const std::optional<QRect>& anchor, const QPoint& pointer,
                          const QRect& visible);

private:
    bool makeContent();

    EngineRef engine_;
    QUrl view_;
    QVariantMap properties_;
    std::unique_ptr<QQuickWindow> window_;
    QPointer<QQuickItem> content_;
    bool wasActive_ = false;
};

} // namespace mivo
