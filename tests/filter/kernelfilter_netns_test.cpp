// The filter program with its kernel flow source in network namespaces of the test's own (see
// kernelfilter_netns_fixture.h): what it drops and lets pass during a session and after its end,
// and the machine's own firewall still deciding beside it.

#include "filter/kernelfilter_netns_fixture.h"

namespace mivo::netnstest {

TEST_F(KernelFilterTest, DropsConnectionsToBlockedHostsAndOnlyThoseUntilTheEndTime)
{
    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test")});
    auto filter = std::make_unique<FilterProgram>(folder, socket);
    ASSERT_TRUE(filter->logs(QStringLiteral("queue rules installed"))) << filter->log.toStdString();
    EXPECT_TRUE(iptablesRules(QStringLiteral("mangle")).contains(QStringLiteral("-A OUTPUT -j MIVO_FILTER_OUT")));
    EXPECT_TRUE(iptablesRules().contains(QStringLiteral("-A OUTPUT -j MIVO_FILTER_REFUSE")));
    EXPECT_EQ(ask(socket, "status"), "status filtering");

    // A blocked name fails at once: refused, not left to time out.
    Outcome blocked = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_FALSE(blocked.connected) << blocked.describe();
    EXPECT_EQ(blocked.error, ECONNREFUSED) << blocked.describe();
    EXPECT_LT(blocked.milliseconds, 1000) << blocked.describe();

    const Outcome open = connectAndSend(resolve("open.test"), httpRequest("open.test"));
    EXPECT_EQ(open.reply, "hello\n") << open.describe();

    const Outcome sub = connectAndSend(resolve("www.blocked.test"), httpRequest("www.blocked.test"));
    EXPECT_EQ(sub.error, ECONNREFUSED) << sub.describe();

    EXPECT_TRUE(servers.hasIpv6) << "the namespaces have no IPv6; that case is not tried";
    if (servers.hasIpv6) {
        const QByteArray six = resolve("six.blocked.test", 28);
        ASSERT_EQ(six, ipv6("fd77::2"));
        const Outcome v6 = connectAndSend(six, httpRequest("six.blocked.test"));
        EXPECT_EQ(v6.error, ECONNREFUSED) << v6.describe();
    }

    // No name lookup the filter could see (encrypted DNS, a cached address): the server name of
    // the first data decides, and the connection is reset before any of it reaches the server.
    const Outcome tls = connectAndSend(ipv4("10.77.0.9"), clientHello("cdn.blocked.test"));
    EXPECT_TRUE(tls.connected) << tls.describe();
    EXPECT_EQ(tls.error, ECONNRESET) << tls.describe();
    EXPECT_LT(tls.milliseconds, 1000) << tls.describe();
    const Outcome http = connectAndSend(ipv4("10.77.0.10"), httpRequest("blocked.test:8443"));
    EXPECT_EQ(http.error, ECONNRESET) << http.describe();
    const Outcome tlsOpen = connectAndSend(ipv4("10.77.0.9"), clientHello("open.test"));
    EXPECT_EQ(tlsOpen.reply, "hello\n") << tlsOpen.describe();

    // An address the names call allowed does not let a blocked server name through on the web
    // ports: the first data of every such connection is read.
    ASSERT_EQ(resolve("poison.other.test"), ipv4("10.77.0.11"));
    const Outcome shared = connectAndSend(ipv4("10.77.0.11"), clientHello("www.blocked.test"), webPort);
    EXPECT_TRUE(shared.connected) << shared.describe();
    EXPECT_EQ(shared.error, ECONNRESET) << shared.describe();
    const Outcome sharedHttp = connectAndSend(ipv4("10.77.0.11"), httpRequest("www.blocked.test"), webPort);
    EXPECT_EQ(sharedHttp.error, ECONNRESET) << sharedHttp.describe();
    const Outcome sharedOpen = connectAndSend(ipv4("10.77.0.11"), clientHello("poison.other.test"), webPort);
    EXPECT_EQ(sharedOpen.reply, "hello\n") << sharedOpen.describe();
    EXPECT_FALSE(servers.received().contains("blocked.test"));
    EXPECT_TRUE(servers.received().contains("open.test"));

    // The machine's traffic to itself is not looked at (its name-service answers are).
    const Outcome loop = connectAndSend(resolve("loop.blocked.test"), httpRequest("loop.blocked.test"));
    EXPECT_EQ(loop.reply, "hello\n") << loop.describe();
    filter->logs(QString(), 0);
    EXPECT_FALSE(filter->log.contains(QStringLiteral("127.0.0.5"))) << filter->log.toStdString();

    // A filter that dies leaves its rules, which let everything pass (the queue's bypass)...
    filter->kill();
    EXPECT_TRUE(iptablesRules(QStringLiteral("mangle")).contains(QStringLiteral("MIVO_FILTER_OUT")));
    const Outcome bypass = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_EQ(bypass.reply, "hello\n") << bypass.describe();

    // ...and the restarted filter blocks again.
    filter = std::make_unique<FilterProgram>(folder, socket);
    ASSERT_TRUE(filter->logs(QStringLiteral("queue rules installed"))) << filter->log.toStdString();
    blocked = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_EQ(blocked.error, ECONNREFUSED) << blocked.describe();

    // The end time passes with nothing written after it: the rules go, the connection passes.
    // (The filter reads it some time after the write on a busy machine: the end is far enough
    // ahead for the refusal below to come before it, and the test waits for the new line itself,
    // not for the seconds it gives.)
    const QString configLine = QStringLiteral("config: active=true session=NETNS endsIn=");
    filter->logs(QString(), 0);
    const auto configsRead = filter->log.count(configLine);
    const double end = secondsNow() + 4;
    writeConfiguration(folder, end, {QStringLiteral("blocked.test")});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        filter->logs(QString(), 0);
        return filter->log.count(configLine) > configsRead;
    }, 30000)) << filter->log.toStdString();
    blocked = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_EQ(blocked.error, ECONNREFUSED) << blocked.describe();
    ASSERT_TRUE(filter->logs(QStringLiteral("queue rules removed"), 15000)) << filter->log.toStdString();
    EXPECT_GE(secondsNow(), end);
    EXPECT_FALSE(iptablesRules().contains(QStringLiteral("MIVO_FILTER")));
    EXPECT_FALSE(iptablesRules(QStringLiteral("mangle")).contains(QStringLiteral("MIVO_FILTER")));
    const Outcome after = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_EQ(after.reply, "hello\n") << after.describe();

    // Stopping the program leaves nothing behind.
    const auto installs = filter->log.count(QStringLiteral("queue rules installed"));
    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test")});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        filter->logs(QString(), 0);
        return filter->log.count(QStringLiteral("queue rules installed")) > installs;
    }, 5000));
    EXPECT_TRUE(iptablesRules(QStringLiteral("mangle")).contains(QStringLiteral("MIVO_FILTER_OUT")));
    filter->process.terminate();
    ASSERT_TRUE(filter->process.waitForFinished(5000));
    EXPECT_FALSE(iptablesRules().contains(QStringLiteral("MIVO_FILTER")));
    EXPECT_FALSE(iptablesRules(QStringLiteral("mangle")).contains(QStringLiteral("MIVO_FILTER")));
}

TEST_F(KernelFilterTest, TheMachinesOwnFirewallStillDecidesDuringASessionAndAfterTheFilterIsKilled)
{
    // The user's own rules, which come after the filter's.
    ASSERT_TRUE(iptables({QStringLiteral("-A"), QStringLiteral("OUTPUT"), QStringLiteral("-p"), QStringLiteral("tcp"),
                          QStringLiteral("--dport"), QString::number(userBlockedPort), QStringLiteral("-j"),
                          QStringLiteral("REJECT"), QStringLiteral("--reject-with"), QStringLiteral("tcp-reset")}));
    ASSERT_TRUE(iptables({QStringLiteral("-A"), QStringLiteral("INPUT"), QStringLiteral("-p"), QStringLiteral("udp"),
                          QStringLiteral("--dport"), QStringLiteral("5300"), QStringLiteral("-j"), QStringLiteral("DROP")}));
    const auto userRulesHold = [&](const char* when) {
        const Outcome refused = connectAndSend(resolve("open.test"), httpRequest("open.test"), userBlockedPort);
        EXPECT_EQ(refused.error, ECONNREFUSED) << when << ": " << refused.describe();
        EXPECT_FALSE(datagramFromPort53Arrives(network, 5300)) << when;
        // What the user's rules do not refuse still passes.
        const Outcome open = connectAndSend(resolve("open.test"), httpRequest("open.test"));
        EXPECT_EQ(open.reply, "hello\n") << when << ": " << open.describe();
        EXPECT_TRUE(datagramFromPort53Arrives(network, 5301)) << when;
    };
    userRulesHold("before the filter");

    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test")});
    auto filter = std::make_unique<FilterProgram>(folder, socket);
    ASSERT_TRUE(filter->logs(QStringLiteral("queue rules installed"))) << filter->log.toStdString();
    const QString rules = iptablesRules();
    EXPECT_LT(rules.indexOf(QStringLiteral("-A OUTPUT -j MIVO_FILTER_REFUSE")),
              rules.indexOf(QString::number(userBlockedPort)))
        << rules.toStdString();
    userRulesHold("during a session");
    const Outcome blocked = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_EQ(blocked.error, ECONNREFUSED) << blocked.describe();

    filter->kill();
    ASSERT_TRUE(iptablesRules(QStringLiteral("mangle")).contains(QStringLiteral("MIVO_FILTER_OUT")));
    userRulesHold("after the filter was killed");
}

// Name-service answers are read only when they answer a question this machine asked: a datagram
// from port 53 that answers nothing never reaches the filter, whatever it says, while the answer
// to a question asked of a name server beyond the link (and of the local one) names the address.
TEST_F(KernelFilterTest, OnlyNameServiceAnswersToThisMachinesOwnQuestionsAreRead)
{
    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test")});
    FilterProgram filter(folder, socket);
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules installed"))) << filter.log.toStdString();
    struct Case {
        const char* what;
        bool asked;
        QByteArray name;
        QByteArray address;
        uint16_t port;
    };
    const Case cases[] = {
        {"an answer to nothing asked", false, "unasked.blocked.test", ipv4("10.77.0.13"), 5353},
        {"the answer to a question asked", true, "asked.blocked.test", ipv4("10.77.0.14"), 5354},
    };
    for (const Case& c : cases) {
        // A name server on the far side's port 53, and a socket of this machine's.
        int server = -1;
        network.inFar([&] { server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
        const sockaddr_in serverAddress = inet4(ipv4("10.77.0.5"), 53);
        ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&serverAddress), sizeof serverAddress), 0);
        const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in clientAddress = inet4(ipv4("10.77.0.1"), c.port);
        ASSERT_EQ(::bind(client, reinterpret_cast<const sockaddr*>(&clientAddress), sizeof clientAddress), 0);
        if (c.asked) {
            const QByteArray question = dnsQuestion(c.name);
            ::sendto(client, question.constData(), size_t(question.size()), 0,
                     reinterpret_cast<const sockaddr*>(&serverAddress), sizeof serverAddress);
            pollfd p{server, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, waitMs), 1) << c.what << ": the question did not arrive";
            char buffer[512];
            ::recv(server, buffer, sizeof buffer, 0);
        }
        const qint64 queuedBefore = packetsQueued();
        const QByteArray answer = dnsResponse(c.name, {DnsRecord{{}, 1, 300, c.address}});
        ::sendto(server, answer.constData(), size_t(answer.size()), 0,
                 reinterpret_cast<const sockaddr*>(&clientAddress), sizeof clientAddress);
        pollfd p{client, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, waitMs), 1) << c.what << ": the answer did not arrive";
        EXPECT_EQ(packetsQueued() - queuedBefore, c.asked ? 1 : 0) << c.what;
        ::close(client);
        ::close(server);

        // A connection whose data names nothing is decided by the names read.
        const Outcome outcome = connectAndSend(c.address, "a line that names nothing\n");
        if (c.asked) {
            EXPECT_EQ(outcome.error, ECONNREFUSED) << c.what << ": " << outcome.describe();
        } else {
            EXPECT_EQ(outcome.reply, "hello\n") << c.what << ": " << outcome.describe();
        }
    }
}

} // namespace mivo::netnstest
