// The kernel filter beside the marks and rules of other programs, in network namespaces of the
// test's own (see kernelfilter_netns_fixture.h): VPN clients' socket marks, policy routing by
// mark, and rules that rewrite marks above and below the filter's neither make a packet loop, nor
// let a refused flow pass, nor send a marked packet another way.

#include "filter/kernelfilter_netns_fixture.h"

namespace mivo::netnstest {

namespace {

// What another program on the machine does during a session.
struct OtherProgram {
    explicit OtherProgram(const char* what) : what(what) {}
    OtherProgram& rule(const QStringList& words)
    {
        rules.append(words);
        return *this;
    }
    OtherProgram& aboveTheFilter()
    {
        above = true;
        return *this;
    }
    OtherProgram& inTable(const char* name)
    {
        table = QString::fromLatin1(name);
        return *this;
    }
    OtherProgram& nftables(const char* script)
    {
        nft = QString::fromLatin1(script);
        return *this;
    }
    OtherProgram& routes(const QStringList& commands, const QStringList& undo)
    {
        routing = commands;
        unrouting = undo;
        return *this;
    }
    OtherProgram& sockets(uint32_t socketMark)
    {
        mark = socketMark;
        return *this;
    }

    const char* what;
    // Its rules in the OUTPUT of the mangle table (or the one given), above the filter's jump
    // (inserted first, in this order) or below it (appended, and so after the filter's in any table).
    QList<QStringList> rules;
    bool above = false;
    QString table = QStringLiteral("mangle");
    // Its nftables rules (nft -f), in a table "other" of its own.
    QString nft;
    // Its policy routing ("ip" commands), and how it is undone.
    QStringList routing;
    QStringList unrouting;
    // The mark of its sockets (SO_MARK).
    uint32_t mark = 0;
};

QStringList words(const char* text)
{
    return QString::fromLatin1(text).split(u' ');
}

// The packets that left the mangle table's OUTPUT chain so far with a bit of the filter's in their
// mark: counted by a rule of the test's right after the filter's jump.
const QString markedAfterFilter = QStringLiteral("-m mark ! --mark 0x0/0x92000000");
qint64 packetsMarkedAfterFilter()
{
    QProcess save;
    save.start(QStringLiteral("iptables-save"), {QStringLiteral("-c"), QStringLiteral("-t"), QStringLiteral("mangle")});
    save.waitForFinished(5000);
    for (const QByteArray& line : save.readAllStandardOutput().split('\n'))
        if (line.contains("-A OUTPUT -m mark ! --mark 0x0/0x92000000"))
            return line.mid(1, line.indexOf(':') - 1).toLongLong();
    return -1;
}

} // namespace

TEST_F(KernelFilterTest, OtherProgramsMarksAndRulesNeitherLoopNorLetRefusedFlowsPassNorReroutePackets)
{
    const QStringList restoreMark = words("-j CONNMARK --restore-mark");
    const QStringList saveMark = words("-j CONNMARK --save-mark");
    const QStringList setMark = words("-j MARK --set-mark 0x5");
    const QStringList connmarkBit = words("-j CONNMARK --set-xmark 0x100000/0x100000");
    const QStringList wgRule{QStringLiteral("rule del not fwmark 0xca6c table 51820"), QStringLiteral("route flush table 51820")};
    const OtherProgram others[] = {
        OtherProgram("CONNMARK --restore-mark above").rule(restoreMark).aboveTheFilter(),
        OtherProgram("CONNMARK --restore-mark below").rule(restoreMark),
        OtherProgram("CONNMARK --save-mark above").rule(saveMark).aboveTheFilter(),
        OtherProgram("CONNMARK --save-mark below").rule(saveMark),
        OtherProgram("MARK --set-mark 0x5 above").rule(setMark).aboveTheFilter(),
        OtherProgram("MARK --set-mark 0x5 below").rule(setMark),
        OtherProgram("connection mark bit 20 above").rule(connmarkBit).aboveTheFilter(),
        // Policy routing's usual way to mark a program's connections, below the filter's: the
        // packet's mark, then the connection's, rewritten whole.
        OtherProgram("MARK --set-mark 0x5 and CONNMARK --save-mark below").rule(setMark).rule(saveMark),
        OtherProgram("the same for one user (-m owner --uid-owner)")
            .rule(words("-m owner --uid-owner 0") + setMark)
            .rule(words("-m owner --uid-owner 0") + saveMark),
        OtherProgram("CONNMARK --set-mark 0x5 and MARK --set-mark 0x5 below").rule(words("-j CONNMARK --set-mark 0x5")).rule(setMark),
        OtherProgram("nftables: meta mark set 0x5 ct mark set meta mark, in a route chain after mangle")
            .nftables("table inet other {\n"
                      "  chain out {\n"
                      "    type route hook output priority mangle + 10; policy accept;\n"
                      "    meta mark set 0x5 ct mark set meta mark\n"
                      "  }\n"
                      "}\n"),
        // A firewall's rule that lets every outgoing connection pass, above the refusal.
        OtherProgram("ACCEPT above the refusal").rule(words("-p tcp -j ACCEPT")).aboveTheFilter().inTable("filter"),
        // Datagrams that connection tracking leaves alone (a resolver's, say).
        OtherProgram("untracked UDP (NOTRACK)")
            .rule(words("-p udp --dport") + QStringList{QString::number(udpEchoPort)} + words("-j NOTRACK"))
            .inTable("raw"),
        OtherProgram("sockets marked 0x6d6f6c65 (a VPN client's)").sockets(0x6d6f6c65),
        OtherProgram("sockets marked 0x200000").sockets(0x200000),
        OtherProgram("sockets marked 0x100000").sockets(0x100000),
        // wg-quick: everything but the tunnel's own packets (marked 0xca6c) goes to table 51820,
        // here a route like the main one but for the echo's address, a blackhole.
        OtherProgram("policy routing by mark (wg-quick)")
            .routes({QStringLiteral("route add 10.77.0.0/24 dev mivo0 table 51820"),
                     QStringLiteral("route add blackhole 10.77.0.12 table 51820"),
                     QStringLiteral("rule add not fwmark 0xca6c table 51820")},
                    wgRule)
            .sockets(0xca6c),
        // A VPN's own traffic (or a split tunnel's bypass): only packets marked exactly 0xca6c take
        // the main table; for every other packet the far side cannot be reached.
        OtherProgram("exact policy routing by mark, the rest lost")
            .routes({QStringLiteral("route add blackhole 10.77.0.0/24 table 51820"),
                     QStringLiteral("rule add not fwmark 0xca6c table 51820")},
                    wgRule)
            .sockets(0xca6c),
        // Tailscale: its own packets (0x80000 under the mask 0xff0000) take the main table, the
        // rest table 52.
        OtherProgram("policy routing by a masked mark (Tailscale)")
            .routes({QStringLiteral("route add 10.77.0.0/24 dev mivo0 table 52"),
                     QStringLiteral("route add blackhole 10.77.0.12 table 52"),
                     QStringLiteral("rule add fwmark 0x80000/0xff0000 table main pref 5210"),
                     QStringLiteral("rule add table 52 pref 5270")},
                    {QStringLiteral("rule del pref 5210"), QStringLiteral("rule del pref 5270"),
                     QStringLiteral("route flush table 52")})
            .sockets(0x80000),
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
    ASSERT_TRUE(iptables(QStringList{QStringLiteral("-t"), QStringLiteral("mangle"), QStringLiteral("-A"), QStringLiteral("OUTPUT")}
                         + markedAfterFilter.split(u' ')));
    ASSERT_EQ(packetsMarkedAfterFilter(), 0);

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
            // Each datagram of a refused flow is refused (but those connection tracking leaves
            // alone, which are not filtered).
            if (other.table != QStringLiteral("raw")) {
                EXPECT_EQ(udpRefusals(blocked, 5, other.mark), 5) << context;
            }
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
        if (!other.routing.isEmpty()) {
            EXPECT_FALSE(udpEchoes(echoAddress)) << other.what << ": the routing does not hold unmarked packets back";
        }
        for (qsizetype i = 0; i < other.rules.size(); ++i) {
            const QStringList at = other.above ? QStringList{QStringLiteral("-I"), QStringLiteral("OUTPUT"), QString::number(i + 1)}
                                               : QStringList{QStringLiteral("-A"), QStringLiteral("OUTPUT")};
            ASSERT_TRUE(iptables(QStringList{QStringLiteral("-t"), other.table} + at + other.rules[i])) << other.what;
        }
        if (!other.nft.isEmpty()) {
            ASSERT_TRUE(nft(other.nft)) << other.what << ": nft -f failed (is the nftables package installed?)";
        }

        const bool refusalFirst = other.table == QStringLiteral("mangle");
        check(other, "at once",
              !other.above ? Refusal::AtOnce : refusalFirst ? Refusal::NotThrough : Refusal::NotTried);
        // Two connections and, but for untracked datagrams, one UDP flow decided each time.
        const int blockedTries = (other.above && refusalFirst ? 4 : 2) + (other.table == QStringLiteral("raw") ? 0 : 1);
        if (other.above) {
            // The check puts the filter's rules back on top, and then says so once.
            const auto onTop = [&] {
                return firstRule(QStringLiteral("mangle")) == QStringLiteral("-A OUTPUT -j MIVO_FILTER_OUT")
                       && firstRule(QStringLiteral("filter")) == QStringLiteral("-A OUTPUT -j MIVO_FILTER_REFUSE");
            };
            EXPECT_TRUE(QTest::qWaitFor(onTop, 9000))
                << other.what << ": " << iptablesRules(QStringLiteral("mangle")).toStdString()
                << iptablesRules().toStdString();
            EXPECT_TRUE(QTest::qWaitFor([&] { return count(moved) > movesBefore; }, 3000))
                << other.what << ": " << filter.log.toStdString();
            EXPECT_EQ(count(moved), movesBefore + 1) << other.what;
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

        // Every packet left the filter's rules with the mark it came with.
        EXPECT_EQ(packetsMarkedAfterFilter(), 0) << other.what;

        for (const QStringList& rule : other.rules)
            ASSERT_TRUE(iptables(QStringList{QStringLiteral("-t"), other.table, QStringLiteral("-D"), QStringLiteral("OUTPUT")}
                                 + rule)) << other.what;
        if (!other.nft.isEmpty()) {
            ASSERT_TRUE(nft(QStringLiteral("delete table inet other\n"))) << other.what;
        }
        for (const QString& command : other.unrouting)
            ASSERT_TRUE(ip(command)) << other.what << ": ip " << command.toStdString();
    }
    EXPECT_FALSE(servers.received().contains("blocked.test")) << servers.received().toStdString();
    EXPECT_EQ(count(QStringLiteral("queue rules had gone")), 0) << filter.log.toStdString();
}

} // namespace mivo::netnstest

namespace mivo::netnstest {

namespace {

// Sends size bytes on a new connection to address:serverPort from a socket with the given mark,
// then waits for the server to have them all; whether it did, within 30 s.
bool upload(TestServers& servers, const QByteArray& address, qsizetype size, uint32_t mark = 0)
{
    const qsizetype before = servers.receivedSize();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mark)
        ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_in to = inet4(address, serverPort);
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    const QByteArray chunk(64 * 1024, 'u');
    for (qsizetype left = size; sent && left > 0;) {
        const ssize_t wrote = ::send(fd, chunk.constData(), size_t(std::min(left, chunk.size())), MSG_NOSIGNAL);
        sent = wrote > 0;
        left -= sent ? wrote : 0;
    }
    const bool arrived = sent && QTest::qWaitFor([&] { return servers.receivedSize() >= before + size; }, 30000);
    ::close(fd);
    return arrived;
}

} // namespace

TEST_F(KernelFilterTest, AnAllowedConnectionsLaterPacketsNeverComeToTheFilterWhateverOtherProgramsDoToTheMarks)
{
    writeConfiguration(folder, secondsNow() + 600, {QStringLiteral("blocked.test")});
    FilterProgram filter(folder, socket);
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules installed"))) << filter.log.toStdString();
    const QByteArray open = resolve("open.test");
    ASSERT_EQ(open, ipv4("10.77.0.3"));

    // Rules of other programs that rewrite the whole connection mark of every packet, below the
    // filter's jump.
    const QList<QStringList> others = {
        {},
        {QStringLiteral("-j"), QStringLiteral("CONNMARK"), QStringLiteral("--save-mark")},
        {QStringLiteral("-j"), QStringLiteral("CONNMARK"), QStringLiteral("--set-mark"), QStringLiteral("0x5")},
    };
    constexpr qsizetype size = 4 * 1024 * 1024;
    for (const QStringList& rule : others) {
        const std::string what = rule.isEmpty() ? "no other rule" : rule.join(u' ').toStdString();
        const QStringList mangle{QStringLiteral("-t"), QStringLiteral("mangle")};
        if (!rule.isEmpty()) {
            ASSERT_TRUE(iptables(mangle + QStringList{QStringLiteral("-A"), QStringLiteral("OUTPUT")} + rule)) << what;
        }
        for (const uint32_t mark : {0u, 0xca6cu}) {
            const qint64 queuedBefore = packetsQueued();
            ASSERT_GE(queuedBefore, 0) << "no program takes the queue";
            EXPECT_TRUE(upload(servers, open, size, mark)) << what << ", mark " << mark;
            // The opening packet is decided by the name; at most a retransmission of it comes too.
            EXPECT_LE(packetsQueued() - queuedBefore, 3) << what << ", mark " << mark;
        }
        if (!rule.isEmpty()) {
            ASSERT_TRUE(iptables(mangle + QStringList{QStringLiteral("-D"), QStringLiteral("OUTPUT")} + rule)) << what;
        }
    }
}

// Connections and UDP flows that were open before the session began, on a machine where
// connection tracking already runs (a firewall's state rule, as ufw's): their connections are tracked
// without room for the filter's labels. They are decided at their next packet all the same: a
// refused one is refused at once (a reset, a port unreachable) and stays refused when the filter
// would long have forgotten the decision and the name has expired, also beside another program's
// rules that rewrite the packet's and the connection's whole mark; an allowed one goes on.
TEST_F(KernelFilterTest, ConnectionsOpenBeforeTheSessionAreDecidedAndARefusedOneNeverGetsThrough)
{
    // A name's answer kept the shortest time: it has gone from the filter's cache long before the
    // second round below.
    names.lifetime = 1;
    ASSERT_TRUE(iptables(words("-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT")));
    const auto connection = [](const QByteArray& address) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = inet4(address, serverPort);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        return fd;
    };
    // What the server answers to one request on the connection ("hello\n"), or the error.
    const auto exchange = [](int fd, const QByteArray& request) {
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
    };
    struct Blocked {
        const char* what;
        QByteArray name;
        QByteArray address;
        // Another program's rules for the address, below the filter's jump in mangle OUTPUT.
        QStringList otherRules;
        int tcp = -1;
        int udp = -1;
        int udpInSession = -1;
    };
    Blocked blocked[] = {
        {"no other rule", "blocked.test", ipv4("10.77.0.2"), {}},
        {"MARK --set-mark 0x5 and CONNMARK --save-mark below", "www.blocked.test", ipv4("10.77.0.4"),
         {QStringLiteral("-d 10.77.0.4 -j MARK --set-mark 0x5"), QStringLiteral("-d 10.77.0.4 -j CONNMARK --save-mark")}},
    };
    const int toOpen = connection(ipv4("10.77.0.3"));
    const int udpToOpen = udpFlow(ipv4("10.77.0.3"));
    EXPECT_EQ(exchange(toOpen, "before the session\n"), "hello\n");
    EXPECT_EQ(udpExchange(udpToOpen), "echo");
    for (Blocked& b : blocked) {
        b.tcp = connection(b.address);
        b.udp = udpFlow(b.address);
        EXPECT_EQ(exchange(b.tcp, "before the session\n"), "hello\n") << b.what;
        EXPECT_EQ(udpExchange(b.udp), "echo") << b.what;
    }

    writeConfiguration(folder, secondsNow() + 600, {QStringLiteral("blocked.test")});
    FilterProgram filter(folder, socket);
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules installed"))) << filter.log.toStdString();
    ASSERT_EQ(resolve("open.test"), ipv4("10.77.0.3"));
    for (Blocked& b : blocked) {
        for (const QString& rule : b.otherRules) {
            ASSERT_TRUE(iptables(QStringList{QStringLiteral("-t"), QStringLiteral("mangle"), QStringLiteral("-A"),
                                             QStringLiteral("OUTPUT")} + rule.split(u' '))) << b.what;
        }
        ASSERT_EQ(resolve(b.name), b.address) << b.what;
        const auto started = Clock::now();
        EXPECT_EQ(exchange(b.tcp, httpRequest(b.name)), std::strerror(ECONNRESET)) << b.what;
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(waitMs)) << b.what;
        EXPECT_EQ(udpExchange(b.udp), "refused") << b.what;
        // A UDP flow of the session's, for comparison.
        b.udpInSession = udpFlow(b.address);
        EXPECT_EQ(udpExchange(b.udpInSession), "refused") << b.what;
    }
    EXPECT_EQ(exchange(toOpen, httpRequest("open.test")), "hello\n");
    EXPECT_EQ(udpExchange(udpToOpen), "echo");

    // Quiet for longer than the filter remembers an allowed flow, with the names' answers expired:
    // nothing but the refusals kept says what these flows are.
    const auto quietUntil = Clock::now() + std::chrono::seconds(32);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Clock::now() >= quietUntil; }, 40000));
    for (Blocked& b : blocked) {
        EXPECT_EQ(udpExchange(b.udp), "refused") << b.what;
        EXPECT_EQ(udpExchange(b.udpInSession), "refused") << b.what;
        for (const int fd : {b.tcp, b.udp, b.udpInSession})
            ::close(fd);
    }
    EXPECT_EQ(exchange(toOpen, "later\n"), "hello\n");
    EXPECT_EQ(udpExchange(udpToOpen), "echo");
    ::close(toOpen);
    ::close(udpToOpen);
    EXPECT_FALSE(servers.received().contains("blocked.test")) << servers.received().toStdString();
    EXPECT_TRUE(servers.received().contains("open.test"));
}

} // namespace mivo::netnstest
