#pragma once

// The test bench of the filter program with its kernel flow source, end to end, in network
// namespaces of the test's own: a name server on the near namespace's loopback, servers (and a UDP
// echo) in the far namespace behind a veth pair, the program with an active configuration, and
// clients that resolve names and connect. Needs root (the queue and its rules); skipped with a
// message otherwise. Nothing leaves the namespaces: their rules, their queue and their traffic go with
// them.

#include "filter/packets.h"
#include "filter/testnetwork.h"
#include "support/childprocess.h"
#include "support/testenvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcessEnvironment>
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
#include <sys/un.h>
#include <csignal>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace mivo::netnstest {

using namespace mivo::test::packets;
using Clock = std::chrono::steady_clock;

constexpr uint16_t serverPort = 8443;
constexpr uint16_t webPort = 443;
// A port the machine's own firewall refuses (a rule of the user's, after the filter's).
constexpr uint16_t userBlockedPort = 8444;
constexpr int waitMs = 3000;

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
    // Binds a datagram socket to address and answers each datagram with what answer returns for it
    // (nothing when it returns nothing), from the address it was sent to.
    template <typename Answer>
    bool serveDatagrams(const sockaddr_in& address, Answer answer)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (fd < 0 || ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0
            || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return false;
        fds_.push_back(fd);
        thread_ = std::thread([this, fd, answer] {
            while (!stopping_) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                char buffer[512];
                sockaddr_in from{};
                iovec piece{buffer, sizeof buffer};
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
                msghdr message{};
                message.msg_name = &from;
                message.msg_namelen = sizeof from;
                message.msg_iov = &piece;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                const ssize_t got = ::recvmsg(fd, &message, 0);
                const QByteArray reply = got > 0 ? answer(QByteArray(buffer, got)) : QByteArray();
                if (reply.isEmpty())
                    continue;
                // The same control message back names the source address of the reply.
                piece = {const_cast<char*>(reply.constData()), size_t(reply.size())};
                message.msg_controllen = CMSG_FIRSTHDR(&message) ? sizeof control : 0;
                if (message.msg_controllen)
                    reinterpret_cast<in_pktinfo*>(CMSG_DATA(CMSG_FIRSTHDR(&message)))->ipi_ifindex = 0;
                else
                    message.msg_control = nullptr;
                ::sendmsg(fd, &message, 0);
            }
        });
        return true;
    }

    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<int> fds_;
};

inline sockaddr_in inet4(const QByteArray& address, uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    std::memcpy(&result.sin_addr, address.constData(), 4);
    return result;
}

// A name-service question for name, of the type given (1: A, 28: AAAA).
inline QByteArray dnsQuestion(const QByteArray& name, uint16_t type = 1, uint16_t id = 0x4242)
{
    QByteArray query;
    put16(query, id);
    put16(query, 0x0100);
    put16(query, 1);
    put16(query, 0);
    put32(query, 0);
    query += dnsName(name);
    put16(query, type);
    put16(query, 1);
    return query;
}

// Answers A and AAAA questions from a table on 127.0.0.1:53; unknown names get NXDOMAIN.
class NameServer final : public Server {
public:
    std::map<std::pair<QByteArray, uint16_t>, QByteArray> table;
    // The lifetime its answers give (seconds).
    std::atomic<uint32_t> lifetime{300};

    bool start()
    {
        return serveDatagrams(inet4(QByteArray("\x7f\0\0\x01", 4), 53), [this](const QByteArray& query) {
            if (query.size() < 17)
                return QByteArray();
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
                put32(answer, lifetime);
                put16(answer, uint16_t(found->second.size()));
                answer += found->second;
            }
            return answer;
        });
    }
};

// Accepts connections on every address of its namespace at the given ports (IPv4 and IPv6),
// records what each one sends and answers "hello" to its first data.
class TestServers final : public Server {
public:
    bool start(std::initializer_list<uint16_t> ports = {serverPort, webPort, userBlockedPort})
    {
        hasIpv6 = true;
        for (const uint16_t port : ports) {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            if (!listenOn(AF_INET, reinterpret_cast<sockaddr*>(&v4), sizeof v4))
                return false;
            sockaddr_in6 v6{};
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            v6.sin6_addr = in6addr_any;
            hasIpv6 = listenOn(AF_INET6, reinterpret_cast<sockaddr*>(&v6), sizeof v6) && hasIpv6;
        }
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    QByteArray received()
    {
        std::lock_guard guard(lock_);
        return received_;
    }
    qsizetype receivedSize()
    {
        std::lock_guard guard(lock_);
        return received_.size();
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

// Sends every datagram that arrives at udpEchoPort back to where it came from.
constexpr uint16_t udpEchoPort = 7007;
class UdpEchoServer final : public Server {
public:
    bool start()
    {
        return serveDatagrams(inet4(QByteArray(4, '\0'), udpEchoPort), [](const QByteArray& datagram) { return datagram; });
    }
};

// Whether a datagram sent from a new socket with the given mark to address:udpEchoPort comes
// back within a second.
inline bool udpEchoes(const QByteArray& address, uint32_t mark = 0)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (mark)
        ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    const sockaddr_in to = inet4(address, udpEchoPort);
    ::sendto(fd, "echo", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    char buffer[16];
    const bool echoed = ::poll(&p, 1, 1000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) == 4;
    ::close(fd);
    return echoed;
}

// Sends count datagrams, one after the other, from one new socket with the given mark to
// address:udpEchoPort; how many of them were refused (port unreachable) within a second.
inline int udpRefusals(const QByteArray& address, int count, uint32_t mark = 0)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (mark)
        ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    const sockaddr_in to = inet4(address, udpEchoPort);
    int refused = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        for (int i = 0; i < count; ++i) {
            ::send(fd, "refuse", 6, 0);
            pollfd p{fd, POLLIN, 0};
            char buffer[16];
            if (::poll(&p, 1, 1000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) < 0 && errno == ECONNREFUSED)
                ++refused;
        }
    }
    ::close(fd);
    return refused;
}

// A UDP socket connected to address:udpEchoPort; -1 when it cannot be had.
inline int udpFlow(const QByteArray& address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = inet4(address, udpEchoPort);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one datagram on a connected UDP socket and waits up to a second for what comes back: "echo"
// when echoed, "refused" on a port unreachable, "nothing" else.
inline std::string udpExchange(int fd)
{
    // A datagram refused without going through the queue is refused as it is sent.
    if (::send(fd, "echo", 4, 0) != 4)
        return errno == EPERM || errno == ECONNREFUSED ? "refused" : std::string("not sent: ") + std::strerror(errno);
    pollfd p{fd, POLLIN, 0};
    char buffer[16];
    if (::poll(&p, 1, 1000) != 1)
        return "nothing";
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got == 4)
        return "echo";
    return got < 0 && errno == ECONNREFUSED ? "refused" : std::string("other: ") + std::strerror(errno);
}

// The processor time a process has taken so far, in seconds.
inline double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name (which may hold spaces), from the third on.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Asks the name server (127.0.0.1:53) as a program's resolver would; the address, or empty.
inline QByteArray resolve(const QByteArray& name, uint16_t type = 1)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in server = inet4(ipv4("127.0.0.1"), 53);
    const QByteArray query = dnsQuestion(name, type);
    ::sendto(fd, query.constData(), size_t(query.size()), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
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

// Connects to address:serverPort, sends payload and waits for the reply, each step bounded; from
// a socket with the given mark (SO_MARK), if any.
inline Outcome connectAndSend(const QByteArray& address, const QByteArray& payload,
                       uint16_t port = serverPort, uint32_t mark = 0)
{
    Outcome outcome;
    const auto started = Clock::now();
    const bool v6 = address.size() == 16;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (mark)
        ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    sockaddr_storage storage{};
    socklen_t length;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        std::memcpy(&a->sin6_addr, address.constData(), 16);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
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

inline QByteArray httpRequest(const QByteArray& host)
{
    return "GET / HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n";
}

inline void writeConfiguration(const QString& folder, double endsAt, const QStringList& domains)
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

inline double secondsNow()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The filter program with the kernel source, started inside the namespace.
class FilterProgram {
public:
    FilterProgram(const QString& folder, const QString& socket,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        process.setProgram(QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/Library/SystemExtensions/com.dorvanest.mivo.filter"));
        process.setArguments({QStringLiteral("--kernel"), QStringLiteral("--config-dir"), folder,
                              QStringLiteral("--socket"), socket});
        process.setProcessEnvironment(environment);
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
    // A generous deadline: iptables calls of every namespace test share one lock, and a busy
    // machine makes them wait.
    bool logs(const QString& text, int milliseconds = 30000)
    {
        return QTest::qWaitFor([&] {
            log += QString::fromUtf8(process.readAllStandardError());
            return log.contains(text);
        }, milliseconds);
    }
    QProcess process;
    QString log;
};

// The rules of one table of the near namespace, as iptables -S prints them.
inline QString iptablesRules(const QString& table = QStringLiteral("filter"))
{
    QProcess process;
    process.start(QStringLiteral("iptables"), {QStringLiteral("-w"), QStringLiteral("-t"), table, QStringLiteral("-S")});
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline bool iptables(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("iptables"), QStringList{QStringLiteral("-w")} + arguments);
    return process.waitForFinished(5000) && process.exitCode() == 0;
}

// Runs an nftables script (nft -f) in the near namespace.
inline bool nft(const QString& script)
{
    QProcess process;
    process.start(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")});
    if (!process.waitForStarted(5000))
        return false;
    process.write(script.toUtf8());
    process.closeWriteChannel();
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// How many packets the near namespace has sent to the netfilter queue with the given number so
// far (the queue's last packet id); -1 when no program takes that queue.
inline qint64 packetsQueued(uint16_t queue = 19785)
{
    QFile file(QStringLiteral("/proc/thread-self/net/netfilter/nfnetlink_queue"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 8 && fields[0].toUInt() == queue)
            return fields[7].toLongLong();
    }
    return -1;
}

// One "ip" command in the near namespace, its arguments in one string.
inline bool ip(const QString& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments.split(u' '));
    return process.waitForFinished(5000) && process.exitCode() == 0;
}

// The service manager's side of its notification protocol (and so of the watchdog): a datagram
// socket at path that collects what the program tells it.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : path_(path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    const QString& path() const { return path_; }
    // What the program told since the last call.
    QByteArrayList told()
    {
        QByteArrayList messages;
        char buffer[256];
        for (ssize_t got; (got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            messages.append(QByteArray(buffer, got));
        return messages;
    }

private:
    QString path_;
    int fd_ = -1;
    bool bound_ = false;
};

// The line the program answers to one request on its socket.
inline QByteArray ask(const QString& socket, const QByteArray& line)
{
    QLocalSocket client;
    client.connectToServer(socket);
    if (!client.waitForConnected(2000))
        return {};
    client.write(line + '\n');
    for (int i = 0; i < 60 && !client.canReadLine(); ++i)
        client.waitForReadyRead(50);
    return client.readLine().trimmed();
}

// A UDP datagram from the far side's name-service port to port on the near side: whether it
// arrives.
inline bool datagramFromPort53Arrives(test::TestNetwork& network, uint16_t port)
{
    const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_port = htons(port);
    here.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(receiver, reinterpret_cast<sockaddr*>(&here), sizeof here);
    int sender = -1;
    network.inFar([&] { sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(53);
    std::memcpy(&from.sin_addr, ipv4("10.77.0.5").constData(), 4);
    ::bind(sender, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr, ipv4("10.77.0.1").constData(), 4);
    // Not a name-service answer the filter could read; it passes the filter all the same.
    ::sendto(sender, "not dns", 7, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{receiver, POLLIN, 0};
    const bool arrived = ::poll(&p, 1, 500) == 1;
    ::close(sender);
    ::close(receiver);
    return arrived;
}

// Names, servers and the filter's folder, in namespaces of the test's own.
class KernelFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = network.enter()) {
            if (::geteuid() != 0)
                GTEST_SKIP() << *reason;
            FAIL() << *reason;
        }
        names.table[{"blocked.test", 1}] = ipv4("10.77.0.2");
        names.table[{"open.test", 1}] = ipv4("10.77.0.3");
        names.table[{"www.blocked.test", 1}] = ipv4("10.77.0.4");
        names.table[{"six.blocked.test", 28}] = ipv6("fd77::2");
        names.table[{"poison.other.test", 1}] = ipv4("10.77.0.11");
        names.table[{"loop.blocked.test", 1}] = ipv4("127.0.0.5");
        ASSERT_TRUE(names.start());
        bool started = false;
        network.inFar([&] { started = servers.start() && echo.start(); });
        ASSERT_TRUE(started);
        ASSERT_TRUE(loopbackServers.start({serverPort}));
    }

    test::TestNetwork network;
    NameServer names;
    TestServers servers;
    UdpEchoServer echo;
    TestServers loopbackServers;
    const QString folder = test::temporaryHome() + QStringLiteral("/netns/netext");
    const QString socket = test::temporaryHome() + QStringLiteral("/netns/filter.sock");
};

} // namespace mivo::netnstest
