// The kernel filter's rules in network namespaces of the test's own (see
// kernelfilter_netns_fixture.h): rules a firewall reload removed come back, rules restored after
// the session go, a hung filter lets connections pass once its watchdog starves and within
// seconds once the watchdog of its unit kills it, and rules that cannot be installed are reported.

#include "filter/kernelfilter_netns_fixture.h"

#include <iostream>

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
    // The service manager's side of the watchdog.
    NotifySocket notify(test::temporaryHome() + QStringLiteral("/netns/notify.sock"));
    ASSERT_TRUE(notify.bound());
    const auto told = [&] { return notify.told(); };

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), notify.path());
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
}

TEST_F(KernelFilterTest, RulesRestoredAfterTheSessionAreRemovedAtTheFirstPacketTheyQueue)
{
    writeConfiguration(folder, secondsNow() + 2, {QStringLiteral("blocked.test")});
    FilterProgram filter(folder, socket);
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules installed"))) << filter.log.toStdString();
    // What a firewall's saved set would hold, if saved during the session.
    const auto save = [](const QString& program) {
        QProcess process;
        process.start(program, {});
        process.waitForFinished(5000);
        return process.readAllStandardOutput();
    };
    const QByteArray saved = save(QStringLiteral("iptables-save"));
    const QByteArray saved6 = save(QStringLiteral("ip6tables-save"));
    ASSERT_TRUE(saved.contains("MIVO_FILTER_OUT")) << saved.toStdString();
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules removed"), 5000)) << filter.log.toStdString();

    // The firewall restores its set after the session.
    for (const auto& [program, set] : {std::pair{QStringLiteral("iptables-restore"), saved},
                                       std::pair{QStringLiteral("ip6tables-restore"), saved6}}) {
        QProcess restore;
        restore.start(program, {QStringLiteral("-w")});
        restore.write(set);
        restore.closeWriteChannel();
        ASSERT_TRUE(restore.waitForFinished(5000) && restore.exitCode() == 0)
            << program.toStdString() << ": " << restore.readAllStandardError().toStdString();
    }
    ASSERT_TRUE(iptablesRules(QStringLiteral("mangle")).contains(QStringLiteral("MIVO_FILTER_OUT")));

    // Nothing is blocked any more, and the first connection the rules queue gets them removed.
    const Outcome after = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_EQ(after.reply, "hello\n") << after.describe();
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules had come back after the session"), 5000))
        << filter.log.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([] {
        return !iptablesRules().contains(QStringLiteral("MIVO_FILTER"))
               && !iptablesRules(QStringLiteral("mangle")).contains(QStringLiteral("MIVO_FILTER"));
    }, 3000)) << iptablesRules(QStringLiteral("mangle")).toStdString();
    const Outcome later = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_EQ(later.reply, "hello\n") << later.describe();
    filter.logs(QString(), 0);
    EXPECT_EQ(filter.log.count(QStringLiteral("queue rules had come back")), 1) << filter.log.toStdString();
}

TEST_F(KernelFilterTest, AHungFilterIsKilledByTheWatchdogOfItsUnitAndHoldsNewConnectionsForSecondsAtMost)
{
    // The watchdog of the service's unit, as the service manager keeps it: the signal it sends
    // when "WATCHDOG=1" has not come for the interval.
    QFile unit(QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/Resources/com.dorvanest.mivo.filter.service.in"));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    double interval = 0;
    int signal = SIGABRT;
    for (const QByteArray& line : unit.readAll().split('\n')) {
        if (line.startsWith("WatchdogSec="))
            interval = line.mid(12).chopped(line.endsWith('s') ? 1 : 0).toDouble();
        if (line == "WatchdogSignal=SIGKILL")
            signal = SIGKILL;
    }
    ASSERT_GT(interval, 0);
    NotifySocket notify(test::temporaryHome() + QStringLiteral("/netns/notify.sock"));
    ASSERT_TRUE(notify.bound());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), notify.path());
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QString::number(qint64(interval * 1e6)));
    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test")});
    FilterProgram filter(folder, socket, environment);
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules installed"))) << filter.log.toStdString();
    const QByteArray open = resolve("open.test");
    const Outcome before = connectAndSend(open, httpRequest("open.test"));
    ASSERT_EQ(before.reply, "hello\n") << before.describe();

    // The worst moment: the filter stops just after it told the watchdog that all is well.
    notify.told();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notify.told().contains("WATCHDOG=1"); }, int(interval * 1000)));
    auto lastTold = Clock::now();
    ::kill(pid_t(filter.process.processId()), SIGSTOP);
    // Every thread of it: the signal takes a moment to reach the one that takes packets.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(filter.process.processId());
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray text = stat.readAll();
            if (text.mid(text.lastIndexOf(')') + 2, 1) != "T")
                return false;
        }
        return true;
    }, 1000));
    const auto stopped = Clock::now();

    // A connection and a name lookup begun at once (the lookup asked again every second, as a
    // resolver with "options timeout:1" would).
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in server = inet4(open, serverPort);
    ::connect(client, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    const int lookup = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in resolver = inet4(ipv4("127.0.0.1"), 53);
    const QByteArray query = dnsQuestion("open.test");
    std::optional<Clock::time_point> killed, connected, answered, asked;
    while (Clock::now() - stopped < std::chrono::seconds(15) && !(connected && answered)) {
        // The service manager: nothing more comes, and once the interval has passed since the
        // last word, the signal.
        if (notify.told().contains("WATCHDOG=1"))
            lastTold = Clock::now();
        if (!killed && Clock::now() - lastTold >= std::chrono::duration<double>(interval)) {
            ::kill(pid_t(filter.process.processId()), signal);
            killed = Clock::now();
        }
        if (!answered && (!asked || Clock::now() - *asked >= std::chrono::seconds(1))) {
            ::sendto(lookup, query.constData(), size_t(query.size()), 0, reinterpret_cast<const sockaddr*>(&resolver),
                     sizeof resolver);
            asked = Clock::now();
        }
        pollfd p[2] = {{client, short(connected ? 0 : POLLOUT), 0}, {lookup, POLLIN, 0}};
        ::poll(p, 2, 10);
        int error = 0;
        socklen_t size = sizeof error;
        if (!connected && (p[0].revents & POLLOUT) && ::getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &size) == 0
            && error == 0)
            connected = Clock::now();
        char buffer[512];
        if (!answered && (p[1].revents & POLLIN) && ::recv(lookup, buffer, sizeof buffer, 0) > 12)
            answered = Clock::now();
    }
    ::close(client);
    ::close(lookup);
    const auto seconds = [&](const std::optional<Clock::time_point>& at) {
        return at ? std::chrono::duration<double>(*at - stopped).count() : -1.0;
    };
    std::cout << "hung filter: killed after " << seconds(killed) << " s; a connection begun at the hang connected after "
              << seconds(connected) << " s, a name lookup was answered after " << seconds(answered) << " s\n";
    ASSERT_TRUE(killed) << "the filter kept telling the watchdog that all is well while stopped";
    EXPECT_LE(seconds(killed), interval + 0.3);
    // Held until the kill, then the opening packet's next try passes (TCP tries again after 1 s,
    // then 2 s more).
    ASSERT_TRUE(connected);
    EXPECT_LT(seconds(connected), interval + 1.5);
    ASSERT_TRUE(answered);
    EXPECT_LT(seconds(answered), interval + 1.5);

    // New connections pass at once.
    const Outcome after = connectAndSend(resolve("open.test"), httpRequest("open.test"));
    EXPECT_EQ(after.reply, "hello\n") << after.describe();
    EXPECT_LT(after.milliseconds, 500) << after.describe();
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
