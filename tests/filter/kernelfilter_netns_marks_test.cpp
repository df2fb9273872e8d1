// The kernel filter beside the marks and rules of other programs, in network namespaces of the
// test's own (see kernelfilter_netns_fixture.h): VPN clients' socket marks, policy routing by
// mark, and rules that rewrite marks above and below the filter's neither make a packet loop, nor
// let a refused flow pass, nor send a marked packet another way.

#include "filter/kernelfilter_netns_fixture.h"

namespace mivo::netnstest {

namespace {

// What another program on the machine does during a session.
struct OtherProgram {
    const char* what;
    // Its rule in the OUTPUT of the mangle table (or the one given), above the filter's jump
    // (inserted first) or below it (appended, and so after the filter's in any table).
    QStringList rule;
    bool above = false;
    // Its policy routing ("ip" commands), and how it is undone.
    QStringList routing;
    QStringList unrouting;
    // The mark of its sockets (SO_MARK).
    uint32_t mark = 0;
    QString table = QStringLiteral("mangle");
};

} // namespace

TEST_F(KernelFilterTest, OtherProgramsMarksAndRulesNeitherLoopNorLetRefusedFlowsPassNorReroutePackets)
{
    const QStringList restoreMark{QStringLiteral("-j"), QStringLiteral("CONNMARK"), QStringLiteral("--restore-mark")};
    const QStringList saveMark{QStringLiteral("-j"), QStringLiteral("CONNMARK"), QStringLiteral("--save-mark")};
    const QStringList setMark{QStringLiteral("-j"), QStringLiteral("MARK"), QStringLiteral("--set-mark"), QStringLiteral("0x5")};
    const QStringList connmarkBit{QStringLiteral("-j"), QStringLiteral("CONNMARK"), QStringLiteral("--set-xmark"),
                                  QStringLiteral("0x100000/0x100000")};
    const OtherProgram others[] = {
        {"CONNMARK --restore-mark above", restoreMark, true},
        {"CONNMARK --restore-mark below", restoreMark, false},
        {"CONNMARK --save-mark above", saveMark, true},
        {"CONNMARK --save-mark below", saveMark, false},
        {"MARK --set-mark 0x5 above", setMark, true},
        {"MARK --set-mark 0x5 below", setMark, false},
        {"connection mark bit 20 above", connmarkBit, true},
        // A firewall's rule that lets every outgoing connection pass, above the refusal.
        {"ACCEPT above the refusal", {QStringLiteral("-p"), QStringLiteral("tcp"), QStringLiteral("-j"), QStringLiteral("ACCEPT")},
         true, {}, {}, 0, QStringLiteral("filter")},
        // Datagrams that connection tracking leaves alone (a resolver's, say).
        {"untracked UDP (NOTRACK)",
         {QStringLiteral("-p"), QStringLiteral("udp"), QStringLiteral("--dport"), QString::number(udpEchoPort),
          QStringLiteral("-j"), QStringLiteral("NOTRACK")},
         false, {}, {}, 0, QStringLiteral("raw")},
        {"sockets marked 0x6d6f6c65 (a VPN client's)", {}, false, {}, {}, 0x6d6f6c65},
        {"sockets marked 0x200000", {}, false, {}, {}, 0x200000},
        {"sockets marked 0x100000", {}, false, {}, {}, 0x100000},
        // wg-quick: everything but the tunnel's own packets (marked 0xca6c) goes to table 51820,
        // here a route like the main one but for the echo's address, a blackhole.
        {"policy routing by mark (wg-quick)", {}, false,
         {QStringLiteral("route add 10.77.0.0/24 dev mivo0 table 51820"),
          QStringLiteral("route add blackhole 10.77.0.12 table 51820"),
          QStringLiteral("rule add not fwmark 0xca6c table 51820")},
         {QStringLiteral("rule del not fwmark 0xca6c table 51820"), QStringLiteral("route flush table 51820")},
         0xca6c},
        // Tailscale: its own packets (0x80000 under the mask 0xff0000) take the main table, the
        // rest table 52.
        {"policy routing by a masked mark (Tailscale)", {}, false,
         {QStringLiteral("route add 10.77.0.0/24 dev mivo0 table 52"),
          QStringLiteral("route add blackhole 10.77.0.12 table 52"),
          QStringLiteral("rule add fwmark 0x80000/0xff0000 table main pref 5210"),
          QStringLiteral("rule add table 52 pref 5270")},
         {QStringLiteral("rule del pref 5210"), QStringLiteral("rule del pref 5270"), QStringLiteral("route flush table 52")},
         0x80000},
    };

    writeConfiguration(folder, secondsNow() + 600, {QStringLiteral("blocked.test")});
    FilterProgram filter(folder, socket);
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules installed"))) << filter.log.toStdString();
    const QByteArray open = resolve("open.test");
    const QByteArray blocked = resolve("blocked.test");
    ASSERT_EQ(open, ipv4("10.77.0.3"));
    ASSERT_EQ(blocked, ipv4("10.77.0.2"));
    const QByteArray echoAddress = ipv4("10.77.0.12");
    const QByteArray unnamed = ipv4("10.77.0.9");
    const QString moved = QStringLiteral("queue rules had been moved down");

    // From the network side: allowed names connect, UDP is echoed, blocked names and server names
    // never reach their server: refused at once, or, while a rule above the filter's has just come
    // and not yet been put below them, not let through (or, above the refusal, not tried).
    enum class Refusal { AtOnce, NotThrough, NotTried };
    const auto check = [&](const OtherProgram& other, const char* when, Refusal refusal) {
        const std::string context = std::string(other.what) + ", " + when + ": ";
        const Outcome allowed = connectAndSend(open, httpRequest("open.test"), serverPort, other.mark);
        EXPECT_EQ(allowed.reply, "hello\n") << context << allowed.describe();
        const Outcome allowedByName = connectAndSend(unnamed, clientHello("open.test"), serverPort, other.mark);
        EXPECT_EQ(allowedByName.reply, "hello\n") << context << allowedByName.describe();
        EXPECT_TRUE(udpEchoes(echoAddress, other.mark)) << context << "no echo";
        if (refusal == Refusal::NotTried)
            return;
        const Outcome refused = connectAndSend(blocked, httpRequest("blocked.test"), serverPort, other.mark);
        EXPECT_FALSE(refused.connected) << context << refused.describe();
        const Outcome refusedByName = connectAndSend(unnamed, clientHello("cdn.blocked.test"), serverPort, other.mark);
        EXPECT_TRUE(refusedByName.reply.isEmpty()) << context << refusedByName.describe();
        if (refusal == Refusal::AtOnce) {
            EXPECT_EQ(refused.error, ECONNREFUSED) << context << refused.describe();
            EXPECT_EQ(refusedByName.error, ECONNRESET) << context << refusedByName.describe();
        }
    };
    // How often the log says text, up to now.
    const auto count = [&](const QString& text) {
        QCoreApplication::processEvents();
        filter.process.waitForReadyRead(20);
        filter.logs(QString(), 0);
        return filter.log.count(text);
    };
    const auto firstRule = [](const QString& table) {
        const QStringList rules = iptablesRules(table).split(u'\n').filter(QStringLiteral("-A OUTPUT "));
        return rules.value(0);
    };

    for (const OtherProgram& other : others) {
        const double cpuBefore = cpuSeconds(filter.process.processId());
        const qsizetype blocksBefore = count(QStringLiteral("BLOCK host="));
        const qsizetype logBefore = filter.log.size();
        const qsizetype movesBefore = count(moved);
        for (const QString& command : other.routing)
            ASSERT_TRUE(ip(command)) << other.what << ": ip " << command.toStdString();
        if (!other.routing.isEmpty())
            EXPECT_FALSE(udpEchoes(echoAddress)) << other.what << ": the routing does not hold unmarked packets back";
        const QStringList at = other.above ? QStringList{QStringLiteral("-I"), QStringLiteral("OUTPUT"), QStringLiteral("1")}
                                           : QStringList{QStringLiteral("-A"), QStringLiteral("OUTPUT")};
        if (!other.rule.isEmpty())
            ASSERT_TRUE(iptables(QStringList{QStringLiteral("-t"), other.table} + at + other.rule)) << other.what;

        const bool refusalFirst = other.table == QStringLiteral("mangle");
        check(other, "at once",
              !other.above ? Refusal::AtOnce : refusalFirst ? Refusal::NotThrough : Refusal::NotTried);
        int blockedTries = other.above && refusalFirst ? 4 : 2;
        if (other.above) {
            // The check puts the filter's rules back on top, and says so once.
            EXPECT_TRUE(QTest::qWaitFor([&] { return count(moved) > movesBefore; }, 9000))
                << other.what << ": " << filter.log.toStdString();
            EXPECT_EQ(count(moved), movesBefore + 1) << other.what;
            EXPECT_EQ(firstRule(QStringLiteral("mangle")), QStringLiteral("-A OUTPUT -j MIVO_FILTER_OUT")) << other.what;
            EXPECT_EQ(firstRule(QStringLiteral("filter")), QStringLiteral("-A OUTPUT -j MIVO_FILTER_REFUSE")) << other.what;
            check(other, "once the filter's rules are back on top", Refusal::AtOnce);
        } else {
            EXPECT_EQ(count(moved), movesBefore) << other.what;
        }

        // No loop: the filter took a little processor time and wrote a few lines.
        const double cpu = cpuSeconds(filter.process.processId()) - cpuBefore;
        EXPECT_LT(cpu, 1.0) << other.what << ": the filter took " << cpu << " s of processor time";
        count(QString());
        EXPECT_LT(filter.log.size() - logBefore, 16 * 1024) << other.what;
        EXPECT_LE(count(QStringLiteral("BLOCK host=")) - blocksBefore, blockedTries)
            << other.what << ":\n" << filter.log.mid(logBefore).toStdString();

        if (!other.rule.isEmpty())
            ASSERT_TRUE(iptables(QStringList{QStringLiteral("-t"), other.table, QStringLiteral("-D"), QStringLiteral("OUTPUT")}
                                 + other.rule)) << other.what;
        for (const QString& command : other.unrouting)
            ASSERT_TRUE(ip(command)) << other.what << ": ip " << command.toStdString();
    }
    EXPECT_FALSE(servers.received().contains("blocked.test")) << servers.received().toStdString();
    EXPECT_EQ(count(QStringLiteral("queue rules had gone")), 0) << filter.log.toStdString();
}

} // namespace mivo::netnstest
