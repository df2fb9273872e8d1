#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace mivo {

// A running timer. Destroying the handle stops it.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Runs work on the main thread after a delay, once or repeatedly. The program uses Qt timers;
// tests install a scheduler driven by their settable clock, so nothing waits for real time.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Starts a timer on the calling (main) thread. The callback runs until the handle is
    // stopped or destroyed; a one-shot timer stops after its first run.
    virtual std::unique_ptr<TimerHandle> start(std::chrono::milliseconds interval, bool repeating,
                                               std::function<void()> callback) = 0;
};

// The Qt-timer scheduler.
Scheduler& qtScheduler();

// The process-wide scheduler: the Qt one unless a test installed another one.
Scheduler& scheduler();
void setScheduler(Scheduler* scheduler);

} // namespace mivo
