#pragma once

#include <QString>

namespace mivo {

// Writes one message to the application's log category at info level and, time-stamped, to
// "mivo-app.log" in the data folder. Callable from any thread; returns at once, before the file
// is written. The file lines are written in call order on the serial queue "mivo.log".
void appLog(const QString& message);

// Appends one finished line to "mivo-app.log". Runs only on the log queue.
void appendLogLine(const QString& line);

// Waits until every line queued so far is in the file (for tests and orderly shutdown).
void flushAppLog();

} // namespace mivo
