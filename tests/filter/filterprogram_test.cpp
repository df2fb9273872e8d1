// Runs the real filter program and drives it the way the application does: through FilterControl
// writing the stored configuration, and flows over the program's socket.
#include "core/filtercontrol.h"
#include "platform/linux/filefiltermanager.h"
#include "support/childprocess.h"
#include "support/fakesystemextensionmanager.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace mivo {

namespace {

class FilterProgram {
public:
    // fileLimit: when not 0, the program may hold at most this many file descriptors.
    FilterProgram(const QString& folder, const QString& socketPath, rlim_t fileLimit = 0)
        : socketPath_(socketPath)
    {
        process.setProgram(QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/Library/SystemExtensions/com.dorvanest.mivo.filter"));
        process.setArguments({QStringLiteral("--config-dir"), folder, QStringLiteral("--socket"), socketPath});
        // The program ends with the test process, whatever ends it.
        test::endWithTestProcess(process, [fileLimit] {
            if (fileLimit) {
                const rlimit limit{fileLimit, fileLimit};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
        });
        process.start();
    }
    ~FilterProgram()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    bool connect()
    {
        const bool up = QTest::qWaitFor([&] {
            socket.connectToServer(socketPath_);
            return socket.waitForConnected(100);
        }, 3000);
        return up;
    }
    QByteArray verdict(const QByteArray& line)
    {
        socket.write(line + '\n');
        socket.flush();
        if (!QTest::qWaitFor([&] { return socket.canReadLine(); }, 2000))
            return "timeout";
        return socket.readLine().trimmed();
    }
    // Asks until the answer is the expected one, for at most the bounded wait.
    bool becomes(const QByteArray& line, const QByteArray& expected, int milliseconds = 2000)
    {
        return QTest::qWaitFor([&] { return verdict(line) == expected; }, milliseconds);
    }

    QProcess process;
    QLocalSocket socket;

private:
    QString socketPath_;
};

// Applies a configuration through FilterControl and waits for its completion.
void apply(FilterControl& control, bool active, std::optional<QDateTime> endsAt, QStringList domains)
{
    bool done = false;
    control.apply(active, endsAt, domains, QStringLiteral("7D1E0F3A"), true,
                  [&](const std::optional<PlatformError>& error) {
                      EXPECT_FALSE(error);
                      done = true;
                  });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 2000));
}

} // namespace

TEST(FilterProgram, BlocksWhatTheApplicationConfiguresFollowsChangesAndStopsAtTheEndTime)
{
    const QString folder = test::temporaryHome() + QStringLiteral("/netext");
    FileFilterManager manager(folder, QStringLiteral("com.dorvanest.mivo.filter"));
    test::FakeSystemExtensionManager extensions;
    FilterControl control(&manager, &extensions);

    FilterProgram program(folder, test::temporaryHome() + QStringLiteral("/runtime/filter.sock"));
    ASSERT_TRUE(program.connect()) << program.process.readAllStandardError().toStdString();
    const QByteArray blocked = "socket www.Example.com - 93.184.216.34 443 pid=4242";
    const QByteArray other = "socket news.example.org - 93.184.216.35 443 pid=4242";
    EXPECT_EQ(program.verdict(blocked), "allow") << "nothing is blocked before a session";

    apply(control, true, QDateTime::currentDateTimeUtc().addSecs(3600), {QStringLiteral("example.com")});
    EXPECT_TRUE(program.becomes(blocked, "drop"));
    EXPECT_EQ(program.verdict(other), "allow");
    EXPECT_EQ(program.verdict("socket www.example.com - 9.9.9.9 53 -"), "allow");
    EXPECT_EQ(program.verdict("socket example.com"), "error: expected 6 fields, got 2");

    // A new configuration takes effect without a restart.
    apply(control, true, QDateTime::currentDateTimeUtc().addSecs(3600), {QStringLiteral("example.org")});
    EXPECT_TRUE(program.becomes(other, "drop"));
    EXPECT_EQ(program.verdict(blocked), "allow");

    // Blocking ends by itself at the end time, with nothing written after it.
    const QDateTime end = QDateTime::currentDateTimeUtc().addMSecs(1200);
    apply(control, true, end, {QStringLiteral("example.com")});
    EXPECT_TRUE(program.becomes(blocked, "drop", 1000));
    EXPECT_TRUE(program.becomes(blocked, "allow", 2500));
    EXPECT_GE(QDateTime::currentDateTimeUtc(), end);

    // The end of a session writes an inactive configuration; the program keeps running.
    apply(control, false, std::nullopt, {});
    EXPECT_EQ(program.process.state(), QProcess::Running);

    program.process.terminate();
    ASSERT_TRUE(program.process.waitForFinished(3000));
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 0);
    const QString log = QString::fromUtf8(program.process.readAllStandardError());
    EXPECT_TRUE(log.contains(QStringLiteral("filter started"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("BLOCK host=www.Example.com ep=93.184.216.34:443 pid=4242 n=1")));
    EXPECT_TRUE(log.contains(QStringLiteral("config: active=false session= domains=0"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("filter stopped, reason 0")));
    EXPECT_FALSE(QFile::exists(test::temporaryHome() + QStringLiteral("/runtime/filter.sock")));
}

TEST(FilterProgram, AGarbageConfigurationReadsAsInactiveAndDoesNotStopTheProgram)
{
    const QString folder = test::temporaryHome() + QStringLiteral("/netext");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/com.dorvanest.mivo.filter.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"enabled\": true, \"providerConfiguration\": {\"vendorConfiguration\": {\"active\": tr");
    file.close();
    FilterProgram program(folder, test::temporaryHome() + QStringLiteral("/runtime/filter.sock"));
    ASSERT_TRUE(program.connect());
    EXPECT_EQ(program.verdict("socket example.com - 1.2.3.4 443 -"), "allow");
    EXPECT_EQ(program.process.state(), QProcess::Running);
}

// More connections than the program has file descriptors for are turned away one by one; the
// flow source keeps listening, and answers again once the crowd has gone.
TEST(FilterProgram, MoreClientsThanFileDescriptorsNeverStopTheFlowSource)
{
    const QString folder = test::temporaryHome() + QStringLiteral("/netext");
    const QString socketPath = test::temporaryHome() + QStringLiteral("/runtime/filter.sock");
    FilterProgram program(folder, socketPath, 64);
    ASSERT_TRUE(program.connect()) << program.process.readAllStandardError().toStdString();
    const QByteArray flow = "socket example.com - 1.2.3.4 443 -";
    ASSERT_EQ(program.verdict(flow), "allow");

    std::vector<std::unique_ptr<QLocalSocket>> crowd;
    for (int i = 0; i < 120; ++i) {
        crowd.push_back(std::make_unique<QLocalSocket>());
        crowd.back()->connectToServer(socketPath);
        if (crowd.back()->waitForConnected(200)) {
            crowd.back()->write(flow + '\n');
            crowd.back()->flush();
        }
    }
    // Every connection has been taken (and answered) or turned away.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(crowd.begin(), crowd.end(), [](const auto& socket) {
                return socket->state() == QLocalSocket::UnconnectedState || socket->canReadLine();
            });
        },
        5000));
    EXPECT_EQ(program.verdict(flow), "allow") << "a client from before the crowd is still served";
    crowd.clear();

    const bool servedAgain = QTest::qWaitFor(
        [&] {
            QLocalSocket fresh;
            fresh.connectToServer(socketPath);
            if (!fresh.waitForConnected(100))
                return false;
            fresh.write(flow + '\n');
            fresh.flush();
            return QTest::qWaitFor([&] { return fresh.canReadLine(); }, 200)
                   && fresh.readLine().trimmed() == "allow";
        },
        5000);
    EXPECT_TRUE(servedAgain);
    EXPECT_TRUE(QFile::exists(socketPath));
    EXPECT_EQ(program.process.state(), QProcess::Running);
}

} // namespace mivo
