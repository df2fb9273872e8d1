#pragma once

#include <QQmlEngine>

#include <functional>
#include <utility>

namespace mivo {

// The QML engine the views are made in: a given one, or one made when a view first needs it, so
// that the always-running copy shows its tray icon before it pays for an engine.
class EngineRef {
public:
    // NOLINTNEXTLINE(google-explicit-constructor): an engine is taken as it is.
    EngineRef(QQmlEngine& engine) : get_([engine = &engine]() -> QQmlEngine& { return *engine; }) {}
    explicit EngineRef(std::function<QQmlEngine&()> get) : get_(std::move(get)) {}

    QQmlEngine& get() const { return get_(); }

private:
    std::function<QQmlEngine&()> get_;
};

} // namespace mivo
