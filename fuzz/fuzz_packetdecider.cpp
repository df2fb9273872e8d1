// Fuzzes the packet decider, which reads every packet the kernel queues (as root): the input is a
// run of packets, each after its length in two bytes (big-endian), handed to one decider with
// small limits, each in a buffer of exactly its size. No crash and no read past a packet; the
// decider stays within its limits; a flow it decides is decided the same way when a packet of it
// comes again, says then that it was decided before, and makes the decision final once the packet
// came again more often than the limit within a second.
#include "filter/filterdataprovider.h"
#include "filter/packetdecider.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using mivo::filter::FilterDataProvider;
using mivo::filter::NameCache;
using mivo::filter::PacketDecider;

namespace {

constexpr double start = 1'780'000'000.0;
double now = start;

constexpr PacketDecider::Limits limits{
    .maxPendingConnections = 8,
    .maxPendingBytes = 512,
    .maxPendingPackets = 4,
    .maxQuietPackets = 4,
    .maxDecidedFlows = 16,
    .decidedFor = 30,
    .repeatsPerSecond = 3,
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A dropped flow is logged; thousands a second of it are of no use here.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A session that blocks a few sites for a long while.
    static FilterDataProvider provider([] { return now; });
    static const bool configured = [] {
        const QJsonObject vendor{{QStringLiteral("active"), true},
                                 {QStringLiteral("endsAt"), start + 1e7},
                                 {QStringLiteral("domains"),
                                  QJsonArray{QStringLiteral("blocked.test"), QStringLiteral("example.com")}},
                                 {QStringLiteral("sessionID"), QStringLiteral("FUZZ")}};
        provider.applyConfiguration(mivo::filter::ProviderConfiguration{vendor});
        return true;
    }();
    (void)configured;

    // A decider of its own per input, and the same clock, so that an input replays alone as it ran.
    now = start;
    PacketDecider decider(provider, [] { return now; }, limits, NameCache::Limits{64, 4, 5, 86400});
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = std::min(size_t(data[at] << 8 | data[at + 1]), size - at - 2);
        at += 2;
        const std::unique_ptr<uint8_t[]> packet(new uint8_t[length ? length : 1]);
        std::copy(data + at, data + at + length, packet.get());
        at += length;

        bool before = false;
        bool final = false;
        const PacketDecider::Verdict verdict = decider.decide(packet.get(), length, &before, &final);
        if (before && verdict == PacketDecider::Verdict::Pass)
            std::abort(); // only a decision is remembered
        if (final && !before)
            std::abort(); // only a decision made before is given as final
        if (verdict != PacketDecider::Verdict::Pass && !before) {
            // The same packet again is the same flow, decided before; sent again more often than
            // the limit within a second, it gets the decision as its final verdict.
            for (int times = 1; times <= limits.repeatsPerSecond + 1; ++times) {
                bool again = false;
                bool last = false;
                if (decider.decide(packet.get(), length, &again, &last) != verdict || !again
                    || last != (times > limits.repeatsPerSecond))
                    std::abort();
            }
        }
        if (decider.pendingConnections() > limits.maxPendingConnections
            || decider.decidedFlows() > limits.maxDecidedFlows)
            std::abort();
        now += 0.25;
    }
    return 0;
}
