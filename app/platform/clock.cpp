#include "platform/clock.h"

#include <atomic>

namespace mivo {

namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

std::atomic<Clock*> installedClock{nullptr};

} // namespace

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}

Clock& clock()
{
    Clock* installed = installedClock.load(std::memory_order_acquire);
    return installed ? *installed : systemClock();
}

void setClock(Clock* clock)
{
    installedClock.store(clock, std::memory_order_release);
}

QDateTime now()
{
    return clock().now();
}

} // namespace mivo
