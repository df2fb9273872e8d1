#include "platform/linux/x11idle.h"

#include <cstdlib>

// Xlib defines macros (None, Bool, Status, ...) that clash with other headers: include it last
// and only here.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace mivo::detail {

namespace {
constexpr auto retryAfter = std::chrono::seconds(60);
}

X11IdleQuery::~X11IdleQuery()
{
    if (info_)
        XFree(info_);
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

bool X11IdleQuery::open()
{
    if (display_)
        return true;
    const auto nowSteady = std::chrono::steady_clock::now();
    if (attempted_ && nowSteady - lastAttempt_ < retryAfter)
        return false;
    attempted_ = true;
    lastAttempt_ = nowSteady;

    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
        XCloseDisplay(display);
        return false;
    }
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) {
        XCloseDisplay(display);
        return false;
    }
    display_ = display;
    info_ = info;
    return true;
}

std::optional<double> X11IdleQuery::idleSeconds()
{
    if (!open())
        return std::nullopt;
    auto* display = static_cast<Display*>(display_);
    auto* info = static_cast<XScreenSaverInfo*>(info_);
    if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
        return std::nullopt;
    return static_cast<double>(info->idle) / 1000.0;
}

} // namespace mivo::detail
