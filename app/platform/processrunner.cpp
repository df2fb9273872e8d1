#include "platform/processrunner.h"

#include "platform/linux/qprocessrunner.h"

#include <atomic>

namespace mivo {

namespace {
std::atomic<ProcessRunner*> installed{nullptr};
}

ProcessRunner& processRunner()
{
    ProcessRunner* runner = installed.load(std::memory_order_acquire);
    return runner ? *runner : qProcessRunner();
}

void setProcessRunner(ProcessRunner* runner)
{
    installed.store(runner, std::memory_order_release);
}

} // namespace mivo
