#pragma once

#include <QDateTime>

namespace mivo {

// The source of "now" for everything that reads the time. The program uses the system clock;
// tests install a settable clock with setClock().
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

// The system clock (UTC instants).
Clock& systemClock();

// The process-wide clock: the system clock unless a test installed another one.
Clock& clock();
// Installs a clock for the whole process; nullptr restores the system clock. Not thread-safe
// against concurrent now() calls: tests install clocks before starting any workers.
void setClock(Clock* clock);

// Shorthand for clock().now().
QDateTime now();

} // namespace mivo
