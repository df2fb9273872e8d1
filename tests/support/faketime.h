#pragma once

#include "platform/clock.h"
#include "platform/scheduler.h"

#include <QDateTime>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace mivo::test {

// A settable clock and a scheduler driven by it, installed process-wide for the life of the
// object. advance() moves the clock forward and runs every timer that falls due on the way, in
// time order, with the clock set to each timer's due time.
class FakeTime final : public Clock, public Scheduler {
public:
    explicit FakeTime(QDateTime start = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3)));
    ~FakeTime() override;

    QDateTime now() const override;
    void set(const QDateTime& time);
    void advance(std::chrono::milliseconds by);
    void advanceSeconds(double seconds);

    std::unique_ptr<TimerHandle> start(std::chrono::milliseconds interval, bool repeating,
                                       std::function<void()> callback) override;
    // Timers that are still running.
    int activeTimers() const;

private:
    struct Entry;
    class Handle;
    mutable std::mutex mutex_;
    QDateTime now_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace mivo::test
