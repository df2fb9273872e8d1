#include "platform/workspace.h"

#include "platform/linux/desktopworkspace.h"

#include "platform/serviceslot.h"

namespace mivo {

namespace {
ServiceSlot<Workspace> slot{[]() -> Workspace& { return desktopWorkspace(); }};
}

QString applicationName(const QString& bundlePath)
{
    return desktopFileName(bundlePath, applicationFolders());
}

Workspace& workspace()
{
    return slot.get();
}

void setWorkspace(Workspace* workspace)
{
    slot.install(workspace);
}

} // namespace mivo
