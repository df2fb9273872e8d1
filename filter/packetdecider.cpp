#include "filter/packetdecider.h"

#include "filter/dnsanswers.h"
#include "filter/firstdata.h"

#include <QHostAddress>

#include <cmath>
#include <cstring>

namespace mivo::filter {

namespace {

constexpr uint8_t protocolTcp = 6;
constexpr uint8_t protocolUdp = 17;
constexpr uint16_t dnsPort = 53;

bool isWebPort(uint16_t port)
{
    return port == 80 || port == 443;
}

uint16_t read16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t read32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

// The parts of a packet that decide it.
struct PacketDecider::Packet {
    uint8_t protocol = 0;
    QByteArray source;      // 4 or 16 bytes
    QByteArray destination; // 4 or 16 bytes
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    // TCP only.
    uint8_t flags = 0;
    uint32_t sequence = 0;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;

    static bool parse(const uint8_t* data, size_t size, Packet& packet)
    {
        if (!data || size < 1)
            return false;
        size_t offset;
        size_t end = size;
        const int version = data[0] >> 4;
        if (version == 4) {
            if (size < 20)
                return false;
            const size_t headerLength = size_t(data[0] & 0x0F) * 4;
            const size_t total = read16(data + 2);
            if (headerLength < 20 || headerLength > size || total < headerLength)
                return false;
            end = std::min(size, total);
            // Only the first fragment carries the transport header.
            if ((read16(data + 6) & 0x1FFF) != 0)
                return false;
            packet.protocol = data[9];
            packet.source = QByteArray(reinterpret_cast<const char*>(data + 12), 4);
            packet.destination = QByteArray(reinterpret_cast<const char*>(data + 16), 4);
            offset = headerLength;
        } else if (version == 6) {
            if (size < 40)
                return false;
            end = std::min(size, size_t(40) + read16(data + 4));
            uint8_t next = data[6];
            packet.source = QByteArray(reinterpret_cast<const char*>(data + 8), 16);
            packet.destination = QByteArray(reinterpret_cast<const char*>(data + 24), 16);
            offset = 40;
            // Walks the usual extension headers, a bounded number of them.
            for (int i = 0; i < 8; ++i) {
                if (next == 0 || next == 43 || next == 60) {
                    if (offset + 8 > end)
                        return false;
                    const uint8_t following = data[offset];
                    offset += (size_t(data[offset + 1]) + 1) * 8;
                    next = following;
                } else if (next == 44) {
                    if (offset + 8 > end || (read16(data + offset + 2) & 0xFFF8) != 0)
                        return false;
                    next = data[offset];
                    offset += 8;
                } else {
                    break;
                }
            }
            packet.protocol = next;
        } else {
            return false;
        }
        if (packet.protocol == protocolUdp) {
            if (offset + 8 > end)
                return false;
            packet.sourcePort = read16(data + offset);
            packet.destinationPort = read16(data + offset + 2);
            packet.payload = data + offset + 8;
            packet.payloadSize = end - offset - 8;
            return true;
        }
        if (packet.protocol == protocolTcp) {
            if (offset + 20 > end)
                return false;
            packet.sourcePort = read16(data + offset);
            packet.destinationPort = read16(data + offset + 2);
            packet.sequence = read32(data + offset + 4);
            const size_t headerLength = size_t(data[offset + 12] >> 4) * 4;
            packet.flags = data[offset + 13];
            if (headerLength < 20 || offset + headerLength > end)
                return false;
            packet.payload = data + offset + headerLength;
            packet.payloadSize = end - offset - headerLength;
            return true;
        }
        return false;
    }

    // TCP's opening packet: SYN without ACK.
    bool opening() const { return protocol == protocolTcp && (flags & 0x12) == 0x02; }

    // The flow: its protocol and connection.
    std::string flowKey() const
    {
        std::string key = connectionKey();
        key.push_back(char(protocol));
        return key;
    }

    std::string connectionKey() const
    {
        std::string key;
        key.reserve(37);
        key.append(source.constData(), size_t(source.size()));
        key.append(destination.constData(), size_t(destination.size()));
        key.push_back(char(sourcePort >> 8));
        key.push_back(char(sourcePort));
        key.push_back(char(destinationPort >> 8));
        key.push_back(char(destinationPort));
        return key;
    }

    FilterEndpoint endpoint() const
    {
        QHostAddress address;
        if (destination.size() == 4)
            address.setAddress(read32(reinterpret_cast<const uint8_t*>(destination.constData())));
        else
            address.setAddress(reinterpret_cast<const quint8*>(destination.constData()));
        return FilterEndpoint{address.toString(), QString::number(destinationPort)};
    }
};

PacketDecider::PacketDecider(FilterDataProvider& provider, FilterDataProvider::SecondsClock clock)
    : PacketDecider(provider, std::move(clock), Limits{}, NameCache::Limits{})
{
}

PacketDecider::PacketDecider(FilterDataProvider& provider, FilterDataProvider::SecondsClock clock,
                             Limits limits, NameCache::Limits cacheLimits)
    : provider_(provider), clock_(std::move(clock)), limits_(limits), cache_(cacheLimits)
{
}

double PacketDecider::now() const
{
    return clock_ ? clock_() : FilterDataProvider::systemSeconds();
}

PacketDecider::Verdict PacketDecider::decide(const uint8_t* data, size_t size, bool* decidedBefore, bool* final)
{
    if (decidedBefore)
        *decidedBefore = false;
    if (final)
        *final = false;
    Packet packet;
    if (!Packet::parse(data, size, packet))
        return Verdict::Pass;
    // Name-service answers come in; they are read, never decided.
    if (packet.protocol == protocolUdp && packet.sourcePort == dnsPort)
        return decideUdp(packet);
    const double at = now();
    std::string key;
    if (!decided_.empty()) {
        key = packet.flowKey();
        if (Decided* before = this->decidedBefore(key, packet, at)) {
            if (std::abs(at - before->repeatsSince) >= 1) {
                before->repeatsSince = at;
                before->repeats = 0;
            }
            if (decidedBefore)
                *decidedBefore = true;
            if (final)
                *final = ++before->repeats > limits_.repeatsPerSecond;
            return before->verdict;
        }
    }
    const Verdict verdict = packet.protocol == protocolUdp ? decideUdp(packet) : decideTcp(packet);
    if (verdict != Verdict::Pass)
        remember(key.empty() ? packet.flowKey() : std::move(key), packet, verdict, at);
    return verdict;
}

PacketDecider::Decided* PacketDecider::decidedBefore(const std::string& key, const Packet& packet, double at)
{
    const auto found = decided_.find(key);
    if (found == decided_.end())
        return nullptr;
    Decided& decided = found->second;
    // A refused flow stays refused while the configuration lasts: decided anew with names that
    // have expired since, it could be let through.
    bool same = decided.verdict == Verdict::Drop || std::abs(at - decided.lastSeen) <= limits_.decidedFor;
    // An opening packet is the same connection's only when it is the one decided, sent again.
    if (same && packet.opening())
        same = decided.atOpening && decided.openingSequence == packet.sequence;
    if (same)
        same = decided.domains == provider_.blockingDomains();
    if (!same) {
        decided_.erase(found);
        return nullptr;
    }
    decided.lastSeen = at;
    return &decided;
}

void PacketDecider::remember(std::string key, const Packet& packet, Verdict verdict, double at)
{
    if (decided_.size() >= limits_.maxDecidedFlows) {
        const auto domains = provider_.blockingDomains();
        const auto forget = [&](bool refusedToo) {
            std::erase_if(decided_, [&](const auto& entry) {
                const Decided& decided = entry.second;
                return decided.domains != domains
                       || ((refusedToo || decided.verdict != Verdict::Drop)
                           && std::abs(at - decided.lastSeen) > limits_.decidedFor);
            });
        };
        forget(false);
        // Mostly flows still going: forgetting the allowed ones costs each at most one more trip;
        // refused ones go last, the quiet ones first (the rules keep most refusals themselves).
        if (decided_.size() >= limits_.maxDecidedFlows / 4 * 3)
            std::erase_if(decided_, [](const auto& entry) { return entry.second.verdict != Verdict::Drop; });
        if (decided_.size() >= limits_.maxDecidedFlows / 4 * 3)
            forget(true);
        if (decided_.size() >= limits_.maxDecidedFlows / 4 * 3)
            decided_.clear();
    }
    const bool opening = packet.opening();
    decided_.insert_or_assign(std::move(key), Decided{verdict, at, opening, opening ? packet.sequence : 0, at, 0,
                                                      provider_.blockingDomains()});
}

PacketDecider::Verdict PacketDecider::decideUdp(const Packet& packet)
{
    if (packet.sourcePort == dnsPort) {
        const double at = now();
        for (const DnsAddressRecord& record : parseDnsAnswers(packet.payload, packet.payloadSize))
            cache_.add(record.address, record.name, record.ttl, at);
        return Verdict::Pass;
    }
    return byNames(packet, cache_.names(packet.destination, now()), false);
}

PacketDecider::Verdict PacketDecider::decideTcp(const Packet& packet)
{
    constexpr uint8_t fin = 0x01, syn = 0x02, rst = 0x04, ack = 0x10;
    const bool opening = (packet.flags & syn) && !(packet.flags & ack);
    if (opening && packet.payloadSize == 0)
        return byNames(packet, cache_.names(packet.destination, now()), true);

    const std::string key = packet.connectionKey();
    auto found = pending_.find(key);
    if (packet.flags & (rst | fin)) {
        // The connection ends before it said anything.
        if (found != pending_.end())
            pending_.erase(found);
        return Verdict::Pass;
    }
    if (found == pending_.end()) {
        if (pending_.size() >= limits_.maxPendingConnections)
            pending_.erase(pending_.begin());
        found = pending_.emplace(key, Pending{}).first;
        // A SYN carrying data starts the stream one past its sequence number.
        found->second.nextSequence = packet.sequence + ((packet.flags & syn) ? 1 : 0);
    }
    Pending& stream = found->second;
    if (packet.payloadSize == 0) {
        // A client that only acknowledges (the server speaks first) is decided by the cached
        // names after a while, so that its packets stop coming here.
        if (++stream.quietPackets < limits_.maxQuietPackets)
            return Verdict::Pass;
        pending_.erase(found);
        return byNames(packet, cache_.names(packet.destination, now()), false);
    }
    if (packet.sequence + ((packet.flags & syn) ? 1 : 0) != stream.nextSequence)
        return Verdict::Pass; // a retransmission, or out of order: wait for the next in line
    const size_t room = size_t(limits_.maxPendingBytes - stream.data.size());
    stream.data.append(reinterpret_cast<const char*>(packet.payload),
                       qsizetype(std::min(room, packet.payloadSize)));
    stream.nextSequence += uint32_t(packet.payloadSize);
    ++stream.packets;

    const FirstDataName name = firstDataName(stream.data);
    if (name.status == FirstDataName::Status::NeedMore && stream.packets < limits_.maxPendingPackets
        && stream.data.size() < limits_.maxPendingBytes)
        return Verdict::Pass;
    pending_.erase(found);
    if (name.status == FirstDataName::Status::Found)
        return verdictFor(packet, name.host);
    return byNames(packet, cache_.names(packet.destination, now()), false);
}

PacketDecider::Verdict PacketDecider::byNames(const Packet& packet, const QStringList& names,
                                              bool opening)
{
    if (names.isEmpty())
        return opening ? Verdict::Pass : verdictFor(packet, QString());
    const auto domains = provider_.blockingDomains();
    if (!domains)
        return verdictFor(packet, names.first());
    const QString* blocked = nullptr;
    bool allBlocked = true;
    for (const QString& name : names) {
        if (domains->matches(name)) {
            if (!blocked)
                blocked = &name;
        } else {
            allBlocked = false;
        }
    }
    // Names that disagree (an address shared by a blocked and an allowed site) leave a new
    // connection to its first data. So does every web connection the names would allow: the
    // address may be shared with a blocked site that the cache does not know of, and the
    // server name or Host its first data carries is what it asks for.
    if (opening && !allBlocked && (blocked || isWebPort(packet.destinationPort)))
        return Verdict::Pass;
    return verdictFor(packet, blocked ? *blocked : names.first());
}

PacketDecider::Verdict PacketDecider::verdictFor(const Packet& packet, const QString& host)
{
    FilterFlow flow;
    flow.isSocketFlow = true;
    flow.remoteHostname = host;
    flow.remoteEndpoint = packet.endpoint();
    return provider_.handleNewFlow(flow) == FilterVerdict::Drop ? Verdict::Drop : Verdict::Allow;
}

} // namespace mivo::filter
