#pragma once

#include <QLoggingCategory>

// The application's log category (the "app" logger of subsystem "com.dorvanest.mivo"). Messages go
// to standard error, and to the journal when the program runs under systemd.
Q_DECLARE_LOGGING_CATEGORY(mivoAppLog)
