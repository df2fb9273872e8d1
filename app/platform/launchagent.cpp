#include "platform/launchagent.h"

#include "platform/linux/systemdlaunchagent.h"
#include "platform/serviceslot.h"

namespace mivo {

namespace {
ServiceSlot<LaunchAgent> slot{[]() -> LaunchAgent& { return systemdLaunchAgent(); }};
}

LaunchAgent& launchAgent()
{
    return slot.get();
}

void setLaunchAgent(LaunchAgent* agent)
{
    slot.install(agent);
}

} // namespace mivo
