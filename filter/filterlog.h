#pragma once

#include <QLoggingCategory>

// The filter program's log (subsystem "com.dorvanest.mivo.filter", category "filter"). Messages go
// to standard error, and to the journal when the program runs as a systemd unit.
Q_DECLARE_LOGGING_CATEGORY(filterLog)
