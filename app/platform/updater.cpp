#include "platform/updater.h"

#include "platform/linux/feedupdater.h"
#include "platform/serviceslot.h"

namespace mivo {

namespace {
ServiceSlot<Updater> slot{[]() -> Updater& { return feedUpdater(); }};
}

Updater& updater()
{
    return slot.get();
}

void setUpdater(Updater* updater)
{
    slot.install(updater);
}

} // namespace mivo
