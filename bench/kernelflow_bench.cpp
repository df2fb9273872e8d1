// The kernel flow source: what deciding a new connection costs in the program (packets built
// here, block lists of 10 and 10,000 domains), and, where the benchmark runs as root, the
// latency a real connection gains by going through the netfilter queue, in a network namespace
// of the benchmark's own.
#include "filter/filterdataprovider.h"
#include "filter/kernelflowsource.h"
#include "filter/packetdecider.h"
#include "filter/queuerules.h"

#include "../tests/filter/packets.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace mivo::filter;
using namespace mivo::test::packets;

ProviderConfiguration configuration(int domains, double endsAt)
{
    QJsonArray list;
    for (int i = 0; i < domains; ++i)
        list.append(QStringLiteral("site%1.example").arg(i));
    return ProviderConfiguration{QJsonObject{{QStringLiteral("active"), true},
                                             {QStringLiteral("endsAt"), endsAt},
                                             {QStringLiteral("domains"), list}}};
}

void quiet()
{
    QLoggingCategory::setFilterRules(QStringLiteral("com.dorvanest.mivo.filter.info=false"));
}

constexpr double now = 1'780'000'000.0;

// A new connection to an address the name cache knows: decided by its opening packet. One in
// eight goes to a blocked site.
void BM_DecideNamedConnection(benchmark::State& state)
{
    quiet();
    FilterDataProvider provider([] { return now; });
    provider.applyConfiguration(configuration(int(state.range(0)), now + 3600));
    PacketDecider decider(provider, [] { return now; });
    std::vector<QByteArray> syns;
    for (int i = 0; i < 256; ++i) {
        QByteArray address;
        put32(address, 0xC6336400 + quint32(i));
        const QString name = i % 8 == 0 ? QStringLiteral("www.site%1.example").arg(i)
                                        : QStringLiteral("api%1.static.service.net").arg(i);
        decider.names().add(address, name, 3600, now);
        syns.push_back(ipPacket(ipv4("10.0.0.2"), address, true, uint16_t(40000 + i), 443, {}, SYN, 7));
    }
    size_t i = 0;
    for (auto _ : state) {
        const QByteArray& packet = syns[i++ % syns.size()];
        benchmark::DoNotOptimize(decider.decide(reinterpret_cast<const uint8_t*>(packet.constData()),
                                                size_t(packet.size())));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("connections");
}
BENCHMARK(BM_DecideNamedConnection)->Arg(10)->Arg(10000);

// A new connection to an address with no known name: its opening packet, its handshake
// acknowledgement and its first data (a ClientHello) all come to the program.
void BM_DecideConnectionByServerName(benchmark::State& state)
{
    quiet();
    FilterDataProvider provider([] { return now; });
    provider.applyConfiguration(configuration(int(state.range(0)), now + 3600));
    PacketDecider decider(provider, [] { return now; });
    const QByteArray server = ipv4("203.0.113.10");
    std::vector<std::array<QByteArray, 3>> connections;
    for (int i = 0; i < 256; ++i) {
        const uint16_t port = uint16_t(20000 + i);
        const QByteArray name = i % 8 == 0 ? QByteArray("www.site") + QByteArray::number(i) + ".example"
                                           : QByteArray("api") + QByteArray::number(i) + ".static.service.net";
        connections.push_back({ipPacket(ipv4("10.0.0.2"), server, true, port, 443, {}, SYN, 99),
                               ipPacket(ipv4("10.0.0.2"), server, true, port, 443, {}, ACK, 100),
                               ipPacket(ipv4("10.0.0.2"), server, true, port, 443, clientHello(name), ACK | PSH, 100)});
    }
    size_t i = 0;
    for (auto _ : state) {
        for (const QByteArray& packet : connections[i++ % connections.size()])
            benchmark::DoNotOptimize(decider.decide(reinterpret_cast<const uint8_t*>(packet.constData()),
                                                    size_t(packet.size())));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("connections");
}
BENCHMARK(BM_DecideConnectionByServerName)->Arg(10)->Arg(10000);

// Real connections on the loopback of a network namespace of the benchmark's own: connect()
// until established, with the queue rules and the kernel flow source (the address named by the
// cache, so the opening packet decides), against the same without them. Reports the median and
// the 99th percentile of both and their difference, the added latency.
bool enterNamespace(std::string& why)
{
    static bool entered = false;
    if (entered)
        return true;
    if (::geteuid() != 0) {
        why = "needs root (netfilter queue)";
        return false;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        why = "unshare -n failed";
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    ::ioctl(fd, SIOCGIFFLAGS, &request);
    request.ifr_flags |= IFF_UP;
    ::ioctl(fd, SIOCSIFFLAGS, &request);
    ::close(fd);
    entered = true;
    return true;
}

std::vector<double> connectTimes(int listener, const sockaddr_in& address, int count)
{
    std::vector<double> micros;
    micros.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        const auto start = std::chrono::steady_clock::now();
        const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const auto end = std::chrono::steady_clock::now();
        if (result == 0)
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        ::close(fd);
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        if (accepted >= 0) {
            ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(accepted);
        }
    }
    std::sort(micros.begin(), micros.end());
    return micros;
}

double percentile(const std::vector<double>& sorted, double p)
{
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
}

void BM_QueueAddedConnectLatency(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "kernelflow_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    quiet();
    std::string why;
    if (!enterNamespace(why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(18443);
    address.sin_addr.s_addr = htonl(0x7F000002);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 4096);

    const double end = FilterDataProvider::systemSeconds() + 3600;
    FilterDataProvider provider;
    provider.applyConfiguration(configuration(int(state.range(0)), end));
    KernelFlowSource source(provider, 19785);
    // Named as an allowed site, as a name-service answer would have named it.
    source.decider().names().add(ipv4("127.0.0.2"), QStringLiteral("allowed.example"), 86400,
                                 FilterDataProvider::systemSeconds());
    QueueRules rules(19785);
    if (source.start() || !rules.install()) {
        state.SkipWithError("the queue or its rules could not be set up");
        ::close(listener);
        return;
    }
    constexpr int perRound = 2000;
    std::vector<double> with, without;
    for (auto _ : state) {
        const auto queued = connectTimes(listener, address, perRound);
        with.insert(with.end(), queued.begin(), queued.end());
    }
    rules.remove();
    source.stop();
    without = connectTimes(listener, address, int(with.size()));
    ::close(listener);
    std::sort(with.begin(), with.end());
    state.counters["median_us"] = percentile(with, 0.5);
    state.counters["p99_us"] = percentile(with, 0.99);
    state.counters["plain_median_us"] = percentile(without, 0.5);
    state.counters["plain_p99_us"] = percentile(without, 0.99);
    state.counters["added_median_us"] = percentile(with, 0.5) - percentile(without, 0.5);
    state.counters["added_p99_us"] = percentile(with, 0.99) - percentile(without, 0.99);
    state.counters["connections_per_s"] = benchmark::Counter(double(with.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QueueAddedConnectLatency)->Arg(10)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
