#pragma once

#include "filter/filterdataprovider.h"
#include "filter/packetdecider.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

struct nfq_handle;
struct nfq_q_handle;
struct nfgenmsg;
struct nfq_data;

namespace mivo::filter {

// The flow's verdict, as the queue hands a packet back to the rules (QueueRules): two bits of three
// under markMask, matched whole, in bits that the common programs that mark packets leave alone
// (policy routing by wg-quick and NetworkManager, 0xca6c and the like; Tailscale, 0xff0000;
// Mullvad, 0x6d6f6c65 and connection mark 0xf41; Kubernetes, 0xc000; the low bytes that
// administrators use). They only carry it to the next rule of our chain, which keeps it in a label
// of the connection (allowedLabel, refusedLabel) and takes the bits off the packet again at once:
// every packet leaves our rules with the mark it came with, and no rule of another program that
// rewrites the packet's or the connection's mark can change a verdict.
inline constexpr uint32_t markMask = 0x92000000;
inline constexpr uint32_t allowMark = 0x12000000;
inline constexpr uint32_t dropMark = 0x82000000;
// A bit both verdicts have: a packet without it carries none (the rules' quick way past most
// packets).
inline constexpr uint32_t verdictBit = 0x02000000;
// The connection labels (conntrack labels, 0 to 127) of the flows decided: labels that hardly any
// other software sets.
inline constexpr int allowedLabel = 20;
inline constexpr int refusedLabel = 21;
// The label that the queue rules set on a connection they send to the queue from the mangle table,
// which it can only have when the connection has room for labels: one without room (tracked
// before the rules) is sent to the queue from the filter table instead, where a refusal needs
// nothing kept between the tables.
inline constexpr int roomLabel = 22;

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
    // "WATCHDOG=1" four times per interval, however fast packets come (it looks at the clock
    // between bounded batches of them), as long as it takes packets and the program's main
    // thread has called beat() within the last 30 s (its iptables commands may wait that long for
    // their lock): a filter whose queue hangs is restarted within the interval, one whose main
    // loop hangs within 30 s.
    void setWatchdog(std::chrono::milliseconds interval) { watchdog_ = interval; }
    void beat();
    void stop();

    // Whether the queue rules are meant to be in place. While they are not, the first packet
    // that comes (rules of this program that another one restored) calls onStrayPacket, on the
    // queue's thread, once until this is called again. Set onStrayPacket before start().
    void expectPackets(bool expected) { strayWatch_.store(!expected, std::memory_order_relaxed); }
    std::function<void()> onStrayPacket;

    uint16_t queueNumber() const { return queueNumber_; }
    // The decider the queue's thread uses; touch it only while the source is stopped, or from
    // that thread.
    PacketDecider& decider() { return decider_; }

private:
    static int onPacket(nfq_q_handle* queue, nfgenmsg*, nfq_data* data, void* self);
    void run();

    uint16_t queueNumber_;
    PacketDecider decider_;
    nfq_handle* handle_ = nullptr;
    nfq_q_handle* queue_ = nullptr;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::chrono::milliseconds watchdog_{0};
    std::atomic<int64_t> lastBeatMs_{0};
    std::atomic<bool> strayWatch_{false};
};

} // namespace mivo::filter
