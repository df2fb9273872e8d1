#pragma once

#include "platform/scheduler.h"
#include "look/engineref.h"

#include <QPointer>
#include <QString>

#include <memory>

class QQmlComponent;
class QQuickItem;
class QQuickWindow;

namespace mivo {

// The small notice at the top right of the screen that announces session events. It never takes
// the focus, shows on every workspace, and goes away 4 seconds after the latest toast; a newer
// toast replaces the one on screen.
class Toast final {
public:
    explicit Toast(EngineRef engine);
    ~Toast();
    Toast(const Toast&) = delete;
    Toast& operator=(const Toast&) = delete;

    void show(const QString& title, const QString& detail);

    // The toast's window: none before the first toast, then the same one for every toast.
    QQuickWindow* panel() const { return panel_.get(); }

private:
    EngineRef engine_;
    std::unique_ptr<QQmlComponent> component_;
    std::unique_ptr<QQuickWindow> panel_;
    QPointer<QQuickItem> content_;
    std::unique_ptr<TimerHandle> hideWork_;
};

// The corner radius of the toast's shape.
inline constexpr int kToastRadius = 14;

// The pending hide job's work: orders the toast's window out when it still exists.
void hideToast(const QPointer<QQuickWindow>& panel);

} // namespace mivo
