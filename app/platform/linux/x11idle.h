#pragma once

#include <chrono>
#include <optional>

namespace mivo::detail {

// The X11 screen-saver extension's idle time of the display named by DISPLAY. The display is
// opened on the first query, not before, so that a program without a display never touches X11;
// a failed open is tried again at most once a minute.
class X11IdleQuery {
public:
    X11IdleQuery() = default;
    ~X11IdleQuery();
    X11IdleQuery(const X11IdleQuery&) = delete;
    X11IdleQuery& operator=(const X11IdleQuery&) = delete;

    // Seconds since the last input event on the display, or nothing when there is no usable
    // display or the display has no screen-saver extension.
    std::optional<double> idleSeconds();

private:
    bool open();

    void* display_ = nullptr; // Display*, kept opaque so that Xlib's macros stay out of headers
    void* info_ = nullptr;    // XScreenSaverInfo*
    bool attempted_ = false;
    std::chrono::steady_clock::time_point lastAttempt_{};
};

} // namespace mivo::detail
