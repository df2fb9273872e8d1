#include "platform/processrunner.h"

#include "platform/linux/qprocessrunner.h"

#include "platform/serviceslot.h"

namespace mivo {

namespace {
ServiceSlot<ProcessRunner> slot{[]() -> ProcessRunner& { return qProcessRunner(); }};
}

ProcessRunner& processRunner()
{
    return slot.get();
}

void setProcessRunner(ProcessRunner* runner)
{
    slot.install(runner);
}

} // namespace mivo
