#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace mivo::filter {

// The packet-filter rules that send new outgoing flows and name-service answers to the kernel
// flow source's queue, for IPv4 and IPv6, through the iptables commands. They keep out of the
// way of the machine's own firewall:
//  - the queue is fed from chains of the mangle table ("MIVO_FILTER_OUT" from OUTPUT,
//    "MIVO_FILTER_IN" from INPUT), so a packet the filter lets pass, and every packet while no
//    program takes the queue (the queue's bypass: a stopped or crashed filter never cuts the
//    machine off), still meets every rule of the filter table (ufw, the user's own);
//  - an allowed connection is marked as decided and handed back to the rest of the chain;
//  - a refused flow carries the drop mark, which "MIVO_FILTER_REFUSE", at the top of the filter
//    table's OUTPUT, answers with a reset (TCP) or an unreachable (UDP);
//  - loopback traffic is not queued, except name-service answers from a local resolver.
class QueueRules final {
public:
    explicit QueueRules(uint16_t queueNumber);
    ~QueueRules();

    // Installs the rules (replacing any left behind); false when IPv4's could not be installed,
    // with the reason in lastError().
    bool install();
    // Installs the IPv4 rules and removes them again at once, quietly: whether install() would
    // work (the reason in lastError() when not).
    bool probe();
    // Removes the rules and chains, also ones left behind by an earlier run.
    void remove();
    bool installed() const { return installed_; }
    // Whether every rule that install() put in place is still there (one iptables-save per
    // family). A firewall reload flushes them: then install() puts them back.
    bool intact() const;
    // Why the last install() failed, in one line.
    QString lastError() const { return lastError_; }

    // The rules of one family and table ("mangle" or "filter"), as iptables-restore lines; for
    // the note and the tests.
    QStringList rules(bool ipv6, const QString& table) const;

private:
    bool installFamily(bool ipv6);
    void removeFamily(bool ipv6);

    uint16_t queueNumber_;
    bool installed_ = false;
    bool ipv6Installed_ = false;
    QString lastError_;
};

} // namespace mivo::filter
