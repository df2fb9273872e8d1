#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mivo {

// The setup's shared actions for QML views, as the singleton `SetupActions`.
class SetupActions final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Calls the callback stored in `model`'s property `name` now (see callClosureProperty).
    Q_INVOKABLE bool callClosureProperty(QObject* model, const QString& name) const;
    // Opens a system settings link (see openSystemURL); whether a settings program started.
    Q_INVOKABLE bool openSystemURL(const QString& link) const;
    // The settings links the views pass.
    Q_INVOKABLE QString privacySecurityLink() const;
    Q_INVOKABLE QString automationLink() const;
};

} // namespace mivo
