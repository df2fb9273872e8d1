// The filter program with its kernel flow source, end to end, in a network namespace of the
// test's own: a name server and servers on the namespace's loopback addresses, the program with
// an active configuration, and clients that resolve names and connect. Needs root (the queue and
// its rules); skipped with a message otherwise. Nothing leaves the namespace: its rules, its
// queue and its traffic go with it.
#include "filter/packets.h"
#include "support/childprocess.h"
#include "support/testenvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace mivo {

namespace {

using namespace mivo::test::packets;
using Clock = std::chrono::steady_clock;

constexpr uint16_t serverPort = 8443;
constexpr int waitMs = 3000;

// Moves the calling thread (the test's main thread) into a new network namespace, and back
// when it goes. Children started from this thread are born inside.
class NetworkNamespace {
public:
    // An error text when the namespace cannot be had; the test is skipped then.
    std::optional<std::string> enter()
    {
        if (::geteuid() != 0)
            return "the kernel filter test needs root (netfilter queue and its rules); not root here";
        original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0)
            return std::string("cannot open this process's network namespace: ") + std::strerror(errno);
        if (::unshare(CLONE_NEWNET) != 0)
            return std::string("unshare -n failed: ") + std::strerror(errno);
        inside_ = true;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0
                        && (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
        if (fd >= 0)
            ::close(fd);
        if (!up)
            return "cannot bring up the namespace's loopback";
        return std::nullopt;
    }
    ~NetworkNamespace()
    {
        if (inside_)
            ::setns(original_, CLONE_NEWNET);
        if (original_ >= 0)
            ::close(original_);
    }

private:
    int original_ = -1;
    bool inside_ = false;
};

// A thread serving sockets made on the main thread (so inside the namespace), until stopped.
class Server {
public:
    ~Server() { stop(); }
    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        for (const int fd : fds_)
            ::close(fd);
        fds_.clear();
    }

protected:
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<int> fds_;
};

// Answers A and AAAA questions from a table on 127.0.0.1:53; unknown names get NXDOMAIN.
class NameServer final : public Server {
public:
    std::map<std::pair<QByteArray, uint16_t>, QByteArray> table;

    bool start()
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        fds_.push_back(fd);
        thread_ = std::thread([this, fd] { serve(fd); });
        return true;
    }

private:
    void serve(int fd)
    {
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 17)
                continue;
            const QByteArray query(buffer, got);
            QByteArray name;
            qsizetype at = 12;
            while (at < query.size() && query[at] != 0) {
                const int label = uint8_t(query[at]);
                if (!name.isEmpty())
                    name += '.';
                name += query.mid(at + 1, label);
                at += 1 + label;
            }
            const uint16_t type = uint16_t(uint8_t(query[at + 1]) << 8 | uint8_t(query[at + 2]));
            const auto found = table.find({name, type});
            QByteArray answer = query.left(at + 5);
            answer[2] = char(0x81);
            answer[3] = char(found == table.end() ? 0x83 : 0x80);
            answer[7] = char(found == table.end() ? 0 : 1);
            if (found != table.end()) {
                put16(answer, 0xC00C);
                put16(answer, type);
                put16(answer, 1);
                put32(answer, 300);
                put16(answer, uint16_t(found->second.size()));
                answer += found->second;
            }
            ::sendto(fd, answer.constData(), size_t(answer.size()), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }
};

// Accepts connections on every loopback address at serverPort (IPv4 and IPv6), records what
// each one sends and answers "hello" to its first data.
class TestServers final : public Server {
public:
    bool start()
    {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(serverPort);
        if (!listenOn(AF_INET, reinterpret_cast<sockaddr*>(&v4), sizeof v4))
            return false;
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(serverPort);
        v6.sin6_addr = in6addr_loopback;
        hasIpv6 = listenOn(AF_INET6, reinterpret_cast<sockaddr*>(&v6), sizeof v6);
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    QByteArray received()
    {
        std::lock_guard guard(lock_);
        return received_;
    }

    bool hasIpv6 = false;

private:
    bool listenOn(int family, sockaddr* address, socklen_t length)
    {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (fd < 0 || ::bind(fd, address, length) != 0 || ::listen(fd, 64) != 0) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        listeners_.push_back(fd);
        fds_.push_back(fd);
        return true;
    }

    void serve()
    {
        std::vector<int> clients;
        while (!stopping_) {
            std::vector<pollfd> polled;
            for (const int fd : listeners_)
                polled.push_back({fd, POLLIN, 0});
            for (const int fd : clients)
                polled.push_back({fd, POLLIN, 0});
            if (::poll(polled.data(), polled.size(), 20) <= 0)
                continue;
            for (const pollfd& p : polled) {
                if (!p.revents)
                    continue;
                const bool listener = std::find(listeners_.begin(), listeners_.end(), p.fd) != listeners_.end();
                if (listener) {
                    const int client = ::accept4(p.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (client >= 0)
                        clients.push_back(client);
                    continue;
                }
                char buffer[16384];
                const ssize_t got = ::recv(p.fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    {
                        std::lock_guard guard(lock_);
                        received_.append(buffer, got);
                    }
                    ::send(p.fd, "hello\n", 6, MSG_NOSIGNAL);
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    ::close(p.fd);
                    std::erase(clients, p.fd);
                }
            }
        }
        for (const int fd : clients)
            ::close(fd);
    }

    std::vector<int> listeners_;
    std::mutex lock_;
    QByteArray received_;
};

// Asks the name server (127.0.0.1:53) as a program's resolver would; the address, or empty.
QByteArray resolve(const QByteArray& name, uint16_t type = 1)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(53);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray query;
    put16(query, 0x4242);
    put16(query, 0x0100);
    put16(query, 1);
    put16(query, 0);
    put32(query, 0);
    query += dnsName(name);
    put16(query, type);
    put16(query, 1);
    ::sendto(fd, query.constData(), size_t(query.size()), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    pollfd p{fd, POLLIN, 0};
    QByteArray address;
    if (::poll(&p, 1, waitMs) == 1) {
        char buffer[512];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        const int size = type == 28 ? 16 : 4;
        if (got > 12 && buffer[7] == 1)
            address = QByteArray(buffer + got - size, size);
    }
    ::close(fd);
    return address;
}

struct Outcome {
    bool connected = false;
    QByteArray reply;
    int error = 0;
    qint64 milliseconds = 0;
    std::string describe() const
    {
        return (connected ? "connected" : "not connected") + std::string(", reply '")
               + reply.trimmed().toStdString() + "', error " + std::strerror(error) + ", after "
               + std::to_string(milliseconds) + " ms";
    }
};

// Connects to address:serverPort, sends payload and waits for the reply, each step bounded.
Outcome connectAndSend(const QByteArray& address, const QByteArray& payload)
{
    Outcome outcome;
    const auto started = Clock::now();
    const bool v6 = address.size() == 16;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(serverPort);
        std::memcpy(&a->sin6_addr, address.constData(), 16);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(serverPort);
        std::memcpy(&a->sin_addr, address.constData(), 4);
        length = sizeof *a;
    }
    auto finish = [&] {
        outcome.milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        ::close(fd);
        return outcome;
    };
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS) {
        outcome.error = errno;
        return finish();
    }
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, waitMs) != 1) {
        outcome.error = ETIMEDOUT;
        return finish();
    }
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error) {
        outcome.error = error;
        return finish();
    }
    outcome.connected = true;
    ::send(fd, payload.constData(), size_t(payload.size()), MSG_NOSIGNAL);
    p = {fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) {
        outcome.error = ETIMEDOUT;
        return finish();
    }
    char buffer[64];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0)
        outcome.reply = QByteArray(buffer, got);
    else
        outcome.error = got == 0 ? ECONNABORTED : errno;
    return finish();
}

QByteArray httpRequest(const QByteArray& host)
{
    return "GET / HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n";
}

void writeConfiguration(const QString& folder, double endsAt, const QStringList& domains)
{
    const QJsonObject vendor{{QStringLiteral("active"), true},
                             {QStringLiteral("endsAt"), endsAt},
                             {QStringLiteral("domains"), QJsonArray::fromStringList(domains)},
                             {QStringLiteral("sessionID"), QStringLiteral("NETNS")}};
    const QJsonObject root{{QStringLiteral("enabled"), true},
                           {QStringLiteral("providerConfiguration"),
                            QJsonObject{{QStringLiteral("vendorConfiguration"), vendor}}}};
    QDir().mkpath(folder);
    QSaveFile file(folder + QStringLiteral("/com.dorvanest.mivo.filter.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(root).toJson());
    ASSERT_TRUE(file.commit());
}

double secondsNow()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The filter program with the kernel source, started inside the namespace.
class FilterProgram {
public:
    FilterProgram(const QString& folder, const QString& socket)
    {
        process.setProgram(QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/Library/SystemExtensions/com.dorvanest.mivo.filter"));
        process.setArguments({QStringLiteral("--kernel"), QStringLiteral("--config-dir"), folder,
                              QStringLiteral("--socket"), socket});
        test::endWithTestProcess(process);
        process.start();
    }
    ~FilterProgram() { kill(); }
    void kill()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    // Waits until the program's log holds text.
    bool logs(const QString& text, int milliseconds = 5000)
    {
        return QTest::qWaitFor([&] {
            log += QString::fromUtf8(process.readAllStandardError());
            return log.contains(text);
        }, milliseconds);
    }
    QProcess process;
    QString log;
};

QString iptablesRules()
{
    QProcess process;
    process.start(QStringLiteral("iptables"), {QStringLiteral("-w"), QStringLiteral("-S")});
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

TEST(KernelFilterInNamespace, DropsConnectionsToBlockedHostsAndOnlyThoseUntilTheEndTime)
{
    NetworkNamespace ns;
    if (const auto reason = ns.enter())
        GTEST_SKIP() << *reason;

    NameServer names;
    names.table[{"blocked.test", 1}] = ipv4("127.0.0.2");
    names.table[{"open.test", 1}] = ipv4("127.0.0.3");
    names.table[{"www.blocked.test", 1}] = ipv4("127.0.0.4");
    names.table[{"six.blocked.test", 28}] = ipv6("::1");
    ASSERT_TRUE(names.start());
    TestServers servers;
    ASSERT_TRUE(servers.start());

    const QString folder = test::temporaryHome() + QStringLiteral("/netns/netext");
    const QString socket = test::temporaryHome() + QStringLiteral("/netns/filter.sock");
    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test")});
    auto filter = std::make_unique<FilterProgram>(folder, socket);
    ASSERT_TRUE(filter->logs(QStringLiteral("queue rules installed"))) << filter->log.toStdString();
    EXPECT_TRUE(iptablesRules().contains(QStringLiteral("-A OUTPUT -j MIVO_FILTER_OUT")));

    // A blocked name fails at once: refused, not left to time out.
    Outcome blocked = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_FALSE(blocked.connected) << blocked.describe();
    EXPECT_EQ(blocked.error, ECONNREFUSED) << blocked.describe();
    EXPECT_LT(blocked.milliseconds, 1000) << blocked.describe();

    const Outcome open = connectAndSend(resolve("open.test"), httpRequest("open.test"));
    EXPECT_EQ(open.reply, "hello\n") << open.describe();

    const Outcome sub = connectAndSend(resolve("www.blocked.test"), httpRequest("www.blocked.test"));
    EXPECT_EQ(sub.error, ECONNREFUSED) << sub.describe();

    EXPECT_TRUE(servers.hasIpv6) << "the namespace's loopback has no IPv6; that case is not tried";
    if (servers.hasIpv6) {
        const QByteArray six = resolve("six.blocked.test", 28);
        ASSERT_EQ(six, ipv6("::1"));
        const Outcome v6 = connectAndSend(six, httpRequest("six.blocked.test"));
        EXPECT_EQ(v6.error, ECONNREFUSED) << v6.describe();
    }

    // No name lookup the filter could see (encrypted DNS, a cached address): the server name of
    // the first data decides, and the connection is reset before any of it reaches the server.
    const Outcome tls = connectAndSend(ipv4("127.0.0.9"), clientHello("cdn.blocked.test"));
    EXPECT_TRUE(tls.connected) << tls.describe();
    EXPECT_EQ(tls.error, ECONNRESET) << tls.describe();
    EXPECT_LT(tls.milliseconds, 1000) << tls.describe();
    const Outcome http = connectAndSend(ipv4("127.0.0.10"), httpRequest("blocked.test:8443"));
    EXPECT_EQ(http.error, ECONNRESET) << http.describe();
    const Outcome tlsOpen = connectAndSend(ipv4("127.0.0.9"), clientHello("open.test"));
    EXPECT_EQ(tlsOpen.reply, "hello\n") << tlsOpen.describe();
    EXPECT_FALSE(servers.received().contains("blocked.test"));
    EXPECT_TRUE(servers.received().contains("open.test"));

    // A filter that dies leaves its rules, which let everything pass (the queue's bypass)...
    filter->kill();
    EXPECT_TRUE(iptablesRules().contains(QStringLiteral("MIVO_FILTER_OUT")));
    const Outcome bypass = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_EQ(bypass.reply, "hello\n") << bypass.describe();

    // ...and the restarted filter blocks again.
    filter = std::make_unique<FilterProgram>(folder, socket);
    ASSERT_TRUE(filter->logs(QStringLiteral("queue rules installed"))) << filter->log.toStdString();
    blocked = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_EQ(blocked.error, ECONNREFUSED) << blocked.describe();

    // The end time passes with nothing written after it: the rules go, the connection passes.
    const double end = secondsNow() + 1.5;
    writeConfiguration(folder, end, {QStringLiteral("blocked.test")});
    ASSERT_TRUE(filter->logs(QStringLiteral("config: active=true session=NETNS endsIn=1s")))
        << filter->log.toStdString();
    blocked = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_EQ(blocked.error, ECONNREFUSED) << blocked.describe();
    ASSERT_TRUE(filter->logs(QStringLiteral("queue rules removed"), 5000)) << filter->log.toStdString();
    EXPECT_GE(secondsNow(), end);
    EXPECT_FALSE(iptablesRules().contains(QStringLiteral("MIVO_FILTER")));
    const Outcome after = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_EQ(after.reply, "hello\n") << after.describe();

    // Stopping the program leaves nothing behind.
    const auto installs = filter->log.count(QStringLiteral("queue rules installed"));
    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test")});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        filter->logs(QString(), 0);
        return filter->log.count(QStringLiteral("queue rules installed")) > installs;
    }, 5000));
    EXPECT_TRUE(iptablesRules().contains(QStringLiteral("MIVO_FILTER_OUT")));
    filter->process.terminate();
    ASSERT_TRUE(filter->process.waitForFinished(5000));
    EXPECT_FALSE(iptablesRules().contains(QStringLiteral("MIVO_FILTER")));
}

} // namespace mivo
