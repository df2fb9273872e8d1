// The kernel filter's rules in network namespaces of the test's own (see
// kernelfilter_netns_fixture.h): rules a firewall reload removed come back, a hung filter lets
// connections pass once its watchdog starves, and rules that cannot be installed are reported.

#include "filter/kernelfilter_netns_fixture.h"

namespace mivo::netnstest {

TEST_F(KernelFilterTest, RulesThatAFirewallReloadRemovedComeBackOnTheirOwnAndWithTheNextConfiguration)
{
    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test")});
    FilterProgram filter(folder, socket);
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules installed"))) << filter.log.toStdString();
    const auto flush = [] {
        for (const QString& table : {QStringLiteral("filter"), QStringLiteral("mangle")})
            for (const QString& step : {QStringLiteral("-F"), QStringLiteral("-X")})
                ASSERT_TRUE(iptables({QStringLiteral("-t"), table, step}));
    };
    const auto blocks = [&] {
        return connectAndSend(resolve("blocked.test"), httpRequest("blocked.test")).error == ECONNREFUSED;
    };

    // A reload flushes everything: blocking stops until the check notices, within seconds.
    flush();
    EXPECT_FALSE(blocks());
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules had gone"), 9000)) << filter.log.toStdString();
    EXPECT_TRUE(QTest::qWaitFor(blocks, 3000));
    EXPECT_EQ(filter.log.count(QStringLiteral("queue rules had gone")), 1) << filter.log.toStdString();

    // Flushed again, a new configuration puts them back at once.
    flush();
    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test"), QStringLiteral("other.test")});
    ASSERT_TRUE(filter.logs(QStringLiteral("domains=2"))) << filter.log.toStdString();
    // Within a second: not the check that comes every few seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        filter.logs(QString(), 0);
        return filter.log.count(QStringLiteral("queue rules had gone")) == 2;
    }, 1000)) << filter.log.toStdString();
    EXPECT_TRUE(QTest::qWaitFor(blocks, 2000));
}

TEST_F(KernelFilterTest, AHungFilterStopsFeedingTheWatchdogAndItsQueueLetsConnectionsPass)
{
    // The service manager's side of the watchdog: a datagram socket that collects what the
    // program tells it.
    const QString notifyPath = test::temporaryHome() + QStringLiteral("/netns/notify.sock");
    QDir().mkpath(QFileInfo(notifyPath).absolutePath());
    QFile::remove(notifyPath);
    const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(notifyPath).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto told = [&] {
        QByteArrayList messages;
        char buffer[256];
        for (ssize_t got; (got = ::recv(notify, buffer, sizeof buffer, 0)) > 0;)
            messages.append(QByteArray(buffer, got));
        return messages;
    };

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), notifyPath);
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("600000"));
    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test")});
    FilterProgram filter(folder, socket, environment);
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules installed"))) << filter.log.toStdString();
    QByteArrayList messages;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        messages += told();
        return messages.contains("READY=1") && messages.count("WATCHDOG=1") >= 3;
    }, 3000)) << messages.join(',').toStdString();

    // Hung: the watchdog hears nothing more (systemd restarts it after WatchdogSec)...
    ::kill(pid_t(filter.process.processId()), SIGSTOP);
    told();
    QTest::qWait(700);
    EXPECT_TRUE(told().isEmpty());

    // ...and meanwhile new connections are held only until the queue is full, then pass.
    int flood = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Held datagrams count against the socket's send buffer: room for all of them.
    const int room = 16 * 1024 * 1024;
    ::setsockopt(flood, SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room);
    int sent = 0;
    for (int i = 0; i < 1100; ++i) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(20000 + i));
        std::memcpy(&to.sin_addr, ipv4("10.77.0.3").constData(), 4);
        sent += ::sendto(flood, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
    }
    ::close(flood);
    EXPECT_EQ(sent, 1100);
    const Outcome open = connectAndSend(ipv4("10.77.0.3"), httpRequest("open.test"));
    EXPECT_EQ(open.reply, "hello\n") << open.describe();

    ::kill(pid_t(filter.process.processId()), SIGCONT);
    EXPECT_TRUE(QTest::qWaitFor([&] { return told().contains("WATCHDOG=1"); }, 2000));
    ::close(notify);
}

TEST_F(KernelFilterTest, RulesThatCannotBeInstalledAreReportedAsNotFilteringInOneLine)
{
    // An iptables that cannot install anything (no kernel support, no iptables at all).
    const QString bin = test::temporaryHome() + QStringLiteral("/netns/broken-bin");
    QDir().mkpath(bin);
    for (const QString& name : {QStringLiteral("iptables-restore"), QStringLiteral("ip6tables-restore")}) {
        QFile script(bin + QLatin1Char('/') + name);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"iptables-restore: line 2 failed\nCouldn't load target NFQUEUE\" >&2\nexit 1\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));

    // Before any session, and during one.
    for (const double endsAt : {0.0, secondsNow() + 120}) {
        writeConfiguration(folder, endsAt, {QStringLiteral("blocked.test")});
        FilterProgram filter(folder, socket, environment);
        ASSERT_TRUE(filter.logs(QStringLiteral("queue rules could not be installed"))) << filter.log.toStdString();
        const QString line = filter.log.split(u'\n').filter(QStringLiteral("queue rules could not be installed")).first();
        EXPECT_TRUE(line.contains(QStringLiteral("Couldn't load target NFQUEUE"))) << line.toStdString();
        const QByteArray status = ask(socket, "status");
        EXPECT_TRUE(status.startsWith("status not filtering: the queue rules cannot be installed"))
            << status.toStdString();
        EXPECT_FALSE(status.contains('\n'));
        EXPECT_TRUE(status.contains("Couldn't load target NFQUEUE")) << status.toStdString();
        EXPECT_FALSE(iptablesRules(QStringLiteral("mangle")).contains(QStringLiteral("MIVO_FILTER")));
    }
}

} // namespace mivo::netnstest
