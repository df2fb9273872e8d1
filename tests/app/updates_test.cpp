// Updates: the start line with the feed override, the bundle's feed or "?", a single start, the
// manual check starting the updater first, the reports, and this platform's feed check against a
// feed served on 127.0.0.1.
#include "appfixture.h"

#include "platform/linux/feedupdater.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

namespace mivo::test {
namespace {

class UpdatesTest : public AppTest {};

TEST_F(UpdatesTest, StartLineShowsTheOverrideFeedOrTheBundlesOrAQuestionMark)
{
    Updates none;
    none.start();
    EXPECT_EQ(log(), QStringList{QStringLiteral("updates: started, feed ?, automatic checks false")});

    clearAppLog();
    info.values.insert(QStringLiteral("MivoFeedURL"), QStringLiteral("https://updates.example/mivo.json"));
    updater.automaticChecks = true;
    Updates bundled;
    bundled.start();
    EXPECT_EQ(log(), QStringList{QStringLiteral("updates: started, feed https://updates.example/mivo.json, automatic checks true")});
    EXPECT_EQ(bundled.feedAddress(), std::nullopt);

    clearAppLog();
    QSettings().setValue(QStringLiteral("MivoTestFeedURL"), QStringLiteral("http://127.0.0.1:9/test.json"));
    Updates overridden;
    overridden.start();
    overridden.start(); // once only
    EXPECT_EQ(log(), QStringList{QStringLiteral("updates: started, feed http://127.0.0.1:9/test.json, automatic checks true")});
    EXPECT_EQ(overridden.feedAddress(), QStringLiteral("http://127.0.0.1:9/test.json"));
    EXPECT_EQ(updater.started, 3);
}

TEST_F(UpdatesTest, ManualCheckBeforeStartCreatesTheUpdaterFirst)
{
    Updates fresh;
    EXPECT_EQ(fresh.controller(), nullptr);
    fresh.checkNow();
    EXPECT_NE(fresh.controller(), nullptr);
    EXPECT_EQ(updater.started, 1);
    EXPECT_EQ(updater.checks, 1);
}

TEST_F(UpdatesTest, ReportsAreLogged)
{
    Updates fresh;
    fresh.didAbort(QStringLiteral("the feed could not be read"));
    fresh.willInstall(QStringLiteral("2.0"));
    EXPECT_EQ(log(), (QStringList{QStringLiteral("updates: the feed could not be read"),
                                  QStringLiteral("updates: installing 2.0")}));
}

TEST(Feed, VersionsCompared)
{
    struct Case {
        QByteArray feed;
        QString installed;
        std::optional<QString> newer;
        bool error;
    };
    const std::vector<Case> cases{
        {R"({"version":"1.5.0"})", "1.4.2", "1.5.0", false},
        {R"({"version":"1.4.2"})", "1.4.2", std::nullopt, false},
        {R"({"version":"1.10"})", "1.9.9", "1.10", false},
        {R"({"version":"1.3"})", "1.4.2", std::nullopt, false},
        {R"({"version":""})", "1.4.2", std::nullopt, true},
        {R"({"version":3})", "1.4.2", std::nullopt, true},
        {R"([1,2])", "1.4.2", std::nullopt, true},
        {"<rss/>", "1.4.2", std::nullopt, true},
        {"", "1.4.2", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feed.toStdString());
        const FeedCheckResult result = evaluateFeed(c.feed, c.installed);
        EXPECT_EQ(result.error.has_value(), c.error);
        EXPECT_EQ(result.newerVersion, c.newer);
    }
}

// A delegate that keeps what the updater says.
struct Recorder final : UpdaterDelegate {
    std::optional<QString> feed;
    QStringList aborts;
    std::optional<QString> feedAddress() override { return feed; }
    void didAbort(const QString& error) override { aborts << error; }
    void willInstall(const QString&) override {}
};

TEST(Feed, CheckFetchesTheFeedAndNeverInstalls)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QByteArray body = R"({"version":"9.0.0"})";
    int requests = 0;
    // One answer per request, whatever pieces the request comes in.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            auto received = std::make_shared<QByteArray>();
            const auto answer = [&, socket, received] {
                *received += socket->readAll();
                if (!received->contains("\r\n\r\n"))
                    return;
                received->clear();
                ++requests;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            };
            QObject::connect(socket, &QTcpSocket::readyRead, socket, answer);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            answer();
        }
    });

    FakeInfoDictionary info{QJsonObject{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2")}}};
    Recorder recorder;
    recorder.feed = QStringLiteral("http://127.0.0.1:%1/feed.json").arg(server.serverPort());
    auto controller = feedUpdater().startUpdater(recorder);
    EXPECT_FALSE(controller->automaticallyChecksForUpdates());
    controller->checkForUpdates();
    QElapsedTimer clock;
    clock.start();
    while (requests == 0 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The reply is finished once a new check is taken (one at a time).
    clock.restart();
    while (clock.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(recorder.aborts.isEmpty()) << recorder.aborts.join(u';').toStdString();

    // A broken feed is an aborted check, and so is no feed at all.
    body = "not json";
    controller->checkForUpdates();
    clock.restart();
    while (recorder.aborts.isEmpty() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(recorder.aborts, QStringList{QStringLiteral("the update feed holds no version")});

    recorder.aborts.clear();
    recorder.feed = QStringLiteral("file:///etc/passwd");
    controller->checkForUpdates();
    EXPECT_EQ(recorder.aborts, QStringList{QStringLiteral("the update feed address is not an http or https URL")});
    recorder.aborts.clear();
    recorder.feed.reset();
    controller->checkForUpdates();
    EXPECT_EQ(recorder.aborts, QStringList{QStringLiteral("no update feed is set")});
}

} // namespace
} // namespace mivo::test
