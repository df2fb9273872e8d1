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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <utility>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// The address of a local socket at `path`.
sockaddr_un socketAddress(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::min(size_t(name.size()), sizeof address.sun_path - 1));
    return address;
}

// A socket bound to `path` that nobody listens on yet; -1 when it cannot be made.
int boundSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socketAddress(path);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A request sent from a thread of its own, while this thread's event loop lets a listener of this
// process take it and answer (the sender waits for the answer).
Delivery sentAside(const std::function<Delivery()>& send)
{
    auto sending = std::async(std::launch::async, send);
    waitUntil([&] { return sending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000);
    return sending.get();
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

// A program ends a while after its work is done (a sanitized build checks for leaks at exit, which
// a busy machine slows down): the deadline is generous.
bool finished(QProcess& process)
{
    return waitUntil([&] { return process.state() == QProcess::NotRunning; }, 60000) &&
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
        EXPECT_EQ(channel.postShow(), Delivery::delivered);
    } else if (role.startsWith(QStringLiteral("url "))) {
        EXPECT_EQ(channel.sendURL(role.mid(4)), Delivery::delivered);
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
    EXPECT_EQ(real.postShow(), Delivery::nobodyListens);
    EXPECT_EQ(real.sendURL(QStringLiteral("mivo://test")), Delivery::nobodyListens);
}

TEST_F(Channel, ASocketLeftByACrashedCopyIsTakenOver)
{
    // A bound socket file with nobody behind it.
    const int fd = boundSocket(socketPath());
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    ASSERT_TRUE(real.listen());
    int shows = 0;
    real.onShow = [&] { ++shows; };
    LocalSocketChannel other(socketPath());
    EXPECT_EQ(sentAside([&] { return other.postShow(); }), Delivery::delivered);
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
    EXPECT_EQ(sentAside([&] { return client.sendURL(QStringLiteral("mivo://test\nshow")); }), Delivery::delivered);
    EXPECT_EQ(client.sendURL(QStringLiteral("mivo://x?") + QString(int(LocalSocketChannel::maxLineBytes), u'a')),
              Delivery::tooLong);
    EXPECT_EQ(sentAside([&] { return client.postShow(); }), Delivery::delivered);
    EXPECT_TRUE(waitUntil([&] { return shows == 1; }));
    EXPECT_EQ(urls, QStringList{QStringLiteral("mivo://test show")});
}

// Each request taken is answered "ok" at once, before its handler runs; other lines get no answer.
TEST_F(Channel, TheListenerAnswersEachRequestItTakes)
{
    ASSERT_TRUE(real.listen());
    QStringList urls;
    real.onURL = [&](const QString& url) { urls << url; };
    QLocalSocket sender;
    sender.connectToServer(socketPath());
    ASSERT_TRUE(sender.waitForConnected(1000));
    sender.write("show\nnonsense\nurl mivo://a\n");
    sender.flush();
    EXPECT_TRUE(waitUntil([&] { return sender.bytesAvailable() >= 6; }));
    EXPECT_EQ(sender.readAll(), QByteArray("ok\nok\n"));
    EXPECT_TRUE(waitUntil([&] { return urls.size() == 1; }));
}

// A listener that takes connections but never reads them (stuck, or an older copy that does not
// answer): the request waits in the open connection, and counts as delivered after the wait.
TEST_F(Channel, AListenerThatDoesNotAnswerStillGetsTheRequest)
{
    const int listener = boundSocket(socketPath());
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    LocalSocketChannel client(socketPath());
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(client.sendURL(QStringLiteral("mivo://waiting")), Delivery::delivered);
    EXPECT_GE(waited.elapsed(), LocalSocketChannel::answerTimeout.count() - 50);
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    char buffer[64] = {};
    EXPECT_EQ(::read(connection, buffer, sizeof buffer - 1), ssize_t(std::strlen("url mivo://waiting\n")));
    EXPECT_STREQ(buffer, "url mivo://waiting\n");
    ::close(connection);
    ::close(listener);
}

// A handler that runs the event loop (as the snapshot renderer does) while the client that sent
// the URL has already gone: the client's connection is closed and deleted inside the handler's
// loop, and reading on from it afterwards would use freed memory.
TEST_F(Channel, AHandlerThatRunsTheEventLoopOutlivesTheConnectionItCameFrom)
{
    ASSERT_TRUE(real.listen());
    QStringList urls;
    int shows = 0;
    real.onURL = [&](const QString& url) {
        urls << url;
        // As a renderer does: events, and objects whose deletion was asked for, go meanwhile.
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    };
    real.onShow = [&] { ++shows; };

    for (int round = 0; round < 3; ++round) {
        QLocalSocket client;
        client.connectToServer(socketPath());
        ASSERT_TRUE(client.waitForConnected(1000));
        client.write("url mivo://snapshot\nshow\nurl mivo://join?c=x\n");
        client.flush();
        client.abort(); // gone at once
    }
    ASSERT_TRUE(waitUntil([&] { return shows == 3 && urls.size() == 6; }));
    EXPECT_TRUE(waitUntil([&] { return real.connectionCount() == 0; }));
    EXPECT_EQ(urls.first(), QStringLiteral("mivo://snapshot"));
    EXPECT_EQ(urls.last(), QStringLiteral("mivo://join?c=x"));
}

// Idle connections cannot use up the running copy's descriptors: past the cap, new ones are
// closed as they arrive, and a connection that sends nothing is closed after a few seconds.
TEST_F(Channel, ConnectionsAreCappedAndIdleOnesClosed)
{
    ASSERT_TRUE(real.listen());
    QStringList urls;
    real.onURL = [&](const QString& url) { urls << url; };

    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < LocalSocketChannel::maxConnections; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(socketPath());
        ASSERT_TRUE(idle.back()->waitForConnected(1000));
    }
    ASSERT_TRUE(waitUntil([&] { return real.connectionCount() == LocalSocketChannel::maxConnections; }));
    QLocalSocket extra;
    extra.connectToServer(socketPath());
    ASSERT_TRUE(extra.waitForConnected(1000));
    EXPECT_TRUE(waitUntil([&] { return extra.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(extra.readAll(), QByteArray("busy\n"));
    EXPECT_EQ(real.connectionCount(), LocalSocketChannel::maxConnections);
    // A sender hears that its request was turned away; it never reaches the handler.
    LocalSocketChannel client(socketPath());
    EXPECT_EQ(sentAside([&] { return client.sendURL(QStringLiteral("mivo://full")); }), Delivery::refused);
    EXPECT_EQ(sentAside([&] { return client.postShow(); }), Delivery::refused);
    EXPECT_TRUE(urls.isEmpty());

    // One of them speaks now and then: it stays open while the silent ones are closed.
    time.advance(LocalSocketChannel::idleTimeout - 1ms);
    idle.front()->write("url mivo://a\n");
    idle.front()->flush();
    ASSERT_TRUE(waitUntil([&] { return urls.size() == 1; }));
    time.advance(1ms);
    for (size_t i = 1; i < idle.size(); ++i)
        EXPECT_TRUE(waitUntil([&] { return idle[i]->state() == QLocalSocket::UnconnectedState; })) << i;
    EXPECT_TRUE(waitUntil([&] { return real.connectionCount() == 1; }));
    EXPECT_EQ(idle.front()->state(), QLocalSocket::ConnectedState);
    time.advance(LocalSocketChannel::idleTimeout);
    EXPECT_TRUE(waitUntil([&] { return real.connectionCount() == 0; }));

    EXPECT_EQ(sentAside([&] { return client.sendURL(QStringLiteral("mivo://b")); }), Delivery::delivered);
    EXPECT_TRUE(waitUntil([&] { return urls.size() == 2; }));
    EXPECT_EQ(urls.last(), QStringLiteral("mivo://b"));
}

// A bound socket on the channel's path whose owner does not accept: queue length 0, so the
// kernel queues one connection and refuses the next ones at once ("try again").
struct BusyOwner {
    int listener = -1;
    std::vector<int> waiting;

    explicit BusyOwner(const QString& path)
    {
        listener = boundSocket(path);
        const sockaddr_un address = socketAddress(path);
        if (listener < 0 || ::listen(listener, 0) != 0)
            return;
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                full = errno == EAGAIN;
                ::close(fd);
                break;
            }
            waiting.push_back(fd);
        }
    }
    ~BusyOwner()
    {
        for (const int fd : waiting)
            ::close(fd);
        if (listener >= 0)
            ::close(listener);
    }
    bool full = false;
};

TEST_F(Channel, AnOwnerTooBusyToAnswerIsNeverTakenOver)
{
    BusyOwner owner(socketPath());
    ASSERT_TRUE(owner.full) << "the owner's queue did not fill";
    struct stat before{};
    ASSERT_EQ(::stat(QFile::encodeName(socketPath()).constData(), &before), 0);

    EXPECT_FALSE(real.listen());
    EXPECT_FALSE(real.isListening());
    EXPECT_TRUE(real.otherCopyAnswers());
    struct stat after{};
    ASSERT_EQ(::stat(QFile::encodeName(socketPath()).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// In the shared temporary folder (no runtime folder) another user can take the socket's name
// first: nothing, not even a show request, goes to that user's program.
TEST_F(Channel, NothingIsSentToAProgramOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to listen as another user";
    const uid_t otherUser = 65534; // nobody
    const int listener = boundSocket(socketPath());
    ASSERT_GE(listener, 0);
    ::chmod(QFile::encodeName(socketPath()).constData(), 0777);
    // The listener's user, as the kernel tells a client, is the one that called listen().
    ASSERT_EQ(::seteuid(otherUser), 0);
    const int listened = ::listen(listener, 16);
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(listened, 0);

    LocalSocketChannel client(socketPath());
    EXPECT_EQ(client.sendURL(QStringLiteral("mivo://join?c=SECRET-CODE")), Delivery::otherUser);
    EXPECT_EQ(client.postShow(), Delivery::otherUser);
    EXPECT_FALSE(client.otherCopyAnswers());
    EXPECT_FALSE(real.listen());

    // What reached the other user's program: connections, and not one byte.
    QByteArray received;
    ::fcntl(listener, F_SETFL, O_NONBLOCK);
    for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        char buffer[256];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, n);
        ::close(fd);
    }
    ::close(listener);
    EXPECT_TRUE(received.isEmpty()) << received.toStdString();
}

// What another user owns on the channel's path is theirs, whether or not a program of theirs takes
// connections there: a socket file of theirs that is too busy to answer, one that nothing listens
// on, or the lock file beside it. Nothing listens there or is sent there, no copy of this user is
// taken to answer there, and none of it is replaced.
TEST_F(Channel, WhatAnotherUserOwnsOnThePathIsTheirsWhetherOrNotItAnswers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files to another user";
    const uid_t otherUser = 65534; // nobody
    const auto give = [&](const QString& path) {
        return ::chown(QFile::encodeName(path).constData(), otherUser, otherUser) == 0;
    };
    struct Case {
        const char* what;
        std::function<bool()> take;
        bool socketTaken;
    };
    std::unique_ptr<BusyOwner> busy;
    int stale = -1;
    const Case cases[] = {
        {"a socket that never takes a connection",
         [&] {
             busy = std::make_unique<BusyOwner>(socketPath());
             return busy->full && give(socketPath());
         },
         true},
        {"a socket nothing listens on",
         [&] {
             stale = boundSocket(socketPath());
             return stale >= 0 && give(socketPath());
         },
         true},
        {"the lock file",
         [&] {
             QFile lock(socketPath() + QStringLiteral(".lock"));
             return lock.open(QIODevice::WriteOnly) && give(lock.fileName());
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.take());
        struct stat before{};
        const bool socketThere = ::lstat(QFile::encodeName(socketPath()).constData(), &before) == 0;
        EXPECT_EQ(socketThere, c.socketTaken);

        EXPECT_FALSE(real.listen());
        EXPECT_FALSE(real.isListening());
        if (c.socketTaken) {
            LocalSocketChannel client(socketPath());
            EXPECT_FALSE(client.otherCopyAnswers());
            EXPECT_EQ(client.postShow(), Delivery::otherUser);
            EXPECT_EQ(client.sendURL(QStringLiteral("mivo://join?c=SECRET-CODE")), Delivery::otherUser);
            struct stat after{};
            ASSERT_EQ(::lstat(QFile::encodeName(socketPath()).constData(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        busy.reset();
        if (stale >= 0)
            ::close(std::exchange(stale, -1));
        QFile::remove(socketPath());
        QFile::remove(socketPath() + QStringLiteral(".lock"));
    }
}

} // namespace
} // namespace mivo::test
