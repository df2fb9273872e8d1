#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace mivo {

// A serial work queue on one worker thread named after its label: work runs one item at a time,
// in the order it was queued. The destructor finishes the queued work and joins the thread.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Queues work and returns at once.
    void async(std::function<void()> work);
    // Blocks until everything queued before this call has run. Must not be called from the queue.
    void drain();
    // The same, waiting at most `within`: whether everything queued before this call has run.
    bool drain(std::chrono::milliseconds within);
    // Whether the calling thread is this queue's worker.
    bool isCurrent() const;

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> work_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace mivo
