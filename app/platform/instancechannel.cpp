#include "platform/instancechannel.h"

#include "platform/linux/localsocketchannel.h"
#include "platform/serviceslot.h"

namespace mivo {

namespace {
ServiceSlot<InstanceChannel> slot{[]() -> InstanceChannel& { return localSocketChannel(); }};
}

InstanceChannel& instanceChannel()
{
    return slot.get();
}

void setInstanceChannel(InstanceChannel* channel)
{
    slot.install(channel);
}

} // namespace mivo
