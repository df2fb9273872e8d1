#include "platform/statusbar.h"

#include "platform/linux/statusnotifierstatusbar.h"
#include "platform/serviceslot.h"

namespace mivo {

namespace {
ServiceSlot<StatusBar> slot{[]() -> StatusBar& { return desktopStatusBar(); }};
}

StatusBar& statusBar()
{
    return slot.get();
}

void setStatusBar(StatusBar* bar)
{
    slot.install(bar);
}

} // namespace mivo
