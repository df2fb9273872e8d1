// The kernel filter's rules in network namespaces of the test's own (see
// kernelfilter_netns_fixture.h): rules a firewall reload removed come back, rules restored after
// the session go, and rules that cannot be installed are reported.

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

    // A reload flushes everything: blocking stops until the check notices (every few seconds;
    // the waits are for a busy machine).
    flush();
    EXPECT_FALSE(blocks());
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules had gone"), 60000)) << filter.log.toStdString();
    EXPECT_TRUE(QTest::qWaitFor(blocks, 60000));
    EXPECT_EQ(filter.log.count(QStringLiteral("queue rules had gone")), 1) << filter.log.toStdString();

    // Flushed again, a new configuration puts them back at once.
    flush();
    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test"), QStringLiteral("other.test")});
    ASSERT_TRUE(filter.logs(QStringLiteral("domains=2"))) << filter.log.toStdString();
    // (How soon after the configuration, rather than at the next periodic check, is for a
    // benchmark: a busy machine keeps no time bound.)
    EXPECT_TRUE(QTest::qWaitFor([&] {
        filter.logs(QString(), 0);
        return filter.log.count(QStringLiteral("queue rules had gone")) == 2;
    }, 60000)) << filter.log.toStdString();
    EXPECT_TRUE(QTest::qWaitFor(blocks, 60000));
}

TEST_F(KernelFilterTest, RulesRestoredAfterTheSessionAreRemovedAtTheFirstPacketTheyQueue)
{
    // The session ends soon only once its rules are in: a program that starts late on a busy
    // machine would otherwise find it over already.
    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test")});
    FilterProgram filter(folder, socket);
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules installed"), 60000)) << filter.log.toStdString();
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
    writeConfiguration(folder, secondsNow() + 1, {QStringLiteral("blocked.test")});
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules removed"), 60000)) << filter.log.toStdString();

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
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules had come back after the session"), 60000))
        << filter.log.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([] {
        return !iptablesRules().contains(QStringLiteral("MIVO_FILTER"))
               && !iptablesRules(QStringLiteral("mangle")).contains(QStringLiteral("MIVO_FILTER"));
    }, 60000)) << iptablesRules(QStringLiteral("mangle")).toStdString();
    const Outcome later = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_EQ(later.reply, "hello\n") << later.describe();
    filter.logs(QString(), 0);
    EXPECT_EQ(filter.log.count(QStringLiteral("queue rules had come back")), 1) << filter.log.toStdString();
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
