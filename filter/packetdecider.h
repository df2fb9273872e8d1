#pragma once

#include "filter/filterdataprovider.h"
#include "filter/namecache.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace mivo::filter {

// Turns the packets that the kernel queues into flows for the provider and its verdicts back
// into packet verdicts. It sees three kinds of packets:
//  - name-service answers arriving (UDP from port 53): their addresses and names go into the
//    name cache; the packet passes;
//  - the first packet of an outgoing UDP flow not yet decided (a new one, or one open before the
//    session): decided at once, by the names the cache gives its remote address (a flow without a
//    name when there is none);
//  - outgoing TCP packets of a connection not yet decided: its opening packet is decided when the
//    cache names the address unambiguously (every name blocked, or, except on the web ports 80
//    and 443, none); otherwise the connection waits for its first data, whose TLS server name or HTTP Host decides it, or, when
//    the data names nothing, the cached names do.
// It remembers the flows it decided for a while (allowed ones until they are quiet for 30 s, refused
// ones as long as the configuration lasts): a packet of one that comes again (a later datagram of a
// refused UDP flow, whose connection was never kept, or one whose verdict was lost to a rule of
// another program above ours, or the connection's mark that kept it to one of any program)
// is answered by the decision already made, at most a few times a second through the rules again,
// else finally: a verdict the rules do not keep cannot make a packet go round for ever.
// Used from one thread at a time (the queue's).
class PacketDecider {
public:
    enum class Verdict {
        // Let this packet pass; the connection is not decided yet (or the packet is not a flow).
        Pass,
        // The flow is allowed: let it pass and do not queue the connection again.
        Allow,
        // The flow is dropped: refuse it (TCP reset, or ICMP unreachable for UDP).
        Drop,
    };

    struct Limits {
        // Connections waiting for the rest of their first data, and how much of it is kept.
        size_t maxPendingConnections = 4096;
        qsizetype maxPendingBytes = 16 * 1024;
        int maxPendingPackets = 12;
        // Packets without data of an undecided connection before it is decided without them.
        int maxQuietPackets = 16;
        // Decided flows remembered, and for how long after their last packet here an allowed one
        // is (seconds; a refused one is kept while the configuration lasts, as long as there is
        // room).
        size_t maxDecidedFlows = 16384;
        double decidedFor = 30;
        // How often within a second a decided flow's verdict is sent through the rules again.
        int repeatsPerSecond = 10;
    };

    PacketDecider(FilterDataProvider& provider, FilterDataProvider::SecondsClock clock = {});
    PacketDecider(FilterDataProvider& provider, FilterDataProvider::SecondsClock clock,
                  Limits limits, NameCache::Limits cacheLimits);

    // data: a whole IPv4 or IPv6 packet as queued. decidedBefore, when given, tells whether the
    // verdict is one made before for an earlier packet of the same flow (a retransmitted opening
    // packet, a later datagram, or one whose verdict went astray); final, whether it is to be the
    // packet's last: the flow's packets came again more than repeatsPerSecond times within the
    // last second.
    Verdict decide(const uint8_t* data, size_t size, bool* decidedBefore = nullptr, bool* final = nullptr);

    NameCache& names() { return cache_; }
    size_t pendingConnections() const { return pending_.size(); }
    size_t decidedFlows() const { return decided_.size(); }

private:
    struct Pending {
        QByteArray data;
        uint32_t nextSequence = 0;
        int packets = 0;
        int quietPackets = 0;
    };
    struct Decided {
        Verdict verdict = Verdict::Pass;
        double lastSeen = 0;
        // A connection decided at its opening packet: that packet's sequence number (a new
        // connection between the same ports opens with another).
        bool atOpening = false;
        uint32_t openingSequence = 0;
        // The packets given this verdict again since repeatsSince (within a second).
        double repeatsSince = 0;
        int repeats = 0;
        // The blocked domains it was decided by: a new configuration decides anew.
        std::shared_ptr<const DomainList> domains;
    };
    struct Packet;

    // The decision made before for the packet's flow (key), if any (and still remembered).
    Decided* decidedBefore(const std::string& key, const Packet& packet, double at);
    void remember(std::string key, const Packet& packet, Verdict verdict, double at);
    Verdict decideUdp(const Packet& packet);
    Verdict decideTcp(const Packet& packet);
    Verdict byNames(const Packet& packet, const QStringList& names, bool opening);
    Verdict verdictFor(const Packet& packet, const QString& host);
    double now() const;

    FilterDataProvider& provider_;
    FilterDataProvider::SecondsClock clock_;
    Limits limits_;
    NameCache cache_;
    std::unordered_map<std::string, Pending> pending_;
    std::unordered_map<std::string, Decided> decided_;
};

} // namespace mivo::filter
