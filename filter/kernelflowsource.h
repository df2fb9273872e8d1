#pragma once

#include "filter/filterdataprovider.h"
#include "filter/packetdecider.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

struct nfq_handle;
struct nfq_q_handle;
struct nfgenmsg;
struct nfq_data;

namespace mivo::filter {

// The packet marks by which the queue's verdicts reach the rules (see QueueRules): a packet
// handed back with the allow mark passes and marks its connection as decided; one with the drop
// mark is refused.
inline constexpr uint32_t allowMark = 0x00100000;
inline constexpr uint32_t dropMark = 0x00200000;
inline constexpr uint32_t markMask = 0x00300000;

// The kernel flow source: takes the packets that the queue rules send to a netfilter queue and
// decides them with a PacketDecider on a thread of its own. Needs the network administration
// capability.
class KernelFlowSource final {
public:
    KernelFlowSource(FilterDataProvider& provider, uint16_t queueNumber,
                     FilterDataProvider::SecondsClock clock = {});
    ~KernelFlowSource();
    KernelFlowSource(const KernelFlowSource&) = delete;
    KernelFlowSource& operator=(const KernelFlowSource&) = delete;

    // Binds the queue and starts taking packets; an error text when the queue cannot be bound.
    std::optional<QString> start();
    // With a watchdog interval (set before start()), the queue's thread tells the service manager
    // "WATCHDOG=1" a few times per interval, as long as it takes packets and the program's main
    // thread has called beat() within the interval: a filter that hangs in either is restarted.
    void setWatchdog(std::chrono::milliseconds interval) { watchdog_ = interval; }
    void beat();
    void stop();

    uint16_t queueNumber() const { return queueNumber_; }
    // The decider the queue's thread uses; touch it only while the source is stopped, or from
    // that thread.
    PacketDecider& decider() { return decider_; }

private:
    static int onPacket(nfq_q_handle* queue, nfgenmsg*, nfq_data* data, void* self);
    void run();

    FilterDataProvider& provider_;
    uint16_t queueNumber_;
    PacketDecider decider_;
    nfq_handle* handle_ = nullptr;
    nfq_q_handle* queue_ = nullptr;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::chrono::milliseconds watchdog_{0};
    std::atomic<int64_t> lastBeatMs_{0};
};

} // namespace mivo::filter
