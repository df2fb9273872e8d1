#include "support/fakeleagueservice.h"
#include "support/fakeapplayers.h"
#include "support/faketime.h"

#include "leagues/leagueapi.h"
#include "platform/bundle.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

namespace mivo {

void PrintTo(const LeagueError& error, std::ostream* os)
{
    *os << "{kind " << int(error.kind) << ", \"" << error.message.toStdString() << "\", "
        << error.status << "}";
}

namespace {

// The program reads its Info dictionary from the bundle it runs in; a build's tests run in this
// build's bundle, as a development start-up does with MIVO_BUNDLE_PATH. Set before anything reads
// the dictionary (it is read once).
const bool bundleSet = [] {
    setBundlePathOverride(QStringLiteral(MIVO_BINARY_DIR "/Mivo.app"));
    return true;
}();

using test::FakeLeagueService;

class LeagueAPITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LeagueAPI::setApiBaseURL(service.baseUrl()));
        QCoreApplication::setApplicationVersion({});
    }
    void TearDown() override { LeagueAPI::setApiBaseURL({}); }

    // Sends and waits for the raw reply.
    LeagueAPI::RawReply send(const QString& method, const QString& path,
                             const std::optional<QJsonObject>& body = std::nullopt,
                             const std::optional<QString>& token = std::nullopt)
    {
        std::optional<LeagueAPI::RawReply> reply;
        LeagueAPI::send(method, path, body, token, &context,
                        [&](const LeagueAPI::RawReply& r) { reply = r; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 10000));
        return reply.value_or(LeagueAPI::RawReply{});
    }

    template <typename T>
    std::pair<std::optional<LeagueError>, T> request(
        const QString& method, const QString& path,
        std::function<std::optional<T>(const QByteArray&)> read,
        const std::optional<QJsonObject>& body = std::nullopt,
        const std::optional<QString>& token = std::nullopt)
    {
        bool done = false;
        std::pair<std::optional<LeagueError>, T> result;
        LeagueAPI::request<T>(method, path, body, token, &context, read,
                              [&](const std::optional<LeagueError>& error, const T& value) {
                                  result = {error, value};
                                  done = true;
                              });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        return result;
    }

    FakeLeagueService service;
    QObject context;
};

const LeagueError unreachable = LeagueError::failure(
    QStringLiteral("Couldn't reach Mivo's server. Check your internet connection and try again."), 0);

} // namespace

TEST_F(LeagueAPITest, EveryRequestCarriesContentTypeAndUserAgentAndTheTokenOnlyWhenGiven)
{
    // The version is the bundle's, read from its Info dictionary as the program reads it from the
    // bundle it runs in (this build's bundle, set up at the top of this file as the start-up does
    // for MIVO_BUNDLE_PATH); what else the process calls its version does not count.
    QFile info(QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/Info.json"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    const QString version =
        QJsonDocument::fromJson(info.readAll()).object().value(QStringLiteral("CFBundleShortVersionString")).toString();
    ASSERT_FALSE(version.isEmpty());
    QCoreApplication::setApplicationVersion(QStringLiteral("not-the-bundle"));

    const QString token = service.createUser(QStringLiteral("Ann"));
    send(QStringLiteral("GET"), QStringLiteral("leagues"));
    send(QStringLiteral("GET"), QStringLiteral("leagues"), std::nullopt, token);
    {
        // A bundle whose Info dictionary has no short version.
        const test::FakeInfoDictionary noVersion(QJsonObject{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("x")}});
        send(QStringLiteral("GET"), QStringLiteral("leagues"));
    }
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3);
    for (const auto& request : requests) {
        EXPECT_EQ(request.headers.value("content-type"), "application/json");
        EXPECT_TRUE(request.body.isEmpty());
    }
    EXPECT_EQ(requests[0].headers.value("user-agent"), "Mivo/" + version.toUtf8());
    EXPECT_FALSE(requests[0].headers.contains("authorization"));
    EXPECT_EQ(requests[1].headers.value("user-agent"), "Mivo/" + version.toUtf8());
    EXPECT_EQ(requests[1].headers.value("authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(requests[2].headers.value("user-agent"), "Mivo/?");
}

TEST_F(LeagueAPITest, BodiesAreCompactJsonAndLeaveSendsAnEmptyObject)
{
    QString userId;
    const QString token = service.createUser(QStringLiteral("Ann"), &userId);
    const auto [error, league] = request<LeagueSummary>(
        QStringLiteral("POST"), QStringLiteral("leagues"), LeagueAPI::readSummary,
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Desk crew")}}, token);
    ASSERT_FALSE(error);
    EXPECT_EQ(league.name, QStringLiteral("Desk crew"));
    EXPECT_EQ(league.members, 1);
    const auto [leaveError, empty] = request<LeagueAPI::Empty>(
        QStringLiteral("POST"), QStringLiteral("leagues/") + league.id + QStringLiteral("/leave"),
        LeagueAPI::readEmpty, QJsonObject{}, token);
    EXPECT_FALSE(leaveError);
    const auto posts = service.requestsTo(QStringLiteral("POST"), QString());
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(posts[0].body, R"({"name":"Desk crew"})");
    EXPECT_EQ(posts[1].path, QStringLiteral("leagues/") + league.id + QStringLiteral("/leave"));
    EXPECT_EQ(posts[1].body, "{}");
}

TEST_F(LeagueAPITest, RefusalsBecomeFailuresWithTheServiceTextOrAGenericOne)
{
    struct Case {
        int status;
        QByteArray body;
        QString message;
    };
    const Case cases[] = {
        {404, R"({"error":"No league has that code.","hint":"ask again"})", "No league has that code."},
        {404, R"({"error":"No league has that code.","count":3})", "Something went wrong (404)."},
        {404, R"({"error":""})", ""},
        {500, "", "Something went wrong (500)."},
        {502, "<html>bad gateway</html>", "Something went wrong (502)."},
        {401, R"({"message":"nope"})", "Something went wrong (401)."},
        {400, R"(["error"])", "Something went wrong (400)."},
        {403, R"({"error":"That league is full."})", "That league is full."},
    };
    for (const Case& c : cases) {
        service.answerNext(c.status, c.body);
        const auto reply = send(QStringLiteral("GET"), QStringLiteral("leagues"));
        ASSERT_TRUE(reply.error) << c.status;
        EXPECT_EQ(*reply.error, LeagueError::failure(c.message, c.status)) << c.body.constData();
    }
}

TEST_F(LeagueAPITest, EmptyAcceptsAnyJsonButNotAnEmptyBody)
{
    service.answerNext(204, "");
    auto [error, value] = request<LeagueAPI::Empty>(QStringLiteral("DELETE"), QStringLiteral("me"),
                                                    LeagueAPI::readEmpty);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, LeagueError::Kind::Reading);
    for (const QByteArray& body : {QByteArray("{}"), QByteArray("[1,2]"), QByteArray("null"), QByteArray("\"ok\"")}) {
        service.answerNext(200, body);
        EXPECT_FALSE(request<LeagueAPI::Empty>(QStringLiteral("DELETE"), QStringLiteral("me"),
                                               LeagueAPI::readEmpty).first) << body.constData();
    }
}

TEST_F(LeagueAPITest, NullStandingsAreNoStandingsAndWrongShapesAreReadingErrors)
{
    service.answerNext(200, "null");
    const auto [error, standings] = request<std::optional<LeagueStandings>>(
        QStringLiteral("GET"), QStringLiteral("leagues/L1?week=2024-03-04&today=2024-03-05"),
        LeagueAPI::readStandings);
    EXPECT_FALSE(error);
    EXPECT_EQ(standings, std::nullopt);

    service.answerNext(200, R"({"leagues":[],"extra":"not a list"})");
    auto listed = request<QList<LeagueSummary>>(QStringLiteral("GET"), QStringLiteral("leagues"),
                                                LeagueAPI::readLeagueList);
    ASSERT_TRUE(listed.first);
    EXPECT_EQ(listed.first->kind, LeagueError::Kind::Reading);
    EXPECT_FALSE(listed.first->message.isEmpty());

    service.answerNext(200, R"({"other":[]})");
    listed = request<QList<LeagueSummary>>(QStringLiteral("GET"), QStringLiteral("leagues"),
                                           LeagueAPI::readLeagueList);
    EXPECT_FALSE(listed.first);
    EXPECT_TRUE(listed.second.isEmpty());

    service.setFault(FakeLeagueService::Fault::WrongShape);
    for (const char* path : {"leagues", "users", "me"}) {
        auto created = request<LeagueCreated>(QStringLiteral("POST"), QString::fromLatin1(path),
                                              LeagueAPI::readCreated, QJsonObject{});
        ASSERT_TRUE(created.first);
        EXPECT_EQ(created.first->kind, LeagueError::Kind::Reading);
    }
    service.setFault(FakeLeagueService::Fault::Huge);
    auto huge = request<QList<LeagueSummary>>(QStringLiteral("GET"), QStringLiteral("leagues"),
                                              LeagueAPI::readLeagueList);
    ASSERT_TRUE(huge.first);
    EXPECT_EQ(huge.first->kind, LeagueError::Kind::Reading);
}

// Replies larger than any the service gives are not read: 30,000 leagues or a huge refusal end
// as an unreadable reply or by their status, at once; a large but plausible reply is read.
TEST_F(LeagueAPITest, RepliesBeyondTheLargestAreNotRead)
{
    const QString token = service.createUser(QStringLiteral("Ann"));
    const auto leagueList = [](int count) {
        QByteArray body = R"({"leagues":[)";
        for (int i = 0; i < count; ++i) {
            body += (i ? "," : "") + QByteArray(R"({"id":"l_)") + QByteArray::number(i) +
                    R"(","name":"League number )" + QByteArray::number(i) + R"(","code":"ABCD-EFGH","members":5})";
        }
        return body + "]}";
    };
    const QByteArray many = leagueList(30000);
    ASSERT_GT(many.size(), LeagueAPI::kMaxReplyBytes);
    const QByteArray plausible = leagueList(2000);
    ASSERT_LT(plausible.size(), LeagueAPI::kMaxReplyBytes);

    service.answerNext(200, many);
    auto tooMany = request<QList<LeagueSummary>>(QStringLiteral("GET"), QStringLiteral("leagues"),
                                                 LeagueAPI::readLeagueList, std::nullopt, token);
    ASSERT_TRUE(tooMany.first);
    EXPECT_EQ(*tooMany.first, LeagueError::reading());

    service.answerNext(404, R"({"error":")" + QByteArray(LeagueAPI::kMaxReplyBytes, 'x') + R"("})");
    EXPECT_EQ(send(QStringLiteral("GET"), QStringLiteral("leagues"), std::nullopt, token).error,
              LeagueError::failure(QStringLiteral("Something went wrong (404)."), 404));

    service.answerNext(200, plausible);
    auto fine = request<QList<LeagueSummary>>(QStringLiteral("GET"), QStringLiteral("leagues"),
                                              LeagueAPI::readLeagueList, std::nullopt, token);
    EXPECT_FALSE(fine.first);
    EXPECT_EQ(fine.second.size(), 2000);

    // A caller may ask for a smaller limit (the list of leagues does).
    service.answerNext(200, plausible);
    std::optional<LeagueAPI::RawReply> limited;
    LeagueAPI::send(QStringLiteral("GET"), QStringLiteral("leagues"), std::nullopt, token, &context,
                    [&](const LeagueAPI::RawReply& reply) { limited = reply; }, plausible.size() - 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return limited.has_value(); }, 10000));
    EXPECT_EQ(limited->error, LeagueError::reading());
}

TEST_F(LeagueAPITest, ARefusedConnectionAndA500WithJunkAreFailures)
{
    service.setFault(FakeLeagueService::Fault::Refuse);
    EXPECT_EQ(send(QStringLiteral("GET"), QStringLiteral("leagues")).error, unreachable);
    service.setFault(FakeLeagueService::Fault::ServerError);
    EXPECT_EQ(send(QStringLiteral("GET"), QStringLiteral("leagues")).error,
              LeagueError::failure(QStringLiteral("Something went wrong (500)."), 500));
    service.setFault(FakeLeagueService::Fault::None);
    EXPECT_EQ(send(QStringLiteral("GET"), QStringLiteral("leagues")).error,
              LeagueError::failure(QStringLiteral("Sign in again."), 401));
}

TEST_F(LeagueAPITest, NoAnswerWithinFifteenSecondsIsUnreachable)
{
    test::FakeTime time;
    service.setFault(FakeLeagueService::Fault::Hang);
    std::optional<LeagueAPI::RawReply> reply;
    LeagueAPI::send(QStringLiteral("GET"), QStringLiteral("leagues"), std::nullopt, std::nullopt,
                    &context, [&](const LeagueAPI::RawReply& r) { reply = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.requests().size() == 1; }, 10000));
    time.advanceSeconds(14.9);
    QCoreApplication::processEvents();
    EXPECT_FALSE(reply);
    time.advanceSeconds(0.1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 10000));
    EXPECT_EQ(reply->error, unreachable);
}

TEST_F(LeagueAPITest, APathThatLeavesTheServiceIsNotSent)
{
    for (const char* path : {"leagues/../../admin", "//evil.example/v1/me", "https://evil.example/v1/",
                             "/me", "leagues/a b", "x:y"}) {
        const auto reply = send(QStringLiteral("GET"), QString::fromLatin1(path));
        ASSERT_TRUE(reply.error) << path;
        EXPECT_EQ(reply.error->kind, LeagueError::Kind::Writing) << path;
    }
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(LeagueAPITest, ACallerThatIsGoneGetsNoCompletion)
{
    service.setFault(FakeLeagueService::Fault::Hold);
    bool called = false;
    {
        QObject caller;
        LeagueAPI::send(QStringLiteral("GET"), QStringLiteral("leagues"), std::nullopt, std::nullopt,
                        &caller, [&](const LeagueAPI::RawReply&) { called = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.heldCount() == 1; }, 10000));
    }
    service.releaseHeld();
    QTest::qWait(50);
    EXPECT_FALSE(called);
}

TEST(LeagueAPIAddress, TheDefaultIsHttpsOnTheNamedHostAndOnlySafeOverridesAreTaken)
{
    LeagueAPI::setApiBaseURL({});
    EXPECT_EQ(LeagueAPI::apiBaseURL(),
              QUrl(QStringLiteral("https://") + QLatin1String(LeagueAPI::kHost) + QStringLiteral("/v1/")));
    for (const char* bad : {"http://example.com/v1/", "http://10.0.0.1/v1/", "ftp://127.0.0.1/",
                            "http://localhost.example.com/v1/", "file:///tmp/x", "not a url"})
        EXPECT_FALSE(LeagueAPI::setApiBaseURL(QUrl(QString::fromLatin1(bad)))) << bad;
    for (const char* good : {"http://127.0.0.1:8080/v1/", "http://[::1]:9/v1/", "https://staging.example.com/v1/"})
        EXPECT_TRUE(LeagueAPI::isAllowedBaseURL(QUrl(QString::fromLatin1(good)))) << good;
    EXPECT_TRUE(LeagueAPI::setApiBaseURL(QUrl(QStringLiteral("http://127.0.0.1:8080/v1"))));
    EXPECT_EQ(LeagueAPI::apiBaseURL(), QUrl(QStringLiteral("http://127.0.0.1:8080/v1/")));
    LeagueAPI::setApiBaseURL({});
}

} // namespace mivo
