// The kernel flow source: what deciding a new connection costs in the program (packets built
// here, block lists of 10 and 10,000 domains), and, where the benchmark runs as root, the
// latency a real new connection gains by going through the filter program and the bulk throughput
// of an allowed connection beside another program's mark rule, in network namespaces of the
// benchmark's own (optionally against an earlier build's program, side by side).
#include "filter/filterdataprovider.h"
#include "filter/packetdecider.h"

#include "../tests/filter/packets.h"
#include "../tests/filter/testnetwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QJsonArray>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <poll.h>
#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <chrono>
#include <functional>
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

// Real connections through the filter program with its kernel flow source, in network
// namespaces of the benchmark's own joined by a veth pair: per new connection, connect(), send a
// ClientHello and read the server's first reply, to a web port (443) and another (8443), of an
// address the filter knows by name as an allowed site. Measured side by side in one run, round
// after round: without any filter, with this build's program, and with an earlier build's program
// when $MIVO_BENCH_FILTER_BEFORE names one. Reports the medians and 99th percentiles, and what
// each program adds to the median and to the 99th percentile.

// A listening TCP socket on port of every address; -1 when it cannot be had.
int listenOn(uint16_t port, int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Answers every connection's first data with "hello" and closes it.
class ReplyServer {
public:
    bool start(const std::vector<uint16_t>& ports)
    {
        for (const uint16_t port : ports) {
            const int fd = listenOn(port, 4096);
            if (fd < 0)
                return false;
            listeners_.push_back(fd);
        }
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~ReplyServer()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        for (const int fd : listeners_)
            ::close(fd);
    }

private:
    void serve()
    {
        std::vector<pollfd> polled;
        for (const int fd : listeners_)
            polled.push_back({fd, POLLIN, 0});
        while (!stopping_) {
            if (::poll(polled.data(), polled.size(), 20) <= 0)
                continue;
            for (const pollfd& p : polled) {
                if (!(p.revents & POLLIN))
                    continue;
                const int client = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                pollfd c{client, POLLIN, 0};
                char buffer[4096];
                if (::poll(&c, 1, 1000) == 1 && ::recv(client, buffer, sizeof buffer, 0) > 0)
                    ::send(client, "hello\n", 6, MSG_NOSIGNAL);
                const linger hard{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                ::close(client);
            }
        }
    }

    std::vector<int> listeners_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

sockaddr_in inet(const char* address, uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    std::memcpy(&result.sin_addr, ipv4(address).constData(), 4);
    return result;
}

// Microseconds from connect() to the server's reply to a ClientHello, per connection, sorted.
std::vector<double> connectionTimes(uint16_t port, int count)
{
    const QByteArray hello = clientHello("open.example");
    const sockaddr_in address = inet("10.77.0.3", port);
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const auto start = std::chrono::steady_clock::now();
        char reply[16];
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
            && ::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) == hello.size()
            && ::recv(fd, reply, sizeof reply, 0) > 0)
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        ::close(fd);
    }
    std::sort(micros.begin(), micros.end());
    return micros;
}

double percentile(const std::vector<double>& sorted, double p)
{
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
}

// One filter program with the kernel source and a session blocking other sites, running until
// it goes.
class RunningFilter {
public:
    RunningFilter(const QString& program, const QString& folder)
    {
        const QJsonObject vendor{{QStringLiteral("active"), true},
                                 {QStringLiteral("endsAt"), FilterDataProvider::systemSeconds() + 3600},
                                 {QStringLiteral("domains"), QJsonArray{QStringLiteral("blocked.example")}},
                                 {QStringLiteral("sessionID"), QStringLiteral("BENCH")}};
        const QJsonObject root{{QStringLiteral("enabled"), true},
                               {QStringLiteral("providerConfiguration"),
                                QJsonObject{{QStringLiteral("vendorConfiguration"), vendor}}}};
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/com.dorvanest.mivo.filter.json"));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(root).toJson());
        file.close();
        process_.setProgram(program);
        process_.setArguments({QStringLiteral("--kernel"), QStringLiteral("--config-dir"), folder,
                               QStringLiteral("--socket"), folder + QStringLiteral("/filter.sock")});
        process_.start();
        QByteArray log;
        for (int i = 0; i < 100 && !log.contains("queue rules installed"); ++i) {
            process_.waitForReadyRead(50);
            log += process_.readAllStandardError();
        }
        ready_ = log.contains("queue rules installed");
    }
    ~RunningFilter()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(1000);
    }
    bool ready() const { return ready_; }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
    bool ready_ = false;
};

// A name-service answer naming 10.77.0.3 "open.example", as a resolver would get it.
void nameTheServer(mivo::test::TestNetwork& network)
{
    int sender = -1;
    network.inFar([&] { sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    const sockaddr_in from = inet("10.77.0.2", 53);
    ::bind(sender, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    // The question first: the filter reads only answers to this machine's own.
    const int asker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = inet("10.77.0.1", 5353);
    ::bind(asker, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const QByteArray question = dnsResponse("open.example", {}, 0x0100);
    ::sendto(asker, question.constData(), size_t(question.size()), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    pollfd asked{sender, POLLIN, 0};
    ::poll(&asked, 1, 3000);
    const QByteArray answer = dnsResponse("open.example", {DnsRecord{{}, 1, 3600, ipv4("10.77.0.3")}});
    ::sendto(sender, answer.constData(), size_t(answer.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(sender);
    ::close(asker);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A Qt application to run the filter programs from, and namespaces of the benchmark's own with
// servers started in the far one; false, with the benchmark skipped, when they cannot be had (not
// root).
bool enterNamespaces(benchmark::State& state, mivo::test::TestNetwork& network, const std::function<bool()>& startServers)
{
    static int argc = 1;
    static char name[] = "kernelflow_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    quiet();
    if (const auto why = network.enter()) {
        state.SkipWithError(why->c_str());
        return false;
    }
    bool serving = false;
    network.inFar([&] { serving = startServers(); });
    if (!serving)
        state.SkipWithError("the servers could not listen");
    return serving;
}

// This build's filter program, or the one $MIVO_BENCH_FILTER names.
QString thisBuildsFilter()
{
    return qEnvironmentVariable("MIVO_BENCH_FILTER",
                                QCoreApplication::applicationDirPath()
                                    + QStringLiteral("/../Mivo.app/Contents/Library/SystemExtensions/com.dorvanest.mivo.filter"));
}

// Starts program (nothing when empty) with a session and names the server for it; false, with the
// benchmark skipped, when it did not install its rules.
bool startFilter(benchmark::State& state, mivo::test::TestNetwork& network, const QString& program,
                 const QString& folder, std::unique_ptr<RunningFilter>& filter)
{
    if (program.isEmpty())
        return true;
    filter = std::make_unique<RunningFilter>(program, folder);
    if (!filter->ready()) {
        state.SkipWithError("a filter program did not install its rules");
        return false;
    }
    nameTheServer(network);
    return true;
}

void BM_AddedLatencyPerNewConnection(benchmark::State& state)
{
    mivo::test::TestNetwork network;
    ReplyServer server;
    if (!enterNamespaces(state, network, [&] { return server.start({443, 8443}); }))
        return;
    // The programs compared: this build's, and an earlier build's when given.
    const QString after = thisBuildsFilter();
    const QString before = qEnvironmentVariable("MIVO_BENCH_FILTER_BEFORE");
    struct Run {
        const char* label;
        QString program;
        std::map<uint16_t, std::vector<double>> times;
    };
    std::vector<Run> runs{{"plain", {}, {}}, {"after", after, {}}};
    if (!before.isEmpty())
        runs.push_back({"before", before, {}});
    const QString folder = QDir::tempPath() + QStringLiteral("/mivo-bench-%1").arg(::getpid());
    constexpr int perRound = 200;
    for (auto _ : state) {
        for (Run& run : runs) {
            std::unique_ptr<RunningFilter> filter;
            if (!startFilter(state, network, run.program, folder, filter))
                return;
            for (const uint16_t port : {uint16_t(443), uint16_t(8443)}) {
                const auto times = connectionTimes(port, perRound);
                run.times[port].insert(run.times[port].end(), times.begin(), times.end());
            }
        }
    }
    QDir(folder).removeRecursively();
    for (Run& run : runs)
        for (auto& [port, times] : run.times)
            std::sort(times.begin(), times.end());
    for (const Run& run : runs) {
        for (const auto& [port, times] : run.times) {
            const std::string key = std::string(run.label) + "_" + std::to_string(port);
            state.counters[key + "_median_us"] = percentile(times, 0.5);
            state.counters[key + "_p99_us"] = percentile(times, 0.99);
            if (std::string(run.label) != "plain") {
                const auto& plain = runs.front().times.at(port);
                state.counters[key + "_added_median_us"] = percentile(times, 0.5) - percentile(plain, 0.5);
                state.counters[key + "_added_p99_us"] = percentile(times, 0.99) - percentile(plain, 0.99);
            }
        }
    }
}
BENCHMARK(BM_AddedLatencyPerNewConnection)->Iterations(5)->Unit(benchmark::kMillisecond);

// Bulk throughput of one allowed connection (an upload through the veth pair) and the filter
// program's processor time for it, side by side in one run, round after round: without any
// filter, with this build's program, and with it beside another program's rule that saves the
// whole packet mark to the connection mark for every packet (`-A OUTPUT -j CONNMARK --save-mark`,
// below the filter's jump); with an earlier build's program too when $MIVO_BENCH_FILTER_BEFORE
// names one. Reports each one's MB/s, the filter's processor milliseconds per round and the
// packets that reached the queue, and the ratio of each throughput to the one without a filter.

// Reads every connection to the end, then answers "done".
class SinkServer {
public:
    bool start(uint16_t port)
    {
        fd_ = listenOn(port, 16);
        if (fd_ < 0)
            return false;
        thread_ = std::thread([this] {
            std::vector<char> buffer(1 << 20);
            while (!stopping_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                while (::recv(client, buffer.data(), buffer.size(), 0) > 0) {
                }
                ::send(client, "done", 4, MSG_NOSIGNAL);
                ::close(client);
            }
        });
        return true;
    }
    ~SinkServer()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Seconds to send bytes on a new connection to address:port and have the server read them all;
// negative when it failed.
double uploadSeconds(const char* address, uint16_t port, qint64 bytes)
{
    const sockaddr_in to = inet(address, port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    static const std::vector<char> chunk(1 << 20, 'u');
    const auto start = std::chrono::steady_clock::now();
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    for (qint64 left = bytes; ok && left > 0;) {
        const ssize_t sent = ::send(fd, chunk.data(), size_t(std::min<qint64>(left, qint64(chunk.size()))), MSG_NOSIGNAL);
        ok = sent > 0;
        left -= ok ? sent : 0;
    }
    char reply[8];
    ok = ok && ::shutdown(fd, SHUT_WR) == 0 && ::recv(fd, reply, sizeof reply, 0) == 4;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return ok ? seconds : -1;
}

// The processor time a process has taken so far, in seconds.
double processSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() < 13 ? 0 : double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// The packets sent to netfilter queue 19785 so far (its last packet id), in this namespace.
qint64 packetsQueued()
{
    QFile file(QStringLiteral("/proc/thread-self/net/netfilter/nfnetlink_queue"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 8 && fields[0].toUInt() == 19785)
            return fields[7].toLongLong();
    }
    return 0;
}

bool foreignSaveMark(bool add)
{
    QProcess iptables;
    iptables.start(QStringLiteral("iptables"), {QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("mangle"),
                                                add ? QStringLiteral("-A") : QStringLiteral("-D"), QStringLiteral("OUTPUT"),
                                                QStringLiteral("-j"), QStringLiteral("CONNMARK"), QStringLiteral("--save-mark")});
    return iptables.waitForFinished(10000) && iptables.exitCode() == 0;
}

void BM_BulkThroughputBesideAForeignSaveMark(benchmark::State& state)
{
    mivo::test::TestNetwork network;
    constexpr uint16_t port = 9000;
    SinkServer sink;
    if (!enterNamespaces(state, network, [&] { return sink.start(port); }))
        return;
    const QString after = thisBuildsFilter();
    const QString before = qEnvironmentVariable("MIVO_BENCH_FILTER_BEFORE");
    struct Run {
        const char* label;
        QString program;
        bool saveMark;
        double seconds = 0;
        double cpu = 0;
        qint64 queued = 0;
    };
    std::vector<Run> runs{{"plain", {}, false}, {"after", after, false}, {"after_savemark", after, true}};
    if (!before.isEmpty()) {
        runs.push_back({"before", before, false});
        runs.push_back({"before_savemark", before, true});
    }
    const QString folder = QDir::tempPath() + QStringLiteral("/mivo-bench-bulk-%1").arg(::getpid());
    const qint64 bytes = qint64(state.range(0)) << 20;
    int rounds = 0;
    for (auto _ : state) {
        for (Run& run : runs) {
            std::unique_ptr<RunningFilter> filter;
            if (!startFilter(state, network, run.program, folder, filter))
                return;
            if (run.saveMark && !foreignSaveMark(true)) {
                state.SkipWithError("the other program's rule could not be added");
                return;
            }
            const double cpuBefore = filter ? processSeconds(filter->pid()) : 0;
            const qint64 queuedBefore = packetsQueued();
            const double seconds = uploadSeconds("10.77.0.3", port, bytes);
            if (seconds < 0) {
                state.SkipWithError("an upload failed");
                return;
            }
            run.seconds += seconds;
            run.cpu += filter ? processSeconds(filter->pid()) - cpuBefore : 0;
            run.queued += packetsQueued() - queuedBefore;
            if (run.saveMark)
                foreignSaveMark(false);
        }
        ++rounds;
    }
    QDir(folder).removeRecursively();
    const double megabytes = double(bytes) / 1e6 * rounds;
    for (const Run& run : runs) {
        const std::string key = run.label;
        state.counters[key + "_MBps"] = megabytes / run.seconds;
        state.counters[key + "_vs_plain"] = runs.front().seconds / run.seconds;
        if (!run.program.isEmpty()) {
            state.counters[key + "_filter_cpu_ms"] = run.cpu * 1000 / rounds;
            state.counters[key + "_queued"] = double(run.queued) / rounds;
        }
    }
}
BENCHMARK(BM_BulkThroughputBesideAForeignSaveMark)->Arg(256)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
