#include "platform/idlesource.h"

#include "platform/linux/logindidle.h"
#include "platform/linux/x11idle.h"

#include <QByteArray>

#include <cmath>

namespace mivo {

namespace {

// Under a Wayland session the X server (Xwayland) sees only the input given to X11 windows, so
// its idle time would call a busy user idle; there the login manager's hint is asked instead.
bool waylandSession()
{
    return qgetenv("XDG_SESSION_TYPE") == "wayland" || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

class LinuxIdleSource final : public IdleSource {
public:
    double secondsSinceLastInput() override
    {
        std::optional<double> seconds;
        if (!wayland_)
            seconds = x11_.idleSeconds();
        if (!seconds)
            seconds = logind_.idleSeconds();
        if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
            return 0.0;
        return *seconds;
    }

private:
    const bool wayland_ = waylandSession();
    detail::X11IdleQuery x11_;
    detail::LogindIdleQuery logind_;
};

} // namespace

std::unique_ptr<IdleSource> createSystemIdleSource()
{
    return std::make_unique<LinuxIdleSource>();
}

} // namespace mivo
