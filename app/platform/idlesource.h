#pragma once

#include <memory>

namespace mivo {

// How long the user has left the computer alone: the seconds since the last input event of any
// kind (keyboard, pointer, touch) in the user's graphical session. Queried on the main thread.
class IdleSource {
public:
    virtual ~IdleSource() = default;
    // Never fails: when the system cannot tell, the answer is 0 (the computer counts as in use).
    virtual double secondsSinceLastInput() = 0;
};

// The system's idle source. On Linux: the X11 screen-saver extension when an X display is
// reachable, else the login manager's idle hint of the user's session, else 0.
std::unique_ptr<IdleSource> createSystemIdleSource();

} // namespace mivo
