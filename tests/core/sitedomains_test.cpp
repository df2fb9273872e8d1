#include "core/sitedomains.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <set>

namespace mivo {

namespace {

struct HostCase {
    const char16_t* input;
    const char16_t* expected;  // nullptr: rejected
};

std::ostream& operator<<(std::ostream& out, const HostCase& c)
{
    return out << QString::fromUtf16(c.input).toStdString();
}

class NormalizeHost : public testing::TestWithParam<HostCase> {};

} // namespace

TEST_P(NormalizeHost, ReducesToTheBareHostOrRejects)
{
    const HostCase& c = GetParam();
    const std::optional<QString> result = normalizeHost(QString::fromUtf16(c.input));
    if (c.expected == nullptr) {
        EXPECT_FALSE(result.has_value()) << result->toStdString();
    } else {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, QString::fromUtf16(c.expected));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeHost,
    testing::Values(
        HostCase{u"  HTTPS://www.Example.COM:8080/path/x?q=1#frag \n", u"example.com"},
        HostCase{u"example.com", u"example.com"},
        HostCase{u"\t\r\nexample.com\u00a0", u"example.com"},
        HostCase{u"example.com...", u"example.com"},
        HostCase{u"example.com/", u"example.com"},
        HostCase{u"example.com?x", u"example.com"},
        HostCase{u"example.com#x", u"example.com"},
        HostCase{u"www.www.example.com", u"www.example.com"},
        HostCase{u"ftp://a.b", u"a.b"},
        // Only the first "://" counts.
        HostCase{u"x://y.z://sub.example.com", u"y.z"},
        HostCase{u"https://sub.example.com://x", u"sub.example.com"},
        HostCase{u"news.bbc.co.uk", u"news.bbc.co.uk"},
        // No other host rules: leading dot or dash, double dots pass.
        HostCase{u".example.com", u".example.com"},
        HostCase{u"-a..b", u"-a..b"},
        // Letters and digits of any script stay as they are (no ASCII conversion).
        HostCase{u"B\u00dcCHER.de", u"b\u00fccher.de"},
        HostCase{u"\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444", u"\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444"},
        HostCase{u"\u4f8b\u3048.\u30c6\u30b9\u30c8", u"\u4f8b\u3048.\u30c6\u30b9\u30c8"},
        HostCase{u"\u0661\u0662.com", u"\u0661\u0662.com"},
        HostCase{u"cafe\u0301.fr", u"cafe\u0301.fr"},
        HostCase{u"\U0001d400bc.com", u"\U0001d400bc.com"},  // non-BMP letter without a lower case
        // Rejected.
        HostCase{u"localhost", nullptr},
        HostCase{u"", nullptr},
        HostCase{u"   ", nullptr},
        HostCase{u"www.", nullptr},
        HostCase{u"...", nullptr},
        HostCase{u"exa mple.com", nullptr},
        HostCase{u"under_score.com", nullptr},
        HostCase{u"*.example.com", nullptr},
        HostCase{u"user@example.com", nullptr},
        HostCase{u"https://user:pass@example.com/", nullptr},
        HostCase{u"emoji\U0001f600.com", nullptr},
        HostCase{u"a.\u0301b", nullptr},  // a mark with no letter to carry it
        HostCase{u"lone\xd800surrogate.com", nullptr},
        HostCase{u"://", nullptr}));

TEST(SiteDomains, LengthLimitCountsUserPerceivedCharacters)
{
    // 253 characters of letters and dots pass, 254 do not.
    const QString host253 = QString(251, u'a') + QStringLiteral(".b");
    ASSERT_EQ(host253.size(), 253);
    EXPECT_EQ(normalizeHost(host253), host253);
    EXPECT_FALSE(normalizeHost(QStringLiteral("a") + host253).has_value());

    // An accented letter written with a combining mark is one character, not two.
    QString accented;
    for (int i = 0; i < 125; ++i)
        accented += QStringLiteral("e\u0301");
    accented += QStringLiteral(".") + QString(127, u'b');
    ASSERT_EQ(accented.size(), 378);
    EXPECT_EQ(normalizeHost(accented), accented);
    EXPECT_FALSE(normalizeHost(accented + QStringLiteral("b")).has_value());

    // Non-BMP letters count once although they take two UTF-16 units.
    QString wide;
    for (int i = 0; i < 200; ++i)
        wide += QString::fromUcs4(U"\U0001d41b");
    wide += QStringLiteral(".") + QString(52, u'c');
    EXPECT_EQ(normalizeHost(wide), wide);
    EXPECT_FALSE(normalizeHost(wide + QStringLiteral("c")).has_value());
}

TEST(SiteDomains, HostCharactersValid)
{
    EXPECT_TRUE(hostCharactersValid(QStringLiteral("abc-123.xyz")));
    EXPECT_TRUE(hostCharactersValid(QString()));
    EXPECT_TRUE(hostCharactersValid(QStringLiteral("\u00e9\u0661\u2163")));  // letter, digit, Roman numeral
    for (const char16_t* bad : {u"a b", u"a_b", u"a@b", u"a*b", u"a+b", u"a!b", u"a/b", u"a\u00a0b"})
        EXPECT_FALSE(hostCharactersValid(QString::fromUtf16(bad))) << QString::fromUtf16(bad).toStdString();
}

TEST(SiteDomains, NormalizeSitesKeepsOrderAndDuplicatesAndDropsRejected)
{
    const QStringList sites = {QStringLiteral("https://www.Example.com/x"), QStringLiteral("nodot"),
                               QStringLiteral("example.com"), QStringLiteral("Other.org.")};
    EXPECT_EQ(normalizeSites(sites), (QStringList{QStringLiteral("example.com"),
                                                  QStringLiteral("example.com"),
                                                  QStringLiteral("other.org")}));
    EXPECT_TRUE(normalizeSites({}).isEmpty());
}

TEST(SiteDomains, CompanionTableHasItsShape)
{
    const QList<CompanionRow>& table = companionDomains();
    ASSERT_EQ(table.size(), 7);
    const QList<qsizetype> sizes = {13, 4, 4, 4, 2, 5, 5};
    std::set<QString> keys;
    for (qsizetype i = 0; i < table.size(); ++i) {
        const CompanionRow& row = table.at(i);
        EXPECT_EQ(row.domains.size(), sizes.at(i)) << i;
        ASSERT_FALSE(row.domains.isEmpty());
        EXPECT_EQ(row.domains.first(), row.key);
        EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key " << row.key.toStdString();
        const std::set<QString> unique(row.domains.begin(), row.domains.end());
        EXPECT_EQ(qsizetype(unique.size()), row.domains.size());
        for (const QString& domain : row.domains)
            EXPECT_EQ(normalizeHost(domain), domain) << domain.toStdString();
    }
    // The third and fourth keys name one site: same four hosts, each key first in its own row.
    const QStringList third = table.at(2).domains;
    const QStringList fourth = table.at(3).domains;
    EXPECT_EQ(std::set<QString>(third.begin(), third.end()),
              std::set<QString>(fourth.begin(), fourth.end()));
    EXPECT_NE(table.at(2).key, table.at(3).key);
    EXPECT_EQ(&companionDomains(), &table);
}

TEST(SiteDomains, ExpandWithCompanions)
{
    const QList<CompanionRow>& table = companionDomains();
    const CompanionRow& first = table.at(0);

    // A key followed by one of its own companions: the row once, nothing more.
    EXPECT_EQ(expandWithCompanions({QStringLiteral("WWW.") + first.key.toUpper(), first.domains.at(2)}),
              first.domains);

    // The two names of one site, in either order: the first-named row only.
    EXPECT_EQ(expandWithCompanions({table.at(2).key, table.at(3).key}), table.at(2).domains);
    EXPECT_EQ(expandWithCompanions({table.at(3).key, table.at(2).key}), table.at(3).domains);

    // A companion alone is not expanded; unknown hosts pass through; rows keep first appearance.
    const QString companion = table.at(1).domains.at(1);
    QStringList expected = {companion, QStringLiteral("example.com")};
    expected += table.at(1).domains.mid(0, 1) + table.at(1).domains.mid(2);
    EXPECT_EQ(expandWithCompanions({companion, QStringLiteral("Example.com/x"),
                                    QStringLiteral("bad site"), table.at(1).key,
                                    QStringLiteral("example.com")}),
              expected);

    // Two rows sharing a host: the shared host appears once, where the first row put it.
    const QStringList both = expandWithCompanions({table.at(5).key, table.at(6).key});
    const std::set<QString> unique(both.begin(), both.end());
    EXPECT_EQ(qsizetype(unique.size()), both.size());
    EXPECT_EQ(both.mid(0, table.at(5).domains.size()), table.at(5).domains);
    for (const QString& domain : table.at(6).domains)
        EXPECT_TRUE(both.contains(domain));

    EXPECT_TRUE(expandWithCompanions({}).isEmpty());
}

TEST(SiteDomains, HostMatches)
{
    const QStringList domains = {QStringLiteral("example.com"), QStringLiteral("other.org")};
    struct Case {
        const char* host;
        bool expected;
    };
    for (const Case& c : {Case{"EXAMPLE.com.", true}, Case{"example.com", true},
                          Case{"a.b.example.com", true}, Case{"www.other.org..", true},
                          Case{"notexample.com", false}, Case{"example.com.evil.net", false},
                          Case{"com", false}, Case{"", false}, Case{"...", false},
                          Case{".", false}}) {
        EXPECT_EQ(hostMatches(QString::fromUtf8(c.host), domains), c.expected) << c.host;
    }
    // A listed subdomain does not cover its parent.
    EXPECT_FALSE(hostMatches(QStringLiteral("example.com"), {QStringLiteral("www.example.com")}));
    EXPECT_FALSE(hostMatches(QStringLiteral("example.com"), {}));
    // Entries are compared as they are: an upper-case entry never matches the lower-cased host.
    EXPECT_FALSE(hostMatches(QStringLiteral("example.com"), {QStringLiteral("Example.com")}));
    EXPECT_FALSE(hostMatches(QStringLiteral("example.com"), {QString()}));
}

} // namespace mivo
