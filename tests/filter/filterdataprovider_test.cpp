#include "filter/filterdataprovider.h"

#include <QJsonArray>
#include <QMutex>
#include <QRandomGenerator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace mivo::filter {

namespace {

using ::testing::ElementsAre;

constexpr double start = 1'780'000'000.0;

// Collects the filter's log lines for the life of the object.
class LogCapture {
public:
    LogCapture()
    {
        instance = this;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (QByteArray(context.category) == "com.dorvanest.mivo.filter") {
                QMutexLocker lock(&instance->mutex);
                instance->lines.append((type == QtCriticalMsg ? QStringLiteral("E ") : QStringLiteral("I ")) + text);
            }
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    QStringList take()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(lines, {});
    }

    static inline LogCapture* instance = nullptr;
    QtMessageHandler previous;
    QMutex mutex;
    QStringList lines;
};

ProviderConfiguration vendor(QJsonObject dictionary)
{
    return ProviderConfiguration{std::move(dictionary)};
}

ProviderConfiguration session(QJsonArray domains, double endsAt, QString id = QStringLiteral("S1"))
{
    return vendor({{QStringLiteral("active"), true},
                   {QStringLiteral("endsAt"), endsAt},
                   {QStringLiteral("domains"), domains},
                   {QStringLiteral("sessionID"), id}});
}

FilterFlow socketFlow(QString host, QString port = QStringLiteral("443"), QString url = {})
{
    FilterFlow flow;
    flow.remoteHostname = std::move(host);
    flow.url = url;
    flow.remoteEndpoint = FilterEndpoint{QStringLiteral("203.0.113.7"), std::move(port)};
    flow.sourceAppAuditToken = auditTokenForPID(4242);
    return flow;
}

class ProviderTest : public ::testing::Test {
protected:
    LogCapture log;
    double now = start;
    FilterDataProvider provider{[this] { return now; }};
};

} // namespace

TEST_F(ProviderTest, BlocksSubdomainsInMixedCaseWithTrailingDotsUntilTheEndTimeWithoutNewConfiguration)
{
    provider.applyConfiguration(session({QStringLiteral("Example.COM")}, start + 60));
    const FilterFlow flow = socketFlow(QStringLiteral("WWW.example.Com.."));
    EXPECT_EQ(provider.handleNewFlow(flow), FilterVerdict::Drop);
    now = start + 59.999;
    EXPECT_EQ(provider.handleNewFlow(flow), FilterVerdict::Drop);
    now = start + 60; // the end itself no longer blocks
    EXPECT_EQ(provider.handleNewFlow(flow), FilterVerdict::Allow);
}

TEST_F(ProviderTest, DecidesFlowsByTheRulesInTheirOrder)
{
    struct Case {
        const char* name;
        FilterFlow flow;
        FilterVerdict expected;
    };
    FilterFlow notSocket = socketFlow(QStringLiteral("example.com"));
    notSocket.isSocketFlow = false;
    FilterFlow byUrl = socketFlow(QString(), QStringLiteral("443"), QStringLiteral("https://m.example.com/x"));
    FilterFlow hostWins = socketFlow(QStringLiteral("other.org"), QStringLiteral("443"), QStringLiteral("https://example.com/"));
    FilterFlow noEndpoint = socketFlow(QStringLiteral("example.com"));
    noEndpoint.remoteEndpoint.reset();
    const Case cases[] = {
        {"listed host", socketFlow(QStringLiteral("example.com")), FilterVerdict::Drop},
        {"subdomain", socketFlow(QStringLiteral("a.b.example.com")), FilterVerdict::Drop},
        {"same letters, no dot", socketFlow(QStringLiteral("badexample.com")), FilterVerdict::Allow},
        {"parent of listed", socketFlow(QStringLiteral("com")), FilterVerdict::Allow},
        {"not a socket flow", notSocket, FilterVerdict::Allow},
        {"name service", socketFlow(QStringLiteral("example.com"), QStringLiteral("53")), FilterVerdict::Allow},
        {"name service over TLS", socketFlow(QStringLiteral("example.com"), QStringLiteral("853")), FilterVerdict::Allow},
        {"port text must be exact", socketFlow(QStringLiteral("example.com"), QStringLiteral("053")), FilterVerdict::Drop},
        {"host from the URL", byUrl, FilterVerdict::Drop},
        {"host name before URL", hostWins, FilterVerdict::Allow},
        {"no endpoint", noEndpoint, FilterVerdict::Drop},
        {"no host at all", socketFlow(QString()), FilterVerdict::Allow},
    };
    provider.applyConfiguration(session({QStringLiteral("example.com")}, start + 3600));
    for (const Case& c : cases)
        EXPECT_EQ(provider.handleNewFlow(c.flow), c.expected) << c.name;
}

TEST_F(ProviderTest, ReadsTheVendorDictionaryWithTypeChecksAndDefaults)
{
    struct Case {
        const char* name;
        std::optional<ProviderConfiguration> configuration;
        bool active;
        double endsAt;
        QStringList domains;
        QString sessionID;
    };
    const Case cases[] = {
        {"none", std::nullopt, false, 0, {}, {}},
        {"no dictionary", ProviderConfiguration{}, false, 0, {}, {}},
        {"full", session({QStringLiteral("A.com"), QStringLiteral("b.COM")}, 5.5, QStringLiteral("ID")),
         true, 5.5, {QStringLiteral("a.com"), QStringLiteral("b.com")}, QStringLiteral("ID")},
        {"wrong types",
         vendor({{QStringLiteral("active"), QStringLiteral("true")}, {QStringLiteral("endsAt"), QStringLiteral("5")},
                 {QStringLiteral("domains"), QStringLiteral("a.com")}, {QStringLiteral("sessionID"), 7}}),
         false, 0, {}, {}},
        {"array with a non-string",
         vendor({{QStringLiteral("active"), true}, {QStringLiteral("endsAt"), start + 100},
                 {QStringLiteral("domains"), QJsonArray{QStringLiteral("a.com"), 3}}}),
         true, start + 100, {}, {}},
    };
    for (const Case& c : cases) {
        provider.applyConfiguration(c.configuration);
        EXPECT_EQ(provider.active(), c.active) << c.name;
        EXPECT_EQ(provider.endsAt(), c.endsAt) << c.name;
        EXPECT_EQ(provider.domains(), c.domains) << c.name;
        EXPECT_EQ(provider.sessionID(), c.sessionID) << c.name;
    }
    // The last case is active with a future end, yet blocks nothing.
    EXPECT_EQ(provider.handleNewFlow(socketFlow(QStringLiteral("a.com"))), FilterVerdict::Allow);
}

TEST_F(ProviderTest, ActiveWithoutEndTimeBlocksNothing)
{
    provider.applyConfiguration(vendor({{QStringLiteral("active"), true},
                                        {QStringLiteral("domains"), QJsonArray{QStringLiteral("a.com")}}}));
    EXPECT_EQ(provider.handleNewFlow(socketFlow(QStringLiteral("a.com"))), FilterVerdict::Allow);
    provider.applyConfiguration(session({QStringLiteral("a.com")}, 0));
    EXPECT_EQ(provider.handleNewFlow(socketFlow(QStringLiteral("a.com"))), FilterVerdict::Allow);
}

TEST_F(ProviderTest, LogsEveryReadAndDropWithACountThatRestartsOnANewConfiguration)
{
    provider.applyConfiguration(session({QStringLiteral("a.com")}, start + 90.9, QStringLiteral("S1")));
    provider.handleNewFlow(socketFlow(QStringLiteral("A.com")));
    provider.handleNewFlow(socketFlow(QStringLiteral("x.a.com")));
    FilterFlow bare = socketFlow(QString());
    bare.remoteEndpoint.reset();
    bare.sourceAppAuditToken.reset();
    provider.handleNewFlow(bare);
    provider.applyConfiguration(session({QStringLiteral("a.com")}, start - 1.5, QStringLiteral("S2")));
    now = start - 10;
    FilterFlow ipv6 = socketFlow(QStringLiteral("a.com"));
    ipv6.remoteEndpoint = FilterEndpoint{QStringLiteral("2001:db8::1"), QStringLiteral("443")};
    provider.handleNewFlow(ipv6);
    EXPECT_THAT(log.take(), ElementsAre(QStringLiteral("I config: active=true session=S1 endsIn=90s domains=1"),
                                        QStringLiteral("I BLOCK host=A.com ep=203.0.113.7:443 pid=4242 n=1"),
                                        QStringLiteral("I BLOCK host=x.a.com ep=203.0.113.7:443 pid=4242 n=2"),
                                        QStringLiteral("I nohost ep=- pid=-1"),
                                        QStringLiteral("I config: active=true session=S2 endsIn=-1s domains=1"),
                                        QStringLiteral("I BLOCK host=a.com ep=[2001:db8::1]:443 pid=4242 n=1")));
    EXPECT_EQ(provider.blockedCount(), 1);
}

TEST_F(ProviderTest, AnEndTimeFarOutOfRangeIsLoggedWithoutHarm)
{
    provider.applyConfiguration(session({}, 1e300));
    EXPECT_THAT(log.take(), ElementsAre(QStringLiteral("I config: active=true session=S1 endsIn=1e+300s domains=0")));
}

TEST_F(ProviderTest, TheConfigLineGivesTheSecondsToTheEndOnlyWhenThereIsAnEnd)
{
    const struct {
        std::optional<ProviderConfiguration> configuration;
        QString line;
    } cases[] = {
        {std::nullopt, QStringLiteral("I config: active=false session= domains=0")},
        // What the application writes between sessions.
        {vendor({{QStringLiteral("active"), false}, {QStringLiteral("endsAt"), 0}, {QStringLiteral("sessionID"), QString()}}),
         QStringLiteral("I config: active=false session= domains=0")},
        {vendor({{QStringLiteral("active"), false}}), QStringLiteral("I config: active=false session= domains=0")},
        {vendor({{QStringLiteral("active"), true}, {QStringLiteral("endsAt"), -5}}),
         QStringLiteral("I config: active=true session= domains=0")},
        // A session that ended a minute ago, and one that runs for another minute.
        {vendor({{QStringLiteral("active"), false}, {QStringLiteral("endsAt"), start - 60}, {QStringLiteral("sessionID"), QStringLiteral("S0")}}),
         QStringLiteral("I config: active=false session=S0 endsIn=-60s domains=0")},
        {session({QStringLiteral("a.com")}, start + 60), QStringLiteral("I config: active=true session=S1 endsIn=60s domains=1")},
    };
    for (const auto& c : cases) {
        provider.applyConfiguration(c.configuration);
        EXPECT_THAT(log.take(), ElementsAre(c.line));
    }
}

TEST_F(ProviderTest, StartReadsTheConfigurationObservesItAndReportsTheSettingsResult)
{
    provider.setFilterConfiguration(session({QStringLiteral("a.com")}, start + 10));
    EXPECT_FALSE(provider.active()) << "nothing is read before start";
    FilterSettings applied;
    provider.applySettings = [&](const FilterSettings& settings, FilterDataProvider::SettingsCompletion done) {
        applied = settings;
        done(QStringLiteral("denied"));
    };
    std::optional<QString> result;
    provider.startFilter([&](const std::optional<QString>& error) { result = error; });
    EXPECT_EQ(result, QStringLiteral("denied"));
    EXPECT_TRUE(provider.active());
    ASSERT_EQ(applied.rules.size(), 1u);
    EXPECT_EQ(applied.rules[0].action, FilterRule::FilterData);
    EXPECT_EQ(applied.rules[0].networkRule.direction, NetworkRule::Direction::Outbound);
    EXPECT_EQ(applied.rules[0].networkRule.protocol, NetworkRule::Protocol::Any);
    EXPECT_FALSE(applied.rules[0].networkRule.remoteNetwork);
    EXPECT_EQ(applied.defaultAction, FilterRule::Allow);

    provider.setFilterConfiguration(std::nullopt);
    EXPECT_FALSE(provider.active());
    bool stopped = false;
    provider.stopFilter(3, [&] { stopped = true; });
    EXPECT_TRUE(stopped);
    EXPECT_THAT(log.take(), ElementsAre(QStringLiteral("I config: active=true session=S1 endsIn=10s domains=1"),
                                        QStringLiteral("E apply settings failed: denied"),
                                        QStringLiteral("I config: active=false session= domains=0"),
                                        QStringLiteral("I filter stopped, reason 3")));
}

TEST(FilterDataProvider, AuditTokenPIDReadsTheSixthWordOfAThirtyTwoByteToken)
{
    QByteArray token(32, '\0');
    const qint32 pid = 70001;
    std::memcpy(token.data() + 20, &pid, 4);
    EXPECT_EQ(FilterDataProvider::auditTokenPID(token), 70001);
    EXPECT_EQ(FilterDataProvider::auditTokenPID(std::nullopt), -1);
    EXPECT_EQ(FilterDataProvider::auditTokenPID(QByteArray(31, '\1')), -1);
    EXPECT_EQ(FilterDataProvider::auditTokenPID(QByteArray(33, '\1')), -1);
}

TEST(FilterDataProvider, DomainMatchesOnlyWholeLabels)
{
    const QStringList domains{QStringLiteral("example.com"), QStringLiteral("co.uk")};
    EXPECT_TRUE(FilterDataProvider::domainMatches(QStringLiteral("example.com"), domains));
    EXPECT_TRUE(FilterDataProvider::domainMatches(QStringLiteral("Shop.Example.com."), domains));
    EXPECT_TRUE(FilterDataProvider::domainMatches(QStringLiteral("bbc.co.uk"), domains));
    EXPECT_FALSE(FilterDataProvider::domainMatches(QStringLiteral("notexample.com"), domains));
    EXPECT_FALSE(FilterDataProvider::domainMatches(QStringLiteral("example.com.evil"), domains));
    EXPECT_FALSE(FilterDataProvider::domainMatches(QStringLiteral("..."), domains));
    EXPECT_FALSE(FilterDataProvider::domainMatches(QString(), domains));
    // Entries are compared as stored: capitals in the list are never matched here.
    EXPECT_FALSE(FilterDataProvider::domainMatches(QStringLiteral("a.com"), {QStringLiteral("A.COM")}));
}

// The indexed lookup must give the linear rule's answer for every host and list.
TEST(FilterDataProvider, TheIndexedMatchAgreesWithTheLinearRuleOnRandomCases)
{
    QRandomGenerator random(20260307);
    const QString alphabet = QStringLiteral("ab.-Aé");
    const auto word = [&](int maxLength) {
        QString text;
        const int length = int(random.bounded(maxLength + 1));
        for (int i = 0; i < length; ++i)
            text.append(alphabet.at(int(random.bounded(alphabet.size()))));
        return text;
    };
    int matches = 0;
    for (int round = 0; round < 20000; ++round) {
        QStringList domains;
        const int count = int(random.bounded(6));
        for (int i = 0; i < count; ++i)
            domains.append(word(5).toLower());
        QString host = word(9);
        // Make true matches common: often build the host from an entry.
        if (!domains.isEmpty() && random.bounded(2)) {
            const QString entry = domains.at(int(random.bounded(domains.size())));
            host = (random.bounded(2) ? word(4) + QLatin1Char('.') : QString()) + entry.toUpper()
                   + QString(int(random.bounded(3)), QLatin1Char('.'));
        }
        const bool linear = FilterDataProvider::domainMatches(host, domains);
        EXPECT_EQ(DomainList(domains).matches(host), linear)
            << host.toStdString() << " in " << domains.join(QLatin1Char(',')).toStdString();
        matches += linear;
    }
    EXPECT_GT(matches, 3000);
}

TEST_F(ProviderTest, FlowsDecidedOnManyThreadsWhileTheConfigurationChangesSeeOneConsistentCopy)
{
    // Two configurations that block disjoint hosts: a flow must never be dropped for a host that
    // neither blocks, and a.com / b.com are each dropped only under their own list.
    const auto first = session({QStringLiteral("a.com")}, start + 100);
    const auto second = session({QStringLiteral("b.com")}, start + 100);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            while (!stop) {
                if (provider.handleNewFlow(socketFlow(QStringLiteral("c.com"))) == FilterVerdict::Drop)
                    ++wrong;
                provider.handleNewFlow(socketFlow(QStringLiteral("x.a.com")));
            }
        });
    for (int i = 0; i < 300; ++i)
        provider.applyConfiguration(i % 2 ? first : second);
    stop = true;
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(wrong, 0);
    log.take();
}

} // namespace mivo::filter
