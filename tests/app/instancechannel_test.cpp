// The instance channel between real processes: a second copy's show request and a command URL
// reach the running copy; a socket left by a crashed copy is taken over; of two copies started
// at once exactly one listens; the socket is the user's alone; bad input closes only its own
// connection.
#include "appfixture.h"

#include "platform/linux/localsocketchannel.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QQuickWindow>
#include <QTextStream>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace mivo::test {
namespace {

using namespace std::chrono_literals;

QString socketPath()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/com.dorvanest.mivo.show");
}

// Runs the event loop until the condition holds or a generous deadline passes (another process
// does the work, so there is no clock to drive).
bool waitUntil(const std::function<bool()>& condition, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// This test program started again as a client ("show", "url <url>") or as a listener.
std::unique_ptr<QProcess> startCopy(const QString& role)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MIVO_CHANNEL_ROLE"), role);
    env.insert(QStringLiteral("MIVO_CHANNEL_PATH"), socketPath());
    process->setProcessEnvironment(env);
    process->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ChannelCopy.Run")});
    return process;
}

bool finished(QProcess& process)
{
    return waitUntil([&] { return process.state() == QProcess::NotRunning; }) &&
           process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The other copy's side; skipped unless this program was started as one.
TEST(ChannelCopy, Run)
{
    const QString role = qEnvironmentVariable("MIVO_CHANNEL_ROLE");
    if (role.isEmpty())
        GTEST_SKIP() << "runs only as the other copy of the channel tests";
    LocalSocketChannel channel(qEnvironmentVariable("MIVO_CHANNEL_PATH"));
    if (role == QStringLiteral("show")) {
        EXPECT_TRUE(channel.postShow());
    } else if (role.startsWith(QStringLiteral("url "))) {
        EXPECT_TRUE(channel.sendURL(role.mid(4)));
    } else if (role == QStringLiteral("listen")) {
        // Reports whether it listens, then holds on until its input closes.
        QTextStream(stdout) << (channel.listen() ? "listening" : "refused") << Qt::endl;
        char c;
        while (::read(STDIN_FILENO, &c, 1) > 0) {
        }
    }
}

class Channel : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        QFile::remove(socketPath());
        setInstanceChannel(&real);
    }
    void TearDown() override
    {
        AppTest::TearDown();
        setInstanceChannel(&channel);
    }
    LocalSocketChannel real{socketPath()};
};

TEST_F(Channel, ASecondCopyHandsOverItsShowRequest)
{
    qputenv("MIVO_AGENT", "1");
    AppDelegate& d = launched();
    ASSERT_TRUE(real.isListening());
    auto copy = startCopy(QStringLiteral("show"));
    ASSERT_TRUE(finished(*copy)) << copy->readAllStandardOutput().toStdString();
    ASSERT_TRUE(waitUntil([&] { return d.mainWindow().window() && d.mainWindow().window()->isVisible(); }));
    EXPECT_EQ(d.mainWindow().window()->title(), QStringLiteral("Mivo"));
}

TEST_F(Channel, ACommandURLReachesTheRunningCopy)
{
    qputenv("MIVO_AGENT", "1");
    launched();
    auto copy = startCopy(QString::fromUtf8("url mivo://join?c=t\u00ebam-%F0%9F%98%80-7"));
    ASSERT_TRUE(finished(*copy)) << copy->readAllStandardOutput().toStdString();
    ASSERT_TRUE(waitUntil([&] { return pendingCode.has_value(); }));
    EXPECT_EQ(pendingCode, QString::fromUtf8("T\u00cbAM--7"));
}

TEST_F(Channel, TheProgramItselfForwardsAURLItIsOpenedWith)
{
    const QString program = QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/MacOS/Mivo");
    if (!QFileInfo::exists(program))
        GTEST_SKIP() << "the Mivo program is not built";
    qputenv("MIVO_AGENT", "1");
    launched();
    QProcess mivo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    mivo.setProcessEnvironment(env);
    mivo.start(program, {QStringLiteral("mivo://join?code=from-mivo")});
    ASSERT_TRUE(finished(mivo)) << mivo.readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return pendingCode.has_value(); }));
    EXPECT_EQ(pendingCode, QStringLiteral("FROM-MIVO"));
}

TEST_F(Channel, NobodyListeningMeansNothingIsSent)
{
    EXPECT_FALSE(real.postShow());
    EXPECT_FALSE(real.sendURL(QStringLiteral("mivo://test")));
}

TEST_F(Channel, ASocketLeftByACrashedCopyIsTakenOver)
{
    // A bound socket file with nobody behind it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath());
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    ASSERT_TRUE(real.listen());
    int shows = 0;
    real.onShow = [&] { ++shows; };
    LocalSocketChannel other(socketPath());
    EXPECT_TRUE(other.postShow());
    EXPECT_TRUE(waitUntil([&] { return shows == 1; }));
}

TEST_F(Channel, ALiveListenerIsNeverTakenOver)
{
    ASSERT_TRUE(real.listen());
    LocalSocketChannel second(socketPath());
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(real.isListening());
}

TEST_F(Channel, OfTwoCopiesStartedAtOnceExactlyOneListens)
{
    auto first = startCopy(QStringLiteral("listen"));
    auto second = startCopy(QStringLiteral("listen"));
    // The first line that answers (the test program prints its own notes first).
    const auto answer = [](QProcess& process) {
        QString line;
        waitUntil([&] {
            while (process.canReadLine()) {
                line = QString::fromUtf8(process.readLine()).trimmed();
                if (line == QStringLiteral("listening") || line == QStringLiteral("refused"))
                    return true;
            }
            return process.state() == QProcess::NotRunning;
        });
        return line;
    };
    const QStringList answers{answer(*first), answer(*second)};
    first->closeWriteChannel();
    second->closeWriteChannel();
    EXPECT_TRUE(finished(*first));
    EXPECT_TRUE(finished(*second));
    EXPECT_EQ(answers.count(QStringLiteral("listening")), 1) << answers.join(u',').toStdString();
    EXPECT_EQ(answers.count(QStringLiteral("refused")), 1) << answers.join(u',').toStdString();
}

TEST_F(Channel, TheSocketIsTheUsersAlone)
{
    ASSERT_TRUE(real.listen());
    const QFileInfo socket(socketPath());
    EXPECT_EQ(socket.ownerId(), ::getuid());
    EXPECT_FALSE(socket.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
    // The default place is the user's runtime folder.
    EXPECT_EQ(LocalSocketChannel::defaultPath(), socketPath());
}

TEST_F(Channel, BadInputClosesOnlyItsOwnConnection)
{
    ASSERT_TRUE(real.listen());
    QStringList urls;
    int shows = 0;
    real.onURL = [&](const QString& url) { urls << url; };
    real.onShow = [&] { ++shows; };

    QLocalSocket flood;
    flood.connectToServer(socketPath());
    ASSERT_TRUE(flood.waitForConnected(1000));
    flood.write(QByteArray("nonsense\nSHOW\n"));
    flood.write(QByteArray(LocalSocketChannel::maxLineBytes + 10, 'x'));
    flood.flush();
    EXPECT_TRUE(waitUntil([&] { return flood.state() == QLocalSocket::UnconnectedState; }));

    LocalSocketChannel client(socketPath());
    EXPECT_TRUE(client.sendURL(QStringLiteral("mivo://test\nshow")));
    EXPECT_FALSE(client.sendURL(QStringLiteral("mivo://x?") + QString(int(LocalSocketChannel::maxLineBytes), u'a')));
    EXPECT_TRUE(client.postShow());
    EXPECT_TRUE(waitUntil([&] { return shows == 1; }));
    EXPECT_EQ(urls, QStringList{QStringLiteral("mivo://test show")});
}

} // namespace
} // namespace mivo::test
