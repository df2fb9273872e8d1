#include "faketime.h"

#include <algorithm>

namespace mivo::test {

struct FakeTime::Entry {
    QDateTime due;
    std::chrono::milliseconds interval;
    bool repeating;
    bool active = true;
    std::function<void()> callback;
};

class FakeTime::Handle final : public TimerHandle {
public:
    explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    ~Handle() override { entry_->active = false; }
    void stop() override { entry_->active = false; }
    bool isActive() const override { return entry_->active; }

private:
    std::shared_ptr<Entry> entry_;
};

FakeTime::FakeTime(QDateTime start) : now_(std::move(start))
{
    setClock(this);
    setScheduler(this);
}

FakeTime::~FakeTime()
{
    setClock(nullptr);
    setScheduler(nullptr);
}

QDateTime FakeTime::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeTime::set(const QDateTime& time)
{
    std::lock_guard lock(mutex_);
    now_ = time;
}

void FakeTime::advance(std::chrono::milliseconds by)
{
    const QDateTime target = now().addMSecs(by.count());
    for (;;) {
        std::shared_ptr<Entry> next;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(entries_, [](const auto& e) { return !e->active; });
            for (const auto& e : entries_)
                if (e->due <= target && (!next || e->due < next->due))
                    next = e;
            if (!next) {
                now_ = target;
                return;
            }
            if (next->due > now_)
                now_ = next->due;
            if (next->repeating)
                next->due = next->due.addMSecs(std::max<qint64>(1, next->interval.count()));
            else
                next->active = false;
        }
        auto callback = next->callback;
        callback();
    }
}

void FakeTime::advanceSeconds(double seconds)
{
    advance(std::chrono::milliseconds(qRound64(seconds * 1000.0)));
}

std::unique_ptr<TimerHandle> FakeTime::start(std::chrono::milliseconds interval, bool repeating,
                                             std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>();
    entry->interval = interval;
    entry->repeating = repeating;
    entry->callback = std::move(callback);
    std::lock_guard lock(mutex_);
    entry->due = now_.addMSecs(interval.count());
    entries_.push_back(entry);
    return std::make_unique<Handle>(entry);
}

int FakeTime::activeTimers() const
{
    std::lock_guard lock(mutex_);
    return int(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->active; }));
}

} // namespace mivo::test
