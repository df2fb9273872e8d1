#include "platform/clock.h"

#include "platform/serviceslot.h"

namespace mivo {

namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};


} // namespace

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}

namespace {
ServiceSlot<Clock> slot{systemClock};
}

Clock& clock()
{
    return slot.get();
}

void setClock(Clock* clock)
{
    slot.install(clock);
}

QDateTime now()
{
    return clock().now();
}

} // namespace mivo
