#include "filter/configurationstore.h"
#include "filter/flowline.h"
#include "filter/providerruntime.h"

#include "platform/linux/filefiltermanager.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mivo::filter {

namespace {

using ::testing::ElementsAre;

// A flow client: writes lines and reads the answers back, waiting at most a bounded time.
class Client {
public:
    explicit Client(const QString& path)
    {
        socket.connectToServer(path);
        EXPECT_TRUE(socket.waitForConnected(1000));
    }
    void send(const QByteArray& data)
    {
        socket.write(data);
        socket.flush();
    }
    QList<QByteArray> answers(int count)
    {
        QList<QByteArray> lines;
        const bool done = QTest::qWaitFor(
            [&] {
                while (socket.canReadLine())
                    lines.append(socket.readLine().trimmed());
                return lines.size() >= count;
            },
            3000);
        EXPECT_TRUE(done);
        return lines;
    }
    QList<QByteArray> ask(const QByteArray& data, int count)
    {
        send(data);
        return answers(count);
    }
    QLocalSocket socket;
};

// Runs the event loop until done() holds, waking for every event (or every 20 ms) rather than
// sleeping between checks, for at most the bounded wait.
bool pumpUntil(const std::function<bool()>& done, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

void writeFile(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    ASSERT_TRUE(file.commit());
}

QByteArray storedConfiguration(bool enabled, QJsonObject vendor)
{
    QJsonObject provider{{QStringLiteral("filterSockets"), true},
                         {QStringLiteral("vendorConfiguration"), vendor}};
    return QJsonDocument(QJsonObject{{QStringLiteral("enabled"), enabled},
                                     {QStringLiteral("providerConfiguration"), provider}})
        .toJson();
}

QJsonObject activeVendor(QStringList domains, double endsAt)
{
    return QJsonObject{{QStringLiteral("active"), true},
                       {QStringLiteral("endsAt"), endsAt},
                       {QStringLiteral("domains"), QJsonArray::fromStringList(domains)},
                       {QStringLiteral("sessionID"), QStringLiteral("S")}};
}

class RuntimeTest : public ::testing::Test {
protected:
    RuntimeTest()
    {
        folder = test::temporaryHome() + QStringLiteral("/netext");
        QDir().mkpath(folder);
        options.configurationDirectory = folder;
        options.socketPath = test::temporaryHome() + QStringLiteral("/runtime/filter.sock");
    }
    QString configurationFile() const
    {
        return folder + QStringLiteral("/com.dorvanest.mivo.filter.json");
    }

    QString folder;
    RuntimeOptions options;
    double now = 1'780'000'000.0;
};

} // namespace

TEST(StoredConfiguration, AnythingButAnEnabledWellFormedFileReadsAsNoConfiguration)
{
    const QString path = test::temporaryHome() + QStringLiteral("/c.json");
    const QByteArray good = storedConfiguration(true, activeVendor({QStringLiteral("a.com")}, 5));
    const QByteArray cases[] = {
        good.left(good.size() / 2),
        QByteArray("\x00\xff garbage", 10),
        "[]",
        "",
        storedConfiguration(false, activeVendor({QStringLiteral("a.com")}, 5)),
        R"({"enabled": true, "providerConfiguration": 3})",
    };
    EXPECT_FALSE(readStoredConfiguration(path)) << "missing";
    for (const QByteArray& content : cases) {
        writeFile(path, content);
        EXPECT_FALSE(readStoredConfiguration(path)) << content.left(40).toStdString();
    }
    writeFile(path, good);
    const auto read = readStoredConfiguration(path);
    ASSERT_TRUE(read && read->vendorConfiguration);
    EXPECT_EQ(read->vendorConfiguration->value(QStringLiteral("endsAt")).toDouble(), 5.0);
    EXPECT_FALSE(readStoredConfiguration(test::temporaryHome())) << "a folder";
}

TEST_F(RuntimeTest, FollowsEveryAtomicReplaceOfTheStoredFile)
{
    ProviderRuntime runtime(options, [this] { return now; });
    ASSERT_FALSE(runtime.start());
    EXPECT_FALSE(runtime.provider().active());

    FileFilterManager manager(folder, QStringLiteral("com.dorvanest.mivo.filter"));
    for (int round = 0; round < 3; ++round) {
        FilterProviderConfiguration configuration;
        configuration.vendorConfiguration = activeVendor({QStringLiteral("r%1.com").arg(round)}, now + 60);
        manager.providerConfiguration = configuration;
        manager.enabled = true;
        manager.saveToPreferences({});
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return runtime.provider().domains() == QStringList{QStringLiteral("r%1.com").arg(round)};
        }, 2000)) << round;
    }
    writeFile(configurationFile(), "{ truncated");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !runtime.provider().active(); }, 2000));
    QFile::remove(configurationFile());
    writeFile(configurationFile(), storedConfiguration(true, activeVendor({QStringLiteral("back.com")}, now + 5)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return runtime.provider().active(); }, 2000));
}

// The whole folder goes away (and with it the watches on it): that reads as no configuration, and
// a folder made again later, with a new file in it, is picked up without a restart.
TEST_F(RuntimeTest, FollowsTheFolderBeingDeletedAndMadeAgain)
{
    writeFile(configurationFile(), storedConfiguration(true, activeVendor({QStringLiteral("a.com")}, now + 60)));
    ProviderRuntime runtime(options, [this] { return now; });
    ASSERT_FALSE(runtime.start());
    ASSERT_TRUE(runtime.provider().active());

    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !runtime.provider().active(); }, 3000));

    FileFilterManager manager(folder, QStringLiteral("com.dorvanest.mivo.filter"));
    FilterProviderConfiguration configuration;
    configuration.vendorConfiguration = activeVendor({QStringLiteral("again.com")}, now + 60);
    manager.providerConfiguration = configuration;
    manager.enabled = true;
    manager.saveToPreferences({});
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return runtime.provider().domains() == QStringList{QStringLiteral("again.com")};
    }, 5000));
}

TEST_F(RuntimeTest, AnswersEachLineInOrderAndSurvivesBadLinesAndClientsThatLeave)
{
    writeFile(configurationFile(), storedConfiguration(true, activeVendor({QStringLiteral("a.com")}, now + 60)));
    ProviderRuntime runtime(options, [this] { return now; });
    ASSERT_FALSE(runtime.start());

    Client first(options.socketPath);
    EXPECT_THAT(first.ask("socket a.com - 1.2.3.4 443 pid=1\n"
                          "nonsense\n"
                          "socket www.A.com. - 1.2.3.4 443 -\r\n"
                          "socket a.com - 1.2.3.4 53 -\n"
                          "other a.com - - - -\n"
                          "\n"
                          "socket - https://x.a.com/ - - -\n",
                          7),
                ElementsAre("drop", "error: expected 6 fields, got 1", "drop", "allow", "allow",
                            "error: empty line", "drop"));

    // A line far too long is answered once and skipped up to its end.
    EXPECT_THAT(first.ask("socket " + QByteArray(3 * maxFlowLineLength, 'a') + " - - - -\nsocket a.com - - - -\n", 2),
                ElementsAre("error: line too long", "drop"));

    {
        Client leaving(options.socketPath);
        leaving.send("socket a.com - 1.2.");
        leaving.socket.abort();
    }
    Client second(options.socketPath);
    EXPECT_THAT(second.ask("socket b.com - - - -\n", 1), ElementsAre("allow"));
    EXPECT_THAT(first.ask("socket a.com - - - -\n", 1), ElementsAre("drop"));
}

TEST_F(RuntimeTest, ManyClientsAtOnceEachGetTheirOwnAnswersInOrder)
{
    writeFile(configurationFile(), storedConfiguration(true, activeVendor({QStringLiteral("a.com")}, now + 60)));
    ProviderRuntime runtime(options, [this] { return now; });
    ASSERT_FALSE(runtime.start());
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Client>(options.socketPath));
        QByteArray lines;
        for (int j = 0; j < 200; ++j)
            lines += (j + i) % 2 ? "socket a.com - - - -\n" : "socket b.com - - - -\n";
        clients.back()->send(lines);
    }
    for (int i = 0; i < 8; ++i) {
        const QList<QByteArray> answers = clients[size_t(i)]->answers(200);
        ASSERT_EQ(answers.size(), 200) << i;
        for (int j = 0; j < 200; ++j)
            ASSERT_EQ(answers[j], (j + i) % 2 ? "drop" : "allow") << i << " " << j;
    }
    EXPECT_EQ(runtime.provider().blockedCount(), 800);
}

// A client that sends and sends without taking its answers is not read any further (its own
// writes back up), so the filter holds a bounded amount for it; once it reads, every line is
// answered in order.
TEST_F(RuntimeTest, AClientThatDoesNotReadItsAnswersIsHeldBackNotBuffered)
{
    writeFile(configurationFile(), storedConfiguration(true, activeVendor({QStringLiteral("a")}, now + 60)));
    ProviderRuntime runtime(options, [this] { return now; });
    ASSERT_FALSE(runtime.start());

    // A line for every drop would be most of the work here.
    QLoggingCategory::setFilterRules(QStringLiteral("com.dorvanest.mivo.filter.info=false"));
    constexpr int lineCount = 100'000;
    const QByteArray line = "socket a - - - -\n";
    QByteArray data;
    data.reserve(line.size() * lineCount);
    for (int i = 0; i < lineCount; ++i)
        data += line;
    Client slow(options.socketPath);
    slow.socket.setReadBufferSize(4096);
    slow.socket.write(data);

    // Wait until the filter stops deciding: the client still has input it could not send.
    qint64 last = -1;
    QElapsedTimer sinceChange;
    ASSERT_TRUE(pumpUntil(
        [&] {
            const qint64 decided = runtime.provider().blockedCount();
            if (decided != last || !sinceChange.isValid())
                sinceChange.start();
            last = decided;
            return decided > 0 && sinceChange.hasExpired(300);
        },
        20000));
    EXPECT_LT(last, lineCount / 2);
    EXPECT_GT(slow.socket.bytesToWrite(), 0);

    slow.socket.setReadBufferSize(0);
    int answered = 0;
    bool inOrder = true;
    EXPECT_TRUE(pumpUntil(
        [&] {
            while (slow.socket.canReadLine()) {
                const QByteArray answer = slow.socket.readLine();
                inOrder = inOrder && answer == "drop\n";
                ++answered;
            }
            return answered >= lineCount;
        },
        30000));
    EXPECT_EQ(answered, lineCount);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(runtime.provider().blockedCount(), lineCount);
}

TEST_F(RuntimeTest, ASecondRuntimeOnTheSameSocketIsRefusedAndAStaleSocketIsReplaced)
{
    ProviderRuntime first(options);
    ASSERT_FALSE(first.start());
    ProviderRuntime second(options);
    EXPECT_TRUE(second.start());
    first.stop();
    // The first one left no socket behind; a stale file from a crash would be replaced too.
    QFile stale(options.socketPath);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    ProviderRuntime third(options);
    EXPECT_FALSE(third.start());
}

} // namespace mivo::filter
