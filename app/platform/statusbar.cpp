#include "platform/statusbar.h"

#include "platform/linux/systemtraystatusbar.h"
#include "platform/serviceslot.h"

namespace mivo {

namespace {
ServiceSlot<StatusBar> slot{[]() -> StatusBar& { return systemTrayStatusBar(); }};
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
