#pragma once

#include "filter/filterdataprovider.h"
#include "filter/namecache.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace mivo::filter {

// Turns the packets that the kernel queues into flows for the provider and its verdicts back
// into packet verdicts. It sees three kinds of packets:
//  - name-service answers arriving (UDP from port 53): their addresses and names go into the
//    name cache; the packet passes;
//  - the first packet of a new outgoing UDP flow: decided at once, by the names the cache gives
//    its remote address (a flow without a name when there is none);
//  - outgoing TCP packets of a connection not yet decided: its opening packet is decided when the
//    cache names the address unambiguously (every name blocked, or, except on the web ports 80
//    and 443, none); otherwise the connection waits for its first data, whose TLS server name or HTTP Host decides it, or, when
//    the data names nothing, the cached names do.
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
    };

    PacketDecider(FilterDataProvider& provider, FilterDataProvider::SecondsClock clock = {});
    PacketDecider(FilterDataProvider& provider, FilterDataProvider::SecondsClock clock,
                  Limits limits, NameCache::Limits cacheLimits);

    // data: a whole IPv4 or IPv6 packet as queued.
    Verdict decide(const uint8_t* data, size_t size);

    NameCache& names() { return cache_; }
    size_t pendingConnections() const { return pending_.size(); }

private:
    struct Pending {
        QByteArray data;
        uint32_t nextSequence = 0;
        int packets = 0;
        int quietPackets = 0;
    };
    struct Packet;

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
};

} // namespace mivo::filter
