#pragma once

#include <chrono>
#include <optional>

namespace mivo::detail {

// The login manager's idle hint of the user's session (systemd-logind over the system D-Bus:
// "IdleHint" and "IdleSinceHint" of /org/freedesktop/login1/session/auto, which is the caller's
// session or, for a process outside any session such as a user service, the user's display
// session). The desktop sets the hint only after its own idle delay, so the answer is 0 until
// then. A failed query is tried again at most once a minute.
class LogindIdleQuery {
public:
    // Seconds since the session became idle (0 while it is not), or nothing when logind cannot
    // be asked.
    std::optional<double> idleSeconds();

private:
    bool failed_ = false;
    std::chrono::steady_clock::time_point lastFailure_{};
};

} // namespace mivo::detail
