#include "platform/workspace.h"

#include "platform/linux/desktopworkspace.h"

#include <atomic>

namespace mivo {

namespace {
std::atomic<Workspace*> installed{nullptr};
}

Workspace& workspace()
{
    Workspace* workspace = installed.load(std::memory_order_acquire);
    return workspace ? *workspace : desktopWorkspace();
}

void setWorkspace(Workspace* workspace)
{
    installed.store(workspace, std::memory_order_release);
}

} // namespace mivo
