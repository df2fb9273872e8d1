#include "platform/scheduler.h"

#include "platform/serviceslot.h"

#include <QTimer>

#include <atomic>

namespace mivo {

namespace {

class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(std::chrono::milliseconds interval, bool repeating, std::function<void()> callback)
        : timer_(new QTimer), callback_(std::make_shared<std::function<void()>>(std::move(callback))),
          firing_(std::make_shared<bool>(false))
    {
        timer_->setSingleShot(!repeating);
        timer_->setInterval(interval);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, timer_, [callback = callback_, firing = firing_] {
            // The callback may destroy this handle; the shared pieces keep it safe.
            *firing = true;
            auto keep = callback;
            (*keep)();
            *firing = false;
        });
        timer_->start();
    }
    ~QtTimerHandle() override
    {
        timer_->stop();
        // A timer must not be deleted from inside its own timeout signal.
        if (*firing_)
            timer_->deleteLater();
        else
            delete timer_;
    }
    void stop() override { timer_->stop(); }
    bool isActive() const override { return timer_->isActive(); }

private:
    QTimer* timer_;
    std::shared_ptr<std::function<void()>> callback_;
    std::shared_ptr<bool> firing_;
};

class QtScheduler final : public Scheduler {
public:
    std::unique_ptr<TimerHandle> start(std::chrono::milliseconds interval, bool repeating,
                                       std::function<void()> callback) override
    {
        return std::make_unique<QtTimerHandle>(interval, repeating, std::move(callback));
    }
};

} // namespace

Scheduler& qtScheduler()
{
    static QtScheduler scheduler;
    return scheduler;
}

namespace {
ServiceSlot<Scheduler> slot{qtScheduler};
}

Scheduler& scheduler()
{
    return slot.get();
}

void setScheduler(Scheduler* scheduler)
{
    slot.install(scheduler);
}

} // namespace mivo
