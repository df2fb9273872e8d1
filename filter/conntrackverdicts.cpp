/*
 * Clears allowed verdicts from the kernel's connection-tracking table in two passes over one
 * netlink socket. The first pass dumps the table and turns each connection that carries such a
 * verdict into a Change; the second sends each Change as an update and waits for its
 * acknowledgement. The dump has to be read to its end before the updates start, because both kinds
 * of answer arrive on the same socket and are told apart only by sequence number. A failure in the
 * first pass fails the whole call, while a failed update merely goes uncounted.
 */
#include "filter/conntrackverdicts.h"

#include "filter/kernelflowsource.h"

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace mivo::filter {

namespace {

constexpr size_t labelWordBits = sizeof(unsigned long) * CHAR_BIT;

// The labels' bits as the kernel keeps them (an array of unsigned long), in bytes of length size.
bool labelSet(const QByteArray& labels, int bit)
{
    // With 64-bit words, bit 70 lies in word 1 at position 6, so at least 16 bytes of labels are
    // needed. Shorter data, including none at all, reads as not set.
    const size_t word = size_t(bit) / labelWordBits;
    if (size_t(labels.size()) < (word + 1) * sizeof(unsigned long))
        return false;
    unsigned long value;
    // Copied out because the bytes of a QByteArray slice need not be aligned for an unsigned long.
    std::memcpy(&value, labels.constData() + word * sizeof(unsigned long), sizeof value);
    return value & (1UL << (size_t(bit) % labelWordBits));
}

void setLabel(QByteArray& labels, int bit)
{
    const size_t word = size_t(bit) / labelWordBits;
    if (size_t(labels.size()) < (word + 1) * sizeof(unsigned long))
        return;
    unsigned long value;
    std::memcpy(&value, labels.constData() + word * sizeof(unsigned long), sizeof value);
    value |= 1UL << (size_t(bit) % labelWordBits);
    std::memcpy(labels.data() + word * sizeof(unsigned long), &value, sizeof value);
}

// Appends one netlink attribute. The length field counts header and payload but not the padding: a
// payload of 2 bytes is recorded as 6 and followed by 2 zero bytes, so that the next header starts
// on a multiple of 4.
void putAttribute(QByteArray& message, uint16_t type, const QByteArray& payload)
{
    nlattr header{};
    header.nla_len = uint16_t(NLA_HDRLEN + payload.size());
    header.nla_type = type;
    message.append(reinterpret_cast<const char*>(&header), sizeof header);
    message += payload;
    message.append(QByteArray(NLA_ALIGN(payload.size()) - payload.size(), '\0'));
}

// Connection-tracking attributes carry their integers in network byte order, unlike the netlink
// headers, which use the host's.
QByteArray be32(uint32_t value)
{
    const uint32_t net = htonl(value);
    return QByteArray(reinterpret_cast<const char*>(&net), sizeof net);
}

QByteArray request(uint16_t type, uint16_t flags, uint8_t family, uint32_t sequence, const QByteArray& attributes)
{
    QByteArray message(NLMSG_LENGTH(sizeof(nfgenmsg)), '\0');
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    // The high byte names the netfilter subsystem and the low byte the message within it, which is
    // why the reader of the dump masks with 0xff.
    header->nlmsg_type = uint16_t(NFNL_SUBSYS_CTNETLINK << 8 | type);
    header->nlmsg_flags = flags;
    header->nlmsg_seq = sequence;
    auto* general = reinterpret_cast<nfgenmsg*>(NLMSG_DATA(header));
    general->nfgen_family = family;
    general->version = NFNETLINK_V0;
    message = message.left(NLMSG_ALIGN(message.size())) + attributes;
    // The length is known only once the attributes are attached. The header is looked up afresh
    // because the assignment above may have moved the buffer, leaving the earlier pointers
    // dangling.
    reinterpret_cast<nlmsghdr*>(message.data())->nlmsg_len = uint32_t(message.size());
    return message;
}

// One connection whose verdict is to go: what finds it, and what changes.
struct Change {
    uint8_t family = 0;
    QByteArray attributes;
};

// The change for one dumped connection, or an empty one when it holds no allowed verdict of ours.
Change changeFor(const nlmsghdr* header)
{
    const auto* general = reinterpret_cast<const nfgenmsg*>(NLMSG_DATA(header));
    const char* at = reinterpret_cast<const char*>(general) + NLMSG_ALIGN(sizeof(nfgenmsg));
    const char* end = reinterpret_cast<const char*>(header) + header->nlmsg_len;
    QByteArray tuple;
    QByteArray zone;
    QByteArray labels;
    uint32_t mark = 0;
    while (end - at >= NLA_HDRLEN) {
        const auto* attribute = reinterpret_cast<const nlattr*>(at);
        // A length below the header size would keep the loop from advancing, and one beyond the
        // end would read past the message. Either ends the walk, and what was gathered so far is
        // still judged.
        if (attribute->nla_len < NLA_HDRLEN || attribute->nla_len > end - at)
            break;
        const QByteArray whole(at, attribute->nla_len);
        const QByteArray payload = whole.mid(NLA_HDRLEN);
        // The mask strips the flag bits for nested and network-order attributes, which would
        // otherwise keep the type from matching.
        switch (attribute->nla_type & NLA_TYPE_MASK) {
        case CTA_TUPLE_ORIG:
            tuple = whole;
            break;
        case CTA_ZONE:
            zone = whole;
            break;
        case CTA_MARK:
            if (payload.size() == 4)
                mark = ntohl(*reinterpret_cast<const uint32_t*>(payload.constData()));
            break;
        case CTA_LABELS:
            labels = payload;
            break;
        }
        at += NLA_ALIGN(attribute->nla_len);
    }
    // Only the bits under markMask are compared, so bits that others keep in the same mark do not
    // matter.
    const bool markVerdict = (mark & markMask) == allowMark;
    // The mask has the same length as the dumped labels and holds at most the one bit
    // allowedLabel. It stays all zero when that label is not set, which is what the count below
    // tests.
    QByteArray labelMask(labels.size(), '\0');
    if (labelSet(labels, allowedLabel))
        setLabel(labelMask, allowedLabel);
    const bool labelVerdict = labelMask.count('\0') != labelMask.size();
    if (tuple.isEmpty() || (!markVerdict && !labelVerdict))
        return {};
    Change change{general->nfgen_family, tuple + zone};
    if (markVerdict) {
        // A zero value under markMask clears exactly those bits; the kernel keeps the rest of the
        // mark.
        putAttribute(change.attributes, CTA_MARK, be32(0));
        putAttribute(change.attributes, CTA_MARK_MASK, be32(markMask));
    }
    if (labelVerdict) {
        // The same scheme as for the mark: the new labels are all zero, and the mask limits the
        // change to allowedLabel, so other labels on the connection survive.
        putAttribute(change.attributes, CTA_LABELS, QByteArray(labels.size(), '\0'));
        putAttribute(change.attributes, CTA_LABELS_MASK, labelMask);
    }
    return change;
}

// Owns one netfilter netlink socket for its lifetime. A failure to create or bind it leaves fd_ at
// -1, so open() must be asked before anything is sent.
class NetlinkSocket {
public:
    NetlinkSocket()
    {
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
        if (fd_ < 0)
            return;
        // Without a limit, an answer that never comes would block the caller for good; after two
        // seconds recv() fails and receive() returns the error number.
        const timeval timeout{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~NetlinkSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool open() const { return fd_ >= 0; }
    bool send(const QByteArray& message) const
    {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return ::sendto(fd_, message.constData(), size_t(message.size()), 0, reinterpret_cast<sockaddr*>(&kernel),
                        sizeof kernel) == message.size();
    }
    // Calls handle with each message that answers sequence until the answer is complete (the end of
    // a dump, or an acknowledgement); 0, or the error number.
    template <typename Handle>
    int receive(uint32_t sequence, Handle handle) const
    {
        // Kept off the stack because of its size, and one per thread so that threads do not share
        // it. The next recv() overwrites it, so handle must copy whatever it wants to keep.
        alignas(nlmsghdr) static thread_local char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got < 0)
                return errno == EINTR ? 0 : errno;
            int length = int(got);
            for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
                 header = NLMSG_NEXT(header, length)) {
                // Skips late answers to an earlier request, such as one whose wait timed out.
                if (header->nlmsg_seq != sequence)
                    continue;
                if (header->nlmsg_type == NLMSG_DONE)
                    return 0;
                // The kernel reports a negative error number here, or 0 for a plain
                // acknowledgement, so the negated value is 0 exactly on success.
                if (header->nlmsg_type == NLMSG_ERROR)
                    return -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
                handle(header);
            }
        }
    }

private:
    int fd_ = -1;
};

} // namespace

int forgetConnectionVerdicts(QString* error)
{
    const NetlinkSocket netlink;
    if (!netlink.open()) {
        if (error)
            *error = QStringLiteral("no connection-tracking netlink socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    uint32_t sequence = 1;
    QList<Change> changes;
    // AF_UNSPEC asks for the connections of all address families in one dump.
    if (!netlink.send(request(IPCTNL_MSG_CT_GET, NLM_F_REQUEST | NLM_F_DUMP, AF_UNSPEC, sequence, {}))) {
        if (error)
            *error = QStringLiteral("the tracked connections cannot be asked for: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    const int listed = netlink.receive(sequence, [&](const nlmsghdr* header) {
        if ((header->nlmsg_type & 0xff) != IPCTNL_MSG_CT_NEW)
            return;
        Change change = changeFor(header);
        if (!change.attributes.isEmpty())
            changes.append(std::move(change));
    });
    if (listed != 0) {
        if (error)
            *error = QStringLiteral("the tracked connections cannot be listed: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(listed)));
        return -1;
    }
    int changed = 0;
    for (const Change& change : changes) {
        ++sequence;
        // Without NLM_F_CREATE this message only updates an existing entry and cannot bring back a
        // connection that has gone. NLM_F_ACK makes the kernel answer a success too, which
        // receive() needs in order to finish.
        if (!netlink.send(request(IPCTNL_MSG_CT_NEW, NLM_F_REQUEST | NLM_F_ACK, change.family, sequence,
                                  change.attributes)))
            continue;
        // A connection that has ended since it was listed is no longer there: nothing to change.
        if (netlink.receive(sequence, [](const nlmsghdr*) {}) == 0)
            ++changed;
    }
    return changed;
}

} // namespace mivo::filter
