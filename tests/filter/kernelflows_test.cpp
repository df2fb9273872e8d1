// The kernel flow source's readers and decisions, on packets built here: DNS answers, TLS server
// names, HTTP Hosts, the name cache, and the packet decider that turns them into verdicts.
#include "filter/dnsanswers.h"
#include "filter/filterdataprovider.h"
#include "filter/firstdata.h"
#include "filter/namecache.h"
#include "filter/packetdecider.h"
#include "filter/packets.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <gtest/gtest.h>

namespace mivo::filter {

namespace {

using namespace mivo::test::packets;
using Status = FirstDataName::Status;
using Verdict = PacketDecider::Verdict;

std::vector<DnsAddressRecord> parse(const QByteArray& message)
{
    return parseDnsAnswers(reinterpret_cast<const uint8_t*>(message.constData()), size_t(message.size()));
}

QByteArray withCompressedChain()
{
    // www.example.com CNAME edge.example.net (written with a pointer into the question for
    // "example"), edge.example.net A 93.184.216.34 and AAAA, by pointers to the CNAME's target.
    QByteArray message;
    put16(message, 1);
    put16(message, 0x8180);
    put16(message, 1);
    put16(message, 3);
    put16(message, 0);
    put16(message, 0);
    message += dnsName("www.example.com");
    put16(message, 1);
    put16(message, 1);
    put16(message, 0xC00C);
    put16(message, 5);
    put16(message, 1);
    put32(message, 60);
    const QByteArray target = QByteArray("\x04" "edge\x07" "example\x03" "net", 17) + '\0';
    put16(message, uint16_t(target.size()));
    const uint16_t targetOffset = uint16_t(message.size());
    message += target;
    put16(message, 0xC000 | targetOffset);
    put16(message, 1);
    put16(message, 1);
    put32(message, 300);
    put16(message, 4);
    message += ipv4("93.184.216.34");
    put16(message, 0xC000 | targetOffset);
    put16(message, 28);
    put16(message, 1);
    put32(message, 30);
    put16(message, 16);
    message += ipv6("2606:2800:220:1::1");
    return message;
}

} // namespace

TEST(DnsAnswers, ReadsAddressesThroughCompressedNamesAndAliasChains)
{
    const auto records = parse(withCompressedChain());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, QStringLiteral("www.example.com"));
    EXPECT_EQ(records[0].aliases, QStringList{QStringLiteral("edge.example.net")});
    EXPECT_EQ(records[0].address, ipv4("93.184.216.34"));
    EXPECT_EQ(records[0].ttl, 60u) << "the smallest lifetime along the chain";
    EXPECT_EQ(records[1].address, ipv6("2606:2800:220:1::1"));
    EXPECT_EQ(records[1].ttl, 30u);

    // Upper case on the wire reads lower-cased; an answer for another name is not the question's.
    const auto plain = parse(dnsResponse("WWW.Example.COM", {{{}, 1, 120, ipv4("1.2.3.4")},
                                                             {"other.test", 1, 120, ipv4("5.6.7.8")}}));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].name, QStringLiteral("www.example.com"));
    EXPECT_EQ(plain[0].address, ipv4("1.2.3.4"));
}

TEST(DnsAnswers, TruncatedForgedAndMaliciousMessagesYieldNothingFalse)
{
    const QByteArray whole = withCompressedChain();
    // Every truncation: never a record the whole message does not hold, never a crash.
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        const auto records = parse(whole.left(cut));
        EXPECT_LT(records.size(), 2u) << cut;
        for (const auto& record : records)
            EXPECT_EQ(record.address, ipv4("93.184.216.34")) << cut;
    }

    struct Case {
        const char* what;
        QByteArray message;
    };
    QByteArray loop = dnsResponse("a.test", {{{}, 1, 60, ipv4("1.1.1.1")}});
    // The answer's owner points at itself.
    const qsizetype owner = 12 + dnsName("a.test").size() + 4;
    loop[owner] = char(0xC0);
    loop[owner + 1] = char(owner);
    QByteArray forward = dnsResponse("a.test", {{{}, 1, 60, ipv4("1.1.1.1")}});
    forward[owner + 1] = char(owner + 20);
    QByteArray longName;
    for (int i = 0; i < 5; ++i)
        longName += QByteArray(60, 'a') + '.';
    QByteArray selfAlias = dnsResponse("a.test", {{{}, 5, 60, dnsName("a.test")}});
    const Case cases[] = {
        {"a query, not a response", dnsResponse("a.test", {{{}, 1, 60, ipv4("1.1.1.1")}}, 0x0100)},
        {"an error response", dnsResponse("a.test", {{{}, 1, 60, ipv4("1.1.1.1")}}, 0x8183)},
        {"a pointer loop", loop},
        {"a pointer forward", forward},
        {"a name over 255 bytes", dnsResponse(longName + "test", {{{}, 1, 60, ipv4("1.1.1.1")}})},
        {"an address of the wrong size", dnsResponse("a.test", {{{}, 1, 60, QByteArray(5, '\1')}})},
        {"an alias to itself", selfAlias},
        {"a header only", QByteArray(12, '\0')},
        {"nothing", QByteArray()},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(parse(c.message).empty()) << c.what;

    // Bytes that are not UTF-8 are read as they come, not refused, and never crash.
    const auto odd = parse(dnsResponse("\xff\xfe.test", {{{}, 1, 60, ipv4("1.1.1.1")}}));
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_TRUE(odd[0].name.endsWith(QStringLiteral(".test")));
}

TEST(FirstData, FindsTheServerNameOfAClientHelloWholeInPiecesAndOverRecords)
{
    const QByteArray hello = clientHello("www.Example.com");
    EXPECT_EQ(tlsServerName(hello).status, Status::Found);
    EXPECT_EQ(tlsServerName(hello).host, QStringLiteral("www.Example.com")) << "taken as sent";

    // Every prefix needs more until it holds the whole name; none names anything else.
    const qsizetype nameEnd = hello.indexOf("www.Example.com") + 15;
    for (qsizetype cut = 0; cut < hello.size(); ++cut) {
        const FirstDataName part = firstDataName(hello.left(cut));
        if (cut < nameEnd)
            EXPECT_EQ(part.status, Status::NeedMore) << cut;
        else
            EXPECT_EQ(part.host, QStringLiteral("www.Example.com")) << cut;
    }

    // Split over records of 7 bytes of handshake each.
    const QByteArray records = inRecords(hello, 7);
    EXPECT_EQ(tlsServerName(records).host, QStringLiteral("www.Example.com"));
    const qsizetype recordsNameEnd = records.size() - 7 - 5;
    for (qsizetype cut = 0; cut < recordsNameEnd; cut += 5)
        EXPECT_EQ(tlsServerName(records.left(cut)).status, Status::NeedMore) << cut;

    // A name of 10 kB is read whole; one in the ASCII form of an international name stays so.
    const QByteArray huge(10 * 1024, 'x');
    EXPECT_EQ(tlsServerName(inRecords(clientHello(huge), 4000)).host.size(), 10 * 1024);
    EXPECT_EQ(tlsServerName(clientHello("xn--bcher-kva.example")).host,
              QStringLiteral("xn--bcher-kva.example"));
}

TEST(FirstData, HellosWithoutANameAndGarbageNameNothing)
{
    EXPECT_EQ(tlsServerName(clientHello({}, false)).status, Status::None);
    EXPECT_EQ(tlsServerName(clientHello("")).status, Status::None);
    QByteArray serverHello = clientHello("a.com");
    serverHello[5] = 2;
    EXPECT_EQ(tlsServerName(serverHello).status, Status::None);
    EXPECT_EQ(firstDataName("SSH-2.0-OpenSSH_9.2\r\n").status, Status::None);
    EXPECT_EQ(firstDataName(QByteArray("\x16\x01\x00\x00\x05", 5)).status, Status::None);
    EXPECT_EQ(firstDataName(QByteArray("\x16\x03\x01\x00\x00", 5)).status, Status::None);
    // A record that claims more than it holds needs more, then names nothing when it is over.
    QByteArray garbage = QByteArray("\x16\x03\x01\x00\x30\x01\x00\x00\x2c", 9) + QByteArray(0x2c, '\xff');
    EXPECT_EQ(tlsServerName(garbage).status, Status::None);
    const QByteArray bad = QByteArray("\x16\x03\x01\x00\x10", 5) + QByteArray(16, '\x01');
    EXPECT_EQ(tlsServerName(bad).status, Status::None);
}

TEST(FirstData, ReadsTheHostOfAnHttpRequest)
{
    struct Case {
        QByteArray stream;
        Status status;
        const char* host;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: www.example.com\r\n\r\n", Status::Found, "www.example.com"},
        {"POST /a HTTP/1.1\r\nUser-Agent: x\r\nhOsT:  Example.com:8080 \r\n\r\n", Status::Found, "Example.com"},
        {"GET / HTTP/1.1\r\nHost: [2001:db8::1]:80\r\n\r\n", Status::Found, "2001:db8::1"},
        {"GET / HTTP/1.1\nHost: plain.example\n\n", Status::Found, "plain.example"},
        {"GET / HTTP/1.1\r\nHost: xn--bcher-kva.example\r\n\r\n", Status::Found, "xn--bcher-kva.example"},
        {"GET / HTTP/1.1\r\nAccept: */*\r\n\r\nHost: late.example\r\n", Status::None, ""},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", Status::None, ""},
        {"GET / HTTP/1.1\r\nHost: bare\rcarriage.example\r\n\r\n", Status::Found, "bare"},
        {"GET / HTTP/1.1\r\nAccept: */*\r\n", Status::NeedMore, ""},
        {"GE", Status::NeedMore, ""},
        {"get / HTTP/1.1\r\n", Status::None, ""},
        {"\x01\x02binary", Status::None, ""},
    };
    for (const Case& c : cases) {
        const FirstDataName name = httpHost(c.stream);
        EXPECT_EQ(name.status, c.status) << c.stream.toStdString();
        EXPECT_EQ(name.host, QString::fromLatin1(c.host)) << c.stream.toStdString();
    }
    // A head that never ends is given up on, not gathered without end.
    EXPECT_EQ(httpHost("GET / HTTP/1.1\r\n" + QByteArray(20000, 'a')).status, Status::None);
}

TEST(NameCache, KeepsNamesForTheirLifetimeNewestFirst)
{
    NameCache cache;
    const QByteArray address = ipv4("192.0.2.1");
    cache.add(address, QStringLiteral("a.test"), 60, 1000);
    cache.add(address, QStringLiteral("b.test"), 600, 1010);
    EXPECT_EQ(cache.names(address, 1020), (QStringList{QStringLiteral("b.test"), QStringLiteral("a.test")}));
    EXPECT_EQ(cache.names(address, 1060), QStringList{QStringLiteral("b.test")}) << "a.test lived 60 s";
    EXPECT_TRUE(cache.names(address, 1610).isEmpty());
    // A lifetime of 0 still covers the connection made right after the answer.
    cache.add(address, QStringLiteral("zero.test"), 0, 2000);
    EXPECT_EQ(cache.names(address, 2001), QStringList{QStringLiteral("zero.test")});
    EXPECT_TRUE(cache.names(address, 2005).isEmpty());
    // An IPv4 address mapped into IPv6 is the same address.
    EXPECT_EQ(cache.names(ipv6("::ffff:192.0.2.1"), 2001), QStringList{QStringLiteral("zero.test")});
}

TEST(NameCache, AFloodOfAnswersStaysWithinItsBounds)
{
    NameCache cache(NameCache::Limits{1000, 4, 5, 86400});
    for (quint32 i = 0; i < 100000; ++i) {
        QByteArray address;
        put32(address, 0x0A000000 + i);
        cache.add(address, QStringLiteral("n%1.flood.test").arg(i), 3600, 1000);
    }
    EXPECT_EQ(cache.size(), 1000u);
    // The most recently answered addresses are the ones kept.
    QByteArray last;
    put32(last, 0x0A000000 + 99999);
    EXPECT_EQ(cache.names(last, 1001), QStringList{QStringLiteral("n99999.flood.test")});
    const QByteArray one = ipv4("192.0.2.9");
    for (int i = 0; i < 50; ++i)
        cache.add(one, QStringLiteral("s%1.test").arg(i), 3600, 1000);
    EXPECT_EQ(cache.names(one, 1001).size(), 4);
    EXPECT_EQ(cache.names(one, 1001).first(), QStringLiteral("s49.test"));
}

namespace {

constexpr double now = 1'780'000'000.0;

class DeciderTest : public ::testing::Test {
protected:
    DeciderTest()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("com.dorvanest.mivo.filter.info=false"));
        block({QStringLiteral("blocked.test")});
    }
    ~DeciderTest() override { QLoggingCategory::setFilterRules(QString()); }

    void block(const QStringList& domains, double endsAt = now + 3600)
    {
        provider.applyConfiguration(ProviderConfiguration{
            QJsonObject{{QStringLiteral("active"), true},
                        {QStringLiteral("endsAt"), endsAt},
                        {QStringLiteral("domains"), QJsonArray::fromStringList(domains)}}});
    }

    Verdict decide(const QByteArray& packet)
    {
        return decider.decide(reinterpret_cast<const uint8_t*>(packet.constData()), size_t(packet.size()));
    }

    // The resolver's answer arriving at the client.
    void answer(const QByteArray& name, const QByteArray& address, bool v6 = false)
    {
        const QByteArray message = dnsResponse(name, {{{}, uint16_t(v6 ? 28 : 1), 300, address}});
        EXPECT_EQ(decide(ipPacket(ipv4("127.0.0.53"), ipv4("127.0.0.1"), false, 53, 40000, message)),
                  Verdict::Pass);
    }

    QByteArray syn(const QByteArray& to, uint16_t port = 443, uint16_t from = 50000)
    {
        const QByteArray self = to.size() == 4 ? ipv4("10.0.0.2") : ipv6("fd00::2");
        return ipPacket(self, to, true, from, port, {}, SYN, 999);
    }

    QByteArray data(const QByteArray& to, const QByteArray& payload, uint32_t sequence = 1000,
                    uint16_t from = 50000)
    {
        const QByteArray self = to.size() == 4 ? ipv4("10.0.0.2") : ipv6("fd00::2");
        return ipPacket(self, to, true, from, 443, payload, ACK | PSH, sequence);
    }

    double clock = now;
    FilterDataProvider provider{[this] { return clock; }};
    PacketDecider decider{provider, [this] { return clock; },
                          PacketDecider::Limits{64, 16 * 1024, 12, 4}, NameCache::Limits{}};
};

} // namespace

TEST_F(DeciderTest, ANamedAddressIsDecidedAtTheOpeningPacket)
{
    answer("www.blocked.test", ipv4("198.51.100.1"));
    answer("news.example", ipv4("198.51.100.2"));
    answer("v6.blocked.test", ipv6("2001:db8::1"), true);
    EXPECT_EQ(decide(syn(ipv4("198.51.100.1"))), Verdict::Drop);
    EXPECT_EQ(decide(syn(ipv4("198.51.100.2"), 993)), Verdict::Allow);
    EXPECT_EQ(decide(syn(ipv6("2001:db8::1"))), Verdict::Drop);
    EXPECT_EQ(decide(syn(ipv4("198.51.100.3"))), Verdict::Pass) << "no name yet: wait for data";
    EXPECT_EQ(provider.blockedCount(), 2);

    // QUIC to a blocked address is dropped so that the browser falls back to TCP; to an
    // unnamed address it passes; name lookups always pass.
    EXPECT_EQ(decide(ipPacket(ipv4("10.0.0.2"), ipv4("198.51.100.1"), false, 50001, 443, "quic")), Verdict::Drop);
    EXPECT_EQ(decide(ipPacket(ipv4("10.0.0.2"), ipv4("198.51.100.9"), false, 50001, 443, "quic")), Verdict::Allow);
    EXPECT_EQ(decide(ipPacket(ipv4("10.0.0.2"), ipv4("198.51.100.1"), false, 50002, 53, "q")), Verdict::Allow);

    // Once the end time has passed, nothing is dropped, with no new configuration.
    clock = now + 3600;
    answer("www.blocked.test", ipv4("198.51.100.1"));
    EXPECT_EQ(decide(syn(ipv4("198.51.100.1"), 443, 50010)), Verdict::Allow);
}

// The names of an address may not be all of its names (a blocked site on the address of an
// allowed one): a web connection the names would allow is decided by its first data, whatever
// the names said at its opening packet.
TEST_F(DeciderTest, AWebConnectionToAnAllowedNamedAddressIsStillDecidedByItsFirstData)
{
    const QByteArray shared = ipv4("198.51.100.7");
    answer("poison.other.test", shared);
    struct Case {
        uint16_t port;
        QByteArray payload;
        Verdict expected;
    };
    const Case cases[] = {
        {443, clientHello("www.blocked.test"), Verdict::Drop},
        {443, clientHello("poison.other.test"), Verdict::Allow},
        {80, "GET / HTTP/1.1\r\nHost: www.blocked.test\r\n\r\n", Verdict::Drop},
        {80, "GET / HTTP/1.1\r\nHost: poison.other.test\r\n\r\n", Verdict::Allow},
    };
    uint16_t from = 51000;
    for (const Case& c : cases) {
        ++from;
        EXPECT_EQ(decide(syn(shared, c.port, from)), Verdict::Pass) << c.port;
        EXPECT_EQ(decide(ipPacket(ipv4("10.0.0.2"), shared, true, from, c.port, c.payload, ACK | PSH, 1000)),
                  c.expected)
            << c.payload.toStdString();
    }
    // Other ports are decided by the names at once.
    EXPECT_EQ(decide(syn(shared, 993, ++from)), Verdict::Allow);
}

TEST_F(DeciderTest, AConnectionWithoutANameIsDecidedByItsFirstData)
{
    const QByteArray server = ipv4("203.0.113.5");
    EXPECT_EQ(decide(syn(server)), Verdict::Pass);
    EXPECT_EQ(decide(ipPacket(ipv4("10.0.0.2"), server, true, 50000, 443, {}, ACK, 1000)), Verdict::Pass);
    EXPECT_EQ(decide(data(server, clientHello("cdn.www.Blocked.test"))), Verdict::Drop);
    EXPECT_EQ(decider.pendingConnections(), 0u);

    // An HTTP request on another connection to the same address, for an allowed host.
    EXPECT_EQ(decide(data(server, "GET / HTTP/1.1\r\nHost: fine.example\r\n\r\n", 5000, 50001)), Verdict::Allow);
    // Data that names nothing: a flow without a host, allowed.
    EXPECT_EQ(decide(data(server, "SSH-2.0-client\r\n", 7000, 50002)), Verdict::Allow);
}

TEST_F(DeciderTest, AClientHelloInManyPacketsIsGatheredInOrderAndDecidedOnce)
{
    const QByteArray server = ipv4("203.0.113.6");
    const QByteArray hello = inRecords(clientHello("blocked.test"), 50);
    uint32_t sequence = 1000;
    std::vector<Verdict> verdicts;
    for (qsizetype at = 0; at < hello.size(); at += 40) {
        const QByteArray piece = hello.mid(at, 40);
        verdicts.push_back(decide(data(server, piece, sequence)));
        // A retransmission of the same piece changes nothing.
        if (verdicts.back() == Verdict::Pass) {
            EXPECT_EQ(decide(data(server, piece, sequence)), Verdict::Pass);
        }
        sequence += uint32_t(piece.size());
    }
    ASSERT_GE(verdicts.size(), 3u);
    EXPECT_EQ(verdicts.back(), Verdict::Drop);
    for (size_t i = 0; i + 1 < verdicts.size(); ++i)
        EXPECT_EQ(verdicts[i], Verdict::Pass) << i;
}

TEST_F(DeciderTest, AnAddressSharedByABlockedAndAnAllowedSiteWaitsForTheServerName)
{
    const QByteArray shared = ipv4("198.51.100.50");
    answer("blocked.test", shared);
    answer("allowed.example", shared);
    EXPECT_EQ(decide(syn(shared, 443, 50000)), Verdict::Pass);
    EXPECT_EQ(decide(data(shared, clientHello("allowed.example"), 1000, 50000)), Verdict::Allow);
    EXPECT_EQ(decide(syn(shared, 443, 50001)), Verdict::Pass);
    EXPECT_EQ(decide(data(shared, clientHello("blocked.test"), 1000, 50001)), Verdict::Drop);
    // Data without a name falls back on the names: one of them is blocked.
    EXPECT_EQ(decide(data(shared, "\x01\x02", 1000, 50002)), Verdict::Drop);
}

TEST_F(DeciderTest, UndecidedConnectionsAndQuietClientsAreBounded)
{
    // Many connections that start a hello and never finish it.
    const QByteArray partial = clientHello("never.example").left(20);
    for (uint16_t port = 1000; port < 1500; ++port)
        EXPECT_EQ(decide(data(ipv4("203.0.113.7"), partial, 1000, port)), Verdict::Pass);
    EXPECT_LE(decider.pendingConnections(), 64u);

    // A client that only acknowledges (the server speaks first) is decided after a few packets.
    const QByteArray server = ipv4("203.0.113.8");
    answer("mail.blocked.test", server);
    answer("mail.example", server);
    EXPECT_EQ(decide(syn(server, 25, 40000)), Verdict::Pass);
    std::vector<Verdict> verdicts;
    for (int i = 0; i < 6; ++i)
        verdicts.push_back(decide(ipPacket(ipv4("10.0.0.2"), server, true, 40000, 25, {}, ACK, 1000)));
    EXPECT_EQ(verdicts[0], Verdict::Pass);
    EXPECT_EQ(verdicts[3], Verdict::Drop);
}

// A packet of a flow decided before comes back when a rule of another program took the verdict
// off its mark: the decision made is given again, and said to be one, so that the packet is not
// sent round again; a new connection between the same ports is decided anew.
TEST_F(DeciderTest, AFlowDecidedBeforeGetsTheSameVerdictAndSaysSoUntilItIsForgotten)
{
    const QByteArray blocked = ipv4("198.51.100.1");
    const QByteArray allowed = ipv4("198.51.100.2");
    answer("blocked.test", blocked);
    answer("fine.example", allowed);
    const QByteArray unnamed = ipv4("203.0.113.30");
    struct Case {
        const char* what;
        QByteArray first;
        QByteArray again;
        Verdict verdict;
    };
    const Case cases[] = {
        {"an opening packet, sent again", syn(blocked, 8443, 41000), syn(blocked, 8443, 41000), Verdict::Drop},
        {"an opening packet, then its data", syn(allowed, 8443, 41001),
         ipPacket(ipv4("10.0.0.2"), allowed, true, 41001, 8443, "hello", ACK | PSH, 1000), Verdict::Allow},
        {"first data, then more", data(unnamed, clientHello("www.blocked.test"), 1000, 41002),
         data(unnamed, "more", 1500, 41002), Verdict::Drop},
        {"a datagram, then another", ipPacket(ipv4("10.0.0.2"), allowed, false, 41003, 443, "quic"),
         ipPacket(ipv4("10.0.0.2"), allowed, false, 41003, 443, "quic again"), Verdict::Allow},
    };
    bool before = true;
    const auto decideFlow = [&](const QByteArray& packet) {
        return decider.decide(reinterpret_cast<const uint8_t*>(packet.constData()), size_t(packet.size()), &before);
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decideFlow(c.first), c.verdict) << c.what;
        EXPECT_FALSE(before) << c.what;
        EXPECT_EQ(decideFlow(c.again), c.verdict) << c.what;
        EXPECT_TRUE(before) << c.what;
        EXPECT_EQ(decideFlow(c.again), c.verdict) << c.what;
        EXPECT_TRUE(before) << c.what;
    }
    // Dropped once, counted once.
    EXPECT_EQ(provider.blockedCount(), 2);

    // A new connection between the same ports opens with another sequence number.
    EXPECT_EQ(decideFlow(ipPacket(ipv4("10.0.0.2"), blocked, true, 41000, 8443, {}, SYN, 5000)), Verdict::Drop);
    EXPECT_FALSE(before);
    // A new configuration decides anew.
    const QByteArray datagram = ipPacket(ipv4("10.0.0.2"), allowed, false, 41003, 443, "later");
    block({QStringLiteral("fine.example")});
    EXPECT_EQ(decideFlow(datagram), Verdict::Drop);
    EXPECT_FALSE(before);
    block({QStringLiteral("blocked.test")});
    EXPECT_EQ(decideFlow(datagram), Verdict::Allow);
    EXPECT_FALSE(before);
    // Remembered while its packets come; forgotten after 30 s without.
    clock += 29;
    EXPECT_EQ(decideFlow(datagram), Verdict::Allow);
    EXPECT_TRUE(before);
    clock += 31;
    EXPECT_EQ(decideFlow(datagram), Verdict::Allow);
    EXPECT_FALSE(before);
    // A refused one, as long as the configuration lasts: also once its name has expired, when it
    // would be decided without one.
    const QByteArray refused = ipPacket(ipv4("10.0.0.2"), blocked, false, 41004, 443, "quic");
    EXPECT_EQ(decideFlow(refused), Verdict::Drop);
    EXPECT_FALSE(before);
    clock += 400;
    EXPECT_EQ(decideFlow(refused), Verdict::Drop);
    EXPECT_TRUE(before);
}

// A decided flow's later packets (a refused UDP flow's datagrams, whose connection is never kept)
// go through the rules again to be refused each, but no more than ten times a second: a rule of
// another program that keeps taking the verdict off cannot make a packet go round for ever.
TEST_F(DeciderTest, ADecidedFlowsPacketsGoThroughTheRulesAgainTenTimesASecondAtMost)
{
    const QByteArray blocked = ipv4("198.51.100.1");
    answer("blocked.test", blocked);
    const QByteArray datagram = ipPacket(ipv4("10.0.0.2"), blocked, false, 41010, 7007, "again");
    bool before = false;
    bool final = true;
    const auto decide = [&] {
        return decider.decide(reinterpret_cast<const uint8_t*>(datagram.constData()), size_t(datagram.size()), &before,
                              &final);
    };
    EXPECT_EQ(decide(), Verdict::Drop);
    EXPECT_FALSE(before);
    EXPECT_FALSE(final);
    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i <= 10; ++i) {
            clock += 0.01;
            EXPECT_EQ(decide(), Verdict::Drop) << round << " " << i;
            EXPECT_TRUE(before) << round << " " << i;
            EXPECT_FALSE(final) << round << " " << i;
        }
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(decide(), Verdict::Drop) << round;
            EXPECT_TRUE(final) << round;
        }
        // A second later, again.
        clock += 1;
    }
    EXPECT_EQ(provider.blockedCount(), 1);
}

TEST_F(DeciderTest, TheDecidedFlowsRememberedAreBounded)
{
    PacketDecider small{provider, [this] { return clock; }, PacketDecider::Limits{64, 16 * 1024, 12, 4, 100, 30},
                        NameCache::Limits{}};
    for (uint16_t port = 1000; port < 3000; ++port) {
        const QByteArray packet = ipPacket(ipv4("10.0.0.2"), ipv4("203.0.113.40"), false, port, 443, "q");
        EXPECT_EQ(small.decide(reinterpret_cast<const uint8_t*>(packet.constData()), size_t(packet.size())), Verdict::Allow);
        ASSERT_LE(small.decidedFlows(), 100u);
    }
}

// A server name cannot reorder the line that logs it: the bidirectional controls in it are
// escaped like control characters.
TEST_F(DeciderTest, ABlockedServerNameWithBidirectionalControlsIsLoggedEscaped)
{
    static QStringList lines;
    lines.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("com.dorvanest.mivo.filter.info=true"));
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { lines.append(message); });
    const QString host = QStringLiteral("a\u202A\u202B\u202C\u202D\u202Ez\u2066\u2067\u2068\u2069.blocked.test");
    const Verdict verdict = decide(data(ipv4("203.0.113.20"), clientHello(host.toUtf8())));
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QStringLiteral("com.dorvanest.mivo.filter.info=false"));
    EXPECT_EQ(verdict, Verdict::Drop);
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("BLOCK host=a\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}z"
                                                   "\\u{2066}\\u{2067}\\u{2068}\\u{2069}.blocked.test ep=")))
        << lines[0].toStdString();
    for (const QChar c : lines[0])
        EXPECT_FALSE((c >= u'\u202A' && c <= u'\u202E') || (c >= u'\u2066' && c <= u'\u2069')) << lines[0].toStdString();
}

TEST_F(DeciderTest, PacketsThatAreNotFlowsPass)
{
    EXPECT_EQ(decide(QByteArray()), Verdict::Pass);
    EXPECT_EQ(decide(QByteArray(3, '\x45')), Verdict::Pass);
    EXPECT_EQ(decide(QByteArray(60, '\x45')), Verdict::Pass);
    QByteArray icmp = ipPacket(ipv4("10.0.0.2"), ipv4("1.1.1.1"), false, 1, 2, "x");
    icmp[9] = 1;
    EXPECT_EQ(decide(icmp), Verdict::Pass);
    // A later fragment carries no transport header.
    QByteArray fragment = syn(ipv4("1.1.1.1"));
    fragment[6] = 0x00;
    fragment[7] = 0x10;
    EXPECT_EQ(decide(fragment), Verdict::Pass);
    // Every truncation of a real packet is read safely.
    const QByteArray packet = data(ipv4("203.0.113.9"), clientHello("blocked.test"));
    for (qsizetype cut = 0; cut < packet.size(); ++cut)
        (void)decide(packet.left(cut));
}

} // namespace mivo::filter
