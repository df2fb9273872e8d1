#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

namespace mivo::filter {

// The service manager's notification protocol: one datagram per state change to the socket named
// by $NOTIFY_SOCKET (an abstract socket when the name starts with '@'). Does nothing, and returns
// false, when the program was not started by a service manager that listens, or when its socket is
// full. Never blocks.
bool notifyServiceManager(const QByteArray& state);

// The watchdog interval the service manager asked for ($WATCHDOG_USEC, for this process when
// $WATCHDOG_PID is set); none when it asked for none. "WATCHDOG=1" must reach it more often than
// this, or it restarts the program.
std::optional<std::chrono::milliseconds> serviceWatchdogInterval();

} // namespace mivo::filter
