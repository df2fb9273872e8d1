#include "platform/automationpermission.h"

#include "platform/serviceslot.h"

namespace mivo {

namespace {

// Linux desktops offer no road for one application to script another one's tabs (there is no
// script runner such as the one the browser guard's scripts are written for), so asking could
// never succeed: automation is reported as unavailable.
class NoAutomation final : public AutomationPermissions {
public:
    bool available() override { return false; }
    qint32 permission(const QString&, bool) override { return unavailable; }
};

AutomationPermissions& linuxPermissions()
{
    static NoAutomation permissions;
    return permissions;
}

ServiceSlot<AutomationPermissions> slot{linuxPermissions};

} // namespace

AutomationPermissions& automationPermissions()
{
    return slot.get();
}

void setAutomationPermissions(AutomationPermissions* permissions)
{
    slot.install(permissions);
}

qint32 automationPermission(const QString& bundleIdentifier, bool ask)
{
    return automationPermissions().permission(bundleIdentifier, ask);
}

} // namespace mivo
