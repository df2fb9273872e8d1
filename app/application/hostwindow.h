#pragma once

#include "look/engineref.h"

#include <QPointer>
#include <QQuickItem>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QQuickWindow;

namespace mivo {

// A reusable window that hosts one root view. The window is made on the first show() and kept
// afterwards (closing only hides it); every show() gives it a new root view. The window follows
// the view's size: its minimum is the view's implicit size, and a new window starts at it,
// centred on the screen. When the view's implicit size changes later (an alert that grows it),
// the window follows: its minimum becomes the new size, and a window at the old size (not
// enlarged by the user) takes the new one.
class HostWindow final {
public:
    explicit HostWindow(EngineRef engine);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Shows the view made from `view` with the initial properties under the title, and brings the
    // window to the front. Returns the root view, or null when the view could not be made.
    QQuickItem* show(const QString& title, const QUrl& view, const QVariantMap& properties = {});
    void close();

    QQuickWindow* window() const { return window_.get(); }
    QQuickItem* root() const { return root_.data(); }

private:
    // Fits the window to a new implicit size of the root view.
    void followImplicitSize(QQuickItem& view);

    EngineRef engine_;
    // The size the window last fitted the root view to.
    QSize fitted_;
    std::unique_ptr<QQuickWindow> window_;
    QPointer<QQuickItem> root_;
};

} // namespace mivo
