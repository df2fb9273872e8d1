#include "filter/kernelflowsource.h"

#include "filter/filterlog.h"
#include "filter/servicenotify.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

extern "C" {
#include <libnetfilter_queue/libnetfilter_queue.h>
}

namespace mivo::filter {

namespace {

// Packets waiting in the kernel for a verdict; beyond this the queue lets them pass (fail open):
// a filter that stops taking packets holds new connections only until this many wait.
constexpr uint32_t queueLength = 1024;
constexpr uint32_t copyBytes = 0xFFFF;
// The main thread runs the iptables commands, which may wait seconds for the lock that other
// programs hold: it only has to beat this often (or once per watchdog interval, if that is longer)
// for the queue's thread to go on telling the watchdog that all is well.
constexpr int64_t mainThreadGraceMs = 30000;
// Queue messages taken between two looks at the clock: a few milliseconds of work at most.
constexpr int batchSize = 64;

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

KernelFlowSource::KernelFlowSource(FilterDataProvider& provider, uint16_t queueNumber,
                                   FilterDataProvider::SecondsClock clock)
    : queueNumber_(queueNumber), decider_(provider, std::move(clock))
{
}

KernelFlowSource::~KernelFlowSource()
{
    stop();
}

std::optional<QString> KernelFlowSource::start()
{
    if (handle_)
        return std::nullopt;
    handle_ = nfq_open();
    if (!handle_)
        return QStringLiteral("cannot open the netfilter queue interface: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    queue_ = nfq_create_queue(handle_, queueNumber_, &KernelFlowSource::onPacket, this);
    if (!queue_) {
        const int error = errno;
        nfq_close(handle_);
        handle_ = nullptr;
        return QStringLiteral("cannot bind netfilter queue %1: %2")
            .arg(queueNumber_)
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
    nfq_set_mode(queue_, NFQNL_COPY_PACKET, copyBytes);
    nfq_set_queue_maxlen(queue_, queueLength);
    // A full queue lets packets pass rather than dropping them.
    nfq_set_queue_flags(queue_, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN);
    const int fd = nfq_fd(handle_);
    // A burst of verdicts must not stall on a full receive buffer.
    const int buffer = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    const int on = 1;
    // Losing packets to a full socket is reported as ENOBUFS; the queue fails open meanwhile.
    ::setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        stop();
        return QStringLiteral("cannot create a pipe");
    }
    thread_ = std::thread([this] { run(); });
    qCInfo(filterLog, "kernel flows on netfilter queue %u", unsigned(queueNumber_));
    return std::nullopt;
}

void KernelFlowSource::beat()
{
    lastBeatMs_.store(steadyMs(), std::memory_order_relaxed);
}

void KernelFlowSource::stop()
{
    if (thread_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    if (queue_)
        nfq_destroy_queue(queue_);
    queue_ = nullptr;
    if (handle_)
        nfq_close(handle_);
    handle_ = nullptr;
    for (int& fd : wake_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void KernelFlowSource::run()
{
    const int fd = nfq_fd(handle_);
    std::vector<char> storage(copyBytes + 4096);
    char* buffer = storage.data();
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int64_t watchdog = watchdog_.count();
    // Several pings per interval: a hang is noticed within one interval of the last.
    const int64_t pingEvery = std::max<int64_t>(1, watchdog / 4);
    const int64_t mainThreadLimit = std::max(watchdog, mainThreadGraceMs);
    int64_t lastPing = 0;
    if (watchdog > 0)
        beat();
    for (;;) {
        if (watchdog > 0) {
            const int64_t now = steadyMs();
            if (now - lastPing >= pingEvery
                && now - lastBeatMs_.load(std::memory_order_relaxed) < mainThreadLimit) {
                notifyServiceManager("WATCHDOG=1");
                lastPing = now;
            }
        }
        if (::poll(fds, 2, watchdog > 0 ? int(pingEvery) : -1) < 0) {
            if (errno == EINTR)
                continue;
            qCCritical(filterLog, "netfilter queue poll failed: %s", std::strerror(errno));
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        // A bounded batch per round: under a flood the socket never runs dry, and the watchdog
        // (and a stop) must still be looked at between batches.
        for (int taken = 0; taken < batchSize; ++taken) {
            const ssize_t got = ::recv(fd, buffer, storage.size(), MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EINTR || errno == ENOBUFS)
                    continue;
                break; // EAGAIN: all taken
            }
            nfq_handle_packet(handle_, buffer, int(got));
        }
    }
}

int KernelFlowSource::onPacket(nfq_q_handle* queue, nfgenmsg*, nfq_data* data, void* self)
{
    auto* source = static_cast<KernelFlowSource*>(self);
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (!header)
        return 0;
    if (source->strayWatch_.load(std::memory_order_relaxed) && source->strayWatch_.exchange(false)
        && source->onStrayPacket)
        source->onStrayPacket();
    const uint32_t id = ntohl(header->packet_id);
    unsigned char* payload = nullptr;
    const int length = nfq_get_payload(data, &payload);
    bool final = false;
    const PacketDecider::Verdict verdict =
        length > 0 ? source->decider_.decide(payload, size_t(length), nullptr, &final) : PacketDecider::Verdict::Pass;
    if (verdict == PacketDecider::Verdict::Pass)
        return nfq_set_verdict(queue, id, NF_ACCEPT, 0, nullptr);
    const bool allow = verdict == PacketDecider::Verdict::Allow;
    const uint32_t mark = nfq_get_nfmark(data);
    // A flow decided before whose packets keep coming back: the rules did not keep its verdict (a
    // rule of another program above ours rewrites the mark). Sending them through again could go
    // on for ever: they get the verdict itself, final. So does an allowed packet whose own mark
    // has bits of ours: it could not get them back.
    if (final || (allow && (mark & markMask) != 0))
        return nfq_set_verdict(queue, id, allow ? NF_ACCEPT : NF_DROP, 0, nullptr);
    // Otherwise the packet goes through the rules again with the verdict in its mark: the next rule
    // keeps it in the connection's label (or, for a connection without room for labels, queued from
    // the filter table, in its mark) and gives the packet its own mark back; the filter table
    // refuses a refused flow.
    return nfq_set_verdict2(queue, id, NF_REPEAT, (mark & ~markMask) | (allow ? allowMark : dropMark), 0,
                            nullptr);
}

} // namespace mivo::filter
