#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace mivo::filter {

// The packet-filter rules that send new outgoing flows and name-service answers to the kernel
// flow source's queue, in chains of this program's own ("MIVO_FILTER_OUT" from OUTPUT,
// "MIVO_FILTER_IN" from INPUT), for IPv4 and IPv6, through the iptables commands. Every queue
// rule has the queue's bypass, so that packets pass while no program takes them: a stopped or
// crashed filter never cuts the machine off.
class QueueRules final {
public:
    explicit QueueRules(uint16_t queueNumber);
    ~QueueRules();

    // Installs the rules (replacing any left behind); false when IPv4's could not be installed.
    bool install();
    // Removes the rules and chains, also ones left behind by an earlier run.
    void remove();
    bool installed() const { return installed_; }

    // The rules of one family, as iptables-restore lines; for the note and the tests.
    QStringList rules(bool ipv6) const;

private:
    bool installFamily(bool ipv6);
    void removeFamily(bool ipv6);

    uint16_t queueNumber_;
    bool installed_ = false;
};

} // namespace mivo::filter
