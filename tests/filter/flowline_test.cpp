#include "filter/filterdataprovider.h"
#include "filter/flowline.h"
#include "platform/netext/urlhost.h"

#include <gtest/gtest.h>

namespace mivo::filter {

TEST(FlowLine, ReadsEveryFieldOfAFlow)
{
    const auto parsed = parseFlowLine("socket www.example.com https://www.example.com/a 93.184.216.34 443 pid=4242\r\n");
    const auto* flow = std::get_if<FilterFlow>(&parsed);
    ASSERT_TRUE(flow);
    EXPECT_TRUE(flow->isSocketFlow);
    EXPECT_EQ(flow->remoteHostname, QStringLiteral("www.example.com"));
    EXPECT_EQ(urlHost(flow->url), QStringLiteral("www.example.com"));
    ASSERT_TRUE(flow->remoteEndpoint);
    EXPECT_EQ(flow->remoteEndpoint->description(), QStringLiteral("93.184.216.34:443"));
    EXPECT_EQ(FilterDataProvider::auditTokenPID(flow->sourceAppAuditToken), 4242);

    const auto bare = parseFlowLine("other\t-  -  - - -");
    const auto* none = std::get_if<FilterFlow>(&bare);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->isSocketFlow);
    EXPECT_TRUE(none->remoteHostname.isEmpty());
    EXPECT_TRUE(none->url.isEmpty());
    EXPECT_FALSE(none->remoteEndpoint);
    EXPECT_FALSE(none->sourceAppAuditToken);

    QByteArray token(32, '\0');
    token[20] = 7;
    const auto tokened = parseFlowLine("socket - - ::1 80 token=" + token.toHex().toUpper());
    ASSERT_TRUE(std::holds_alternative<FilterFlow>(tokened));
    EXPECT_EQ(std::get<FilterFlow>(tokened).sourceAppAuditToken, token);
}

TEST(UrlHost, TakesTheHostAsTheUrlWritesIt)
{
    const struct {
        const char16_t* url;
        const char16_t* host;
    } cases[] = {
        {u"https://xn--bcher-kva.example/a", u"xn--bcher-kva.example"},
        {u"https://b\u00fccher.example/", u"b\u00fccher.example"},
        {u"HTTPS://WWW.Example.COM:8443/x?y#z", u"WWW.Example.COM"},
        {u"https://user:secret@host.example:1/", u"host.example"},
        {u"http://[::1]:8080/", u"::1"},
        {u"  https://host.example?q  ", u"host.example"},
        {u"https://host.example\\evil.example/", u"host.example"},
        {u"host.example/path", u""},
        {u"1http://host.example/", u""},
        {u"https://[::1/", u""},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlHost(QStringView(c.url)), QString::fromUtf16(c.host)) << QString::fromUtf16(c.url).toStdString();
}

TEST(FlowLine, RejectsLinesThatAreNotFlows)
{
    const QByteArray bad[] = {
        "",
        "socket a.com",
        "socket a.com - 1.2.3.4 443 pid=1 extra",
        "tcp a.com - 1.2.3.4 443 pid=1",
        "socket a.com - 1.2.3.4 - pid=1",
        "socket a.com - - 443 pid=1",
        "socket a.com - 1.2.3.4 https pid=1",
        "socket a.com - 1.2.3.4 70000 pid=1",
        "socket a.com /relative 1.2.3.4 443 pid=1",
        "socket a.com - 1.2.3.4 443 pid=x",
        "socket a.com - 1.2.3.4 443 token=abc",
        "socket a.com - 1.2.3.4 443 token=" + QByteArray(64, 'g'),
        "socket a.com - 1.2.3.4 443 user=1",
        "socket a.com - 1.2.3.4 443 pid=1" + QByteArray(maxFlowLineLength, ' '),
    };
    for (const QByteArray& line : bad)
        EXPECT_TRUE(std::holds_alternative<QString>(parseFlowLine(line))) << line.left(80).toStdString();
}

} // namespace mivo::filter
