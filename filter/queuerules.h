#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace mivo::filter {

// The packet-filter rules that send undecided outgoing flows and name-service answers to the kernel
// flow source's queue, for IPv4 and IPv6, through the iptables commands. They keep out of the
// way of the machine's own firewall:
//  - the queue is fed from chains of the mangle table ("MIVO_FILTER_OUT" from OUTPUT,
//    "MIVO_FILTER_IN" from INPUT), so a packet the filter lets pass, and every packet while no
//    program takes the queue (the queue's bypass: a stopped or crashed filter never cuts the
//    machine off), still meets every rule of the filter table (ufw, the user's own);
//  - the queue's verdict comes back in bits of the packet's mark (see markMask), which the next
//    rule keeps in a label of the connection (allowedLabel, refusedLabel) and takes off the packet
//    again: every packet leaves with its own mark and goes on through the rest of the chain, and a
//    decided connection is not queued again;
//  - a refused flow, by its connection's label, is answered with a reset (TCP) or an unreachable
//    (UDP) by "MIVO_FILTER_REFUSE", at the top of the filter table's OUTPUT;
//  - outgoing TCP connections and UDP flows are queued until decided, also those tracked since
//    before the rules (opened before the session): the kernel gave those no room for labels, so
//    "MIVO_FILTER_REFUSE" queues them itself (roomLabel tells them apart), keeps their verdict in
//    our bits of the connection's mark, and refuses a refused one there and then;
//  - incoming name-service answers are queued only when they answer this machine's own questions
//    (connection tracking says so); loopback traffic is not queued, except name-service answers
//    from a local resolver;
//  - the jumps into the chains stand first in the system's chains: a rule of another program above
//    them could rewrite the marks before ours read them.
class QueueRules final {
public:
    explicit QueueRules(uint16_t queueNumber);
    ~QueueRules();

    // Installs the rules, replacing any there in one transaction per table (there is no moment
    // without them); false when IPv4's could not be installed, with the reason in lastError().
    bool install();
    // Installs the IPv4 rules and removes them again at once, quietly: whether install() would
    // work (the reason in lastError() when not).
    bool probe();
    // Removes the rules and chains, also ones left behind by an earlier run or restored by another
    // program; whether there were any.
    bool remove();
    bool installed() const { return installed_; }

    enum class State {
        Intact,
        // Rules are missing (a firewall reload flushed them): install() puts them back.
        Gone,
        // All there, but another program put rules above a jump into ours: moveToTop().
        Moved,
        // The rules cannot be listed (iptables-save failed): nothing says that they have gone;
        // why in checkError().
        Unknown,
    };
    // Whether every rule that install() put in place is still there, each jump first in its
    // chain (one iptables-save per family).
    State state() const;
    // Why the last state() was Unknown, in one line.
    QString checkError() const { return checkError_; }
    // Puts the jumps back first in their chains, at once; false when that failed.
    bool moveToTop();
    // Why the last install() failed, in one line.
    QString lastError() const { return lastError_; }

    // The rules of one family and table ("mangle" or "filter"), as iptables-restore lines; for
    // the note and the tests.
    QStringList rules(bool ipv6, const QString& table) const;

private:
    bool installFamily(bool ipv6);
    bool installFamilyOnce(bool ipv6);
    bool removeFamily(bool ipv6);

    uint16_t queueNumber_;
    bool installed_ = false;
    bool ipv6Installed_ = false;
    QString lastError_;
    mutable QString checkError_;
};

} // namespace mivo::filter
