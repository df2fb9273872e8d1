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

QString undeliveredReason(Delivery delivery)
{
    switch (delivery) {
    case Delivery::delivered:
        break;
    case Delivery::nobodyListens:
        return QStringLiteral("no running copy answered");
    case Delivery::refused:
        return QStringLiteral("the running copy turned it away (it has too many open connections)");
    case Delivery::tooLong:
        return QStringLiteral("it is too long to send");
    case Delivery::otherUser:
        return QStringLiteral("a program of another user holds the channel");
    }
    return {};
}

} // namespace mivo
