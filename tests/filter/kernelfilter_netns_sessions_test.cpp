// The filter program across two sessions, with connections that stay open from one to the next.

#include "filter/kernelfilter_netns_fixture.h"

namespace mivo::netnstest {

namespace {

QStringList words(const char* line)
{
    return QString::fromLatin1(line).split(u' ');
}

bool rulesInPlace()
{
    return iptablesRules(QStringLiteral("mangle")).contains(QStringLiteral("MIVO_FILTER_OUT"));
}

// What the server answers to one request on the connection ("hello\n"), or the error.
std::string exchange(int fd, const QByteArray& request)
{
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return std::string("not sent: ") + std::strerror(errno);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1)
        return std::string("nothing");
    char buffer[64];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0)
        return std::string(buffer, size_t(got));
    return got == 0 ? std::string("closed") : std::string(std::strerror(errno));
}

int tcpConnection(const QByteArray& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = inet4(address, serverPort);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    return fd;
}

} // namespace

// A connection allowed in one session and still open when the next begins, whose block list names
// its site: the next session decides it anew and refuses it at once (a reset, a port unreachable),
// whether its connection has room for the filter's labels (tracked while the first session's rules
// were in place) or not (tracked before them, where connection tracking already ran).
TEST_F(KernelFilterTest, AConnectionAllowedInOneSessionIsRefusedByTheNextThatBlocksIt)
{
    ASSERT_TRUE(iptables(words("-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT")));
    struct Flow {
        const char* what;
        int tcp = -1;
        int udp = -1;
    };
    Flow flows[] = {{"opened before the first session (no room for labels)"},
                    {"opened during the first session (labelled)"}};
    const auto open = [](Flow& flow) {
        flow.tcp = tcpConnection(ipv4("10.77.0.3"));
        flow.udp = udpFlow(ipv4("10.77.0.3"));
        EXPECT_EQ(exchange(flow.tcp, "opened\n"), "hello\n") << flow.what;
        EXPECT_EQ(udpExchange(flow.udp), "echo") << flow.what;
    };
    open(flows[0]);

    writeConfiguration(folder, secondsNow() + 600, {QStringLiteral("blocked.test")});
    FilterProgram filter(folder, socket);
    ASSERT_TRUE(QTest::qWaitFor(rulesInPlace, 30000)) << filter.log.toStdString();
    ASSERT_EQ(resolve("open.test"), ipv4("10.77.0.3"));
    open(flows[1]);
    for (Flow& flow : flows) {
        EXPECT_EQ(exchange(flow.tcp, httpRequest("open.test")), "hello\n") << flow.what;
        EXPECT_EQ(udpExchange(flow.udp), "echo") << flow.what;
    }

    // The first session ends; the connections stay open between the two.
    writeConfiguration(folder, secondsNow() - 1, {QStringLiteral("blocked.test")});
    ASSERT_TRUE(QTest::qWaitFor([] { return !rulesInPlace(); }, 30000));
    for (Flow& flow : flows)
        EXPECT_EQ(exchange(flow.tcp, "between\n"), "hello\n") << flow.what;

    // The next one blocks their site.
    writeConfiguration(folder, secondsNow() + 600, {QStringLiteral("open.test")});
    ASSERT_TRUE(QTest::qWaitFor(rulesInPlace, 30000));
    ASSERT_EQ(resolve("open.test"), ipv4("10.77.0.3"));
    const qsizetype receivedBefore = servers.receivedSize();
    for (Flow& flow : flows) {
        EXPECT_EQ(exchange(flow.tcp, "in the next session\n"), std::strerror(ECONNRESET)) << flow.what;
        EXPECT_EQ(udpExchange(flow.udp), "refused") << flow.what;
        ::close(flow.tcp);
        ::close(flow.udp);
    }
    EXPECT_EQ(servers.receivedSize(), receivedBefore) << servers.received().toStdString();
}

} // namespace mivo::netnstest
