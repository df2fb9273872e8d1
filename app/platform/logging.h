#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

// The application's log category (the "app" logger of subsystem "com.dorvanest.mivo"). Messages go
// to standard error, and to the journal when the program runs under systemd.
Q_DECLARE_LOGGING_CATEGORY(mivoAppLog)

namespace mivo {

// Writes one line of the application's log from this layer: through the writer the application
// installed (which also puts it in its log file), else to the log category alone.
void platformLog(const QString& message);

// Installs the writer platformLog uses (the application's log); none restores the category alone.
// Set it before the services that log start; it must be callable from the main thread.
void setPlatformLogWriter(std::function<void(const QString&)> writer);

} // namespace mivo
