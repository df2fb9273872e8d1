#include "platform/systemprompt.h"

#include <atomic>

namespace mivo {

namespace {
std::atomic<bool> shown{false};
}

bool extensionPromptShown()
{
    return shown.load();
}

void setExtensionPromptShown(bool value)
{
    shown.store(value);
}

} // namespace mivo
