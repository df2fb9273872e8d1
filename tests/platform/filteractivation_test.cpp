// Activation of the filter on Linux, with stand-ins for systemctl, pkexec and the bundle: which
// of them runs, what the delegate hears, and the socket that tells when the filter is up.
#include "platform/linux/filterprogramlauncher.h"
#include "platform/linux/socketpeer.h"
#include "support/childprocess.h"
#include "support/filterstandin.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mivo {

namespace {

const QString identifier = QStringLiteral("com.dorvanest.mivo.filter");

struct Delegate final : SystemExtensionRequestDelegate {
    ReplacementAction actionForReplacingExtension(const QString&, const QString&) override
    {
        calls.append(QStringLiteral("replace"));
        return ReplacementAction::Replace;
    }
    void requestNeedsUserApproval() override { calls.append(QStringLiteral("approval")); }
    void requestDidFinishWithResult(qint64 result) override
    {
        calls.append(QStringLiteral("finished %1").arg(result));
    }
    void requestDidFailWithError(const PlatformError& error) override
    {
        calls.append(QStringLiteral("failed %1").arg(error.code));
        description = error.localizedDescription;
    }
    QStringList calls;
    QString description;
};

void writeScript(const QString& path, const QByteArray& body)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

class FilterActivationTest : public ::testing::Test {
protected:
    FilterActivationTest()
    {
        root = folder.path();
        program = root + QStringLiteral("/Mivo.app/Contents/Library/SystemExtensions/") + identifier;
        installer = root + QStringLiteral("/Mivo.app/Contents/Resources/install-filter-service");
        socketPath = root + QStringLiteral("/filter.sock");
        writeScript(program, "exit 0");
        writeScript(installer, "exit 0");
        qputenv("MIVO_FILTER_PROGRAM", program.toUtf8());
        qputenv("MIVO_FILTER_SOCKET", socketPath.toUtf8());
        environment.systemctl = root + QStringLiteral("/systemctl");
        environment.pkexec = root + QStringLiteral("/pkexec");
        environment.unitDirectory = root + QStringLiteral("/units");
        environment.systemdRunDirectory = root + QStringLiteral("/run-systemd");
        environment.root = false;
        environment.answerTimeoutMs = 2000;
        QDir().mkpath(environment.systemdRunDirectory);
        QDir().mkpath(environment.unitDirectory);
    }
    ~FilterActivationTest() override
    {
        qunsetenv("MIVO_FILTER_PROGRAM");
        qunsetenv("MIVO_FILTER_SOCKET");
    }

    // A stand-in that logs its arguments and exits with status.
    void stand(const QString& path, int status)
    {
        writeScript(path, "echo \"$0 $*\" >> '" + calls.toUtf8() + "'\nexit " + QByteArray::number(status));
    }

    QStringList ran() const
    {
        QFile file(calls);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).trimmed().split(u'\n', Qt::SkipEmptyParts);
    }

    // Activates, bringing the filter's socket up once one of the stand-ins has run; waits for
    // the delegate's final answer.
    QStringList activate(bool comesUp = true)
    {
        LinuxSystemExtensionManager manager(environment);
        auto delegate = std::make_shared<Delegate>();
        lastDelegate = delegate;
        manager.submitActivationRequest(identifier, delegate);
        EXPECT_TRUE(delegate->calls.isEmpty()) << "nothing is heard before submit returns";
        QLocalServer filter;
        test::answerStatus(filter);
        const bool done = QTest::qWaitFor([&] {
            if (comesUp && !filter.isListening() && !ran().isEmpty())
                filter.listen(socketPath);
            return !delegate->calls.isEmpty()
                   && (delegate->calls.last().startsWith(QStringLiteral("finished"))
                       || delegate->calls.last().startsWith(QStringLiteral("failed")));
        }, 5000);
        EXPECT_TRUE(done) << delegate->calls.join(u',').toStdString();
        return delegate->calls;
    }

    QTemporaryDir folder{test::temporaryHome() + QStringLiteral("/activation-XXXXXX")};
    QString root, program, installer, socketPath;
    QString calls = folder.path() + QStringLiteral("/calls.log");
    FilterActivationEnvironment environment;
    std::shared_ptr<Delegate> lastDelegate;
};

} // namespace

TEST_F(FilterActivationTest, AMissingUnitAsksAnAdministratorThroughPolkitAndFinishesWhenTheFilterAnswers)
{
    stand(environment.pkexec, 0);
    stand(environment.systemctl, 0);
    EXPECT_EQ(activate(), (QStringList{QStringLiteral("approval"), QStringLiteral("finished 0")}));
    EXPECT_EQ(ran(), QStringList{environment.pkexec + QLatin1Char(' ') + installer});
}

TEST_F(FilterActivationTest, ARefusedOrImpossibleApprovalFailsAsAuthorizationRequired)
{
    for (const int status : {126, 127}) {
        QFile::remove(calls);
        stand(environment.pkexec, status);
        EXPECT_EQ(activate(false), (QStringList{QStringLiteral("approval"), QStringLiteral("failed 13")}))
            << status;
    }
    QFile::remove(environment.pkexec);
    EXPECT_EQ(activate(false), (QStringList{QStringLiteral("approval"), QStringLiteral("failed 13")}));
    // An approved install whose filter never answers is an unknown error.
    stand(environment.pkexec, 0);
    EXPECT_EQ(activate(false), (QStringList{QStringLiteral("approval"), QStringLiteral("failed 1")}));
}

TEST_F(FilterActivationTest, AnInstalledUnitIsStartedWithoutAPasswordAndRootInstallsWithoutAsking)
{
    QFile unit(environment.unitDirectory + QLatin1Char('/') + identifier + QStringLiteral(".service"));
    ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
    unit.close();
    stand(environment.systemctl, 0);
    stand(environment.pkexec, 0);
    EXPECT_EQ(activate(), QStringList{QStringLiteral("finished 0")});
    EXPECT_EQ(ran(), QStringList{environment.systemctl + QStringLiteral(" start --no-ask-password ")
                                 + identifier + QStringLiteral(".service")});

    // Not allowed to start it: approval to install it again, which starts it.
    QFile::remove(calls);
    stand(environment.systemctl, 1);
    EXPECT_EQ(activate(), (QStringList{QStringLiteral("approval"), QStringLiteral("finished 0")}));
    EXPECT_EQ(ran().size(), 2);

    // Root runs the installer itself.
    unit.remove();
    QFile::remove(calls);
    environment.root = true;
    writeScript(installer, "echo installer >> '" + calls.toUtf8() + "'");
    EXPECT_EQ(activate(), QStringList{QStringLiteral("finished 0")});
    EXPECT_EQ(ran(), QStringList{QStringLiteral("installer")});
}

TEST_F(FilterActivationTest, ARunningFilterFinishesAtOnceAndAMissingProgramIsNotFound)
{
    QLocalServer running;
    test::answerStatus(running);
    ASSERT_TRUE(running.listen(socketPath));
    EXPECT_EQ(activate(false), QStringList{QStringLiteral("finished 0")});
    EXPECT_TRUE(ran().isEmpty());
    running.close();

    QFile::remove(program);
    EXPECT_EQ(activate(false), QStringList{QStringLiteral("failed 4")});
}

// A running filter that says it decides none of the machine's connections is not an activated
// filter: the request fails with its reason, and so does one that does not tell; one that decides
// them finishes.
TEST_F(FilterActivationTest, ARunningFilterThatDecidesNothingFailsWithItsReason)
{
    struct Case {
        QByteArray answer;
        QString expected;
    };
    const Case cases[] = {
        {"status not filtering: the filter program runs without its kernel flow source\n", QStringLiteral("failed 1")},
        {"status filtering\n", QStringLiteral("finished 0")},
        // A program that does not tell whether it filters is not believed to.
        {"error: unknown request\n", QStringLiteral("failed 1")},
    };
    for (const Case& c : cases) {
        QLocalServer running;
        ASSERT_TRUE(running.listen(socketPath));
        test::answerStatus(running, c.answer);
        EXPECT_EQ(activate(false), QStringList{c.expected}) << c.answer.toStdString();
        if (c.answer.startsWith("status not filtering")) {
            EXPECT_EQ(lastDelegate->description,
                      QStringLiteral("The filter blocks nothing: the filter program runs without its kernel flow source"));
        }
        running.close();
    }
}

// A program on the socket that does not answer its status may be ending (the program of a copy
// of the application that has just ended), busy, or hung. It is never believed without an answer
// and never ended: one that answers late is believed, one that ends is replaced by a program of
// this request's own, one that neither answers nor ends fails the request once the answer time is
// up.
TEST_F(FilterActivationTest, AProgramThatDoesNotAnswerIsWaitedForAndReplacedOnlyOnceItHasEnded)
{
    environment.systemdRunDirectory = root + QStringLiteral("/no-systemd");
    environment.answerTimeoutMs = 2500;
    stand(program, 0);
    struct Case {
        const char* what;
        int answerAfterMs;  // -1: never
        int endAfterMs;     // -1: never
        QStringList expected;
        bool replaced;
    };
    const Case cases[] = {
        {"busy: answers after more than a second", 1200, -1, {QStringLiteral("finished 0")}, false},
        {"ending: silent, then gone", -1, 300, {QStringLiteral("finished 0")}, true},
        {"hung: silent and staying", -1, -1, {QStringLiteral("failed 1")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(calls);
        QLocalServer silent;
        if (c.answerAfterMs >= 0)
            test::answerStatus(silent, "status filtering\n", c.answerAfterMs);
        ASSERT_TRUE(silent.listen(socketPath));
        if (c.endAfterMs >= 0)
            QTimer::singleShot(c.endAfterMs, &silent, [&silent] { silent.close(); });
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(activate(), c.expected);
        // Replaced only once it had ended; never ended by the request (it runs in this process).
        const QStringList started = ran();
        EXPECT_EQ(started.size(), c.replaced ? 1 : 0) << started.join(u'|').toStdString();
        if (!started.isEmpty()) {
            EXPECT_TRUE(started.first().startsWith(program + QStringLiteral(" --config-dir ")));
        }
        EXPECT_EQ(silent.isListening(), c.endAfterMs < 0);
        if (c.expected == QStringList{QStringLiteral("failed 1")}) {
            EXPECT_GE(took.elapsed(), environment.answerTimeoutMs);
            EXPECT_TRUE(lastDelegate->description.contains(QStringLiteral("does not answer")))
                << lastDelegate->description.toStdString();
        }
    }
}

// A program on its way out stops listening before it removes its socket's file, and on a busy
// machine it may be held up in between: a program started in that gap would have its own file
// removed and could never be reached. The request starts its own program only once the file is
// gone (or the process has ended).
TEST_F(FilterActivationTest, AProgramOnItsWayOutIsReplacedOnlyOnceItsSocketFileIsGone)
{
    environment.systemdRunDirectory = root + QStringLiteral("/no-systemd");
    environment.answerTimeoutMs = 5000;
    stand(program, 0);
    // It listens (in this process, so its process never ends here) and never answers.
    const int leaving = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(leaving, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(leaving, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(leaving, 8), 0);

    QElapsedTimer clock;
    clock.start();
    qint64 removedAt = -1;
    qint64 startedAt = -1;
    QObject scope;  // the timers go with the test
    QTimer::singleShot(300, &scope, [leaving] { ::close(leaving); });
    QTimer::singleShot(1000, &scope, [&] {
        ::unlink(path.constData());
        removedAt = clock.elapsed();
    });
    LinuxSystemExtensionManager manager(environment);
    auto delegate = std::make_shared<Delegate>();
    manager.submitActivationRequest(identifier, delegate);
    // The program the request starts comes up as the real one does, over whatever file is there.
    QLocalServer next;
    test::answerStatus(next);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (startedAt < 0 && !ran().isEmpty())
            startedAt = clock.elapsed();
        if (startedAt >= 0 && !next.isListening()) {
            QLocalServer::removeServer(socketPath);
            next.listen(socketPath);
        }
        return !delegate->calls.isEmpty();
    }, 10000)) << ran().join(u'|').toStdString();
    EXPECT_EQ(delegate->calls, QStringList{QStringLiteral("finished 0")}) << delegate->description.toStdString();
    EXPECT_EQ(ran().size(), 1);
    ASSERT_GE(removedAt, 0);
    EXPECT_GE(startedAt, removedAt);
}

// A hung program whose queue of waiting connections is full refuses every new connection at once
// (EAGAIN), as if nobody listened: it is still there. The request waits for it and fails once the
// answer time is up; it starts nothing beside it, and the socket file stays the hung program's.
TEST_F(FilterActivationTest, AProgramWhoseQueueIsFullIsWaitedForAndNothingIsStartedBesideIt)
{
    environment.systemdRunDirectory = root + QStringLiteral("/no-systemd");
    environment.answerTimeoutMs = 2000;
    stand(program, 0);
    const int hung = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(hung, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(hung, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(hung, 0), 0);
    std::vector<int> waiting;
    for (;;) {
        const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(connection, 0);
        if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            ::close(connection);
            break;
        }
        waiting.push_back(connection);
    }
    struct stat before{};
    ASSERT_EQ(::stat(path.constData(), &before), 0);

    EXPECT_EQ(activate(), QStringList{QStringLiteral("failed 1")});
    EXPECT_TRUE(lastDelegate->description.contains(QStringLiteral("does not answer")))
        << lastDelegate->description.toStdString();
    EXPECT_TRUE(ran().isEmpty()) << ran().join(u'|').toStdString();
    struct stat after{};
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    for (const int connection : waiting)
        ::close(connection);
    ::close(hung);
}

// The program the request started itself listens, says nothing and ends: the request starts
// another one and finishes once that one answers.
TEST_F(FilterActivationTest, AStartedProgramThatEndsWithoutAnsweringIsStartedAgain)
{
    environment.systemdRunDirectory = root + QStringLiteral("/no-systemd");
    environment.answerTimeoutMs = 3000;
    stand(program, 0);
    LinuxSystemExtensionManager manager(environment);
    auto delegate = std::make_shared<Delegate>();
    manager.submitActivationRequest(identifier, delegate);
    QLocalServer first;
    QLocalServer second;
    test::answerStatus(second);
    bool firstCameUp = false;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (ran().size() == 1 && !firstCameUp && (firstCameUp = first.listen(socketPath)))
            QTimer::singleShot(300, &first, [&first] { first.close(); });
        if (ran().size() == 2 && !second.isListening())
            second.listen(socketPath);
        return !delegate->calls.isEmpty();
    }, 10000)) << ran().join(u'|').toStdString();
    EXPECT_EQ(delegate->calls, QStringList{QStringLiteral("finished 0")}) << delegate->description.toStdString();
    EXPECT_EQ(ran().size(), 2);
}

namespace {

// Runs the bundle's real installer as root inside a mount namespace of its own, where the folders
// it installs into are empty scratch file systems: nothing it might write reaches the machine.
// Returns its exit status and error output.
std::pair<int, QString> runInstaller(const QString& installer)
{
    QProcess process;
    const QString script = QStringLiteral(
        "for d in /etc/systemd/system /usr/share/polkit-1/actions /var/lib; do "
        "[ -d \"$d\" ] && mount -t tmpfs tmpfs \"$d\" || exit 90; done; exec \"$0\"");
    process.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                              QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                                              script, installer});
    process.waitForFinished(10000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// True when root alone may change the folder and every folder above it, as the installer asks of
// an installed bundle.
bool onlyRootMayChange(QString path)
{
    for (;;) {
        struct stat info{};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || info.st_uid != 0 || (info.st_mode & 022) != 0)
            return false;
        if (path == QStringLiteral("/"))
            return true;
        path = QFileInfo(path).path();
    }
}

} // namespace

// The installer runs as root through pkexec: every file it reads (the program, itself, the unit
// and policy templates) must be root's, changeable by nobody else, and no symbolic link; a bundle
// a user could change is refused before anything is installed.
TEST(FilterServiceInstaller, RefusesABundleThatAnyoneButRootCouldChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the installer runs as root only";
    // In a folder root alone may change, like an installed bundle's: the build folder, unless the
    // checkout lies in a folder others may change (such as /tmp), else the run-time folder /run.
    QString parent = QStringLiteral(MIVO_BINARY_DIR);
    if (!onlyRootMayChange(parent))
        parent = QStringLiteral("/run");
    if (!onlyRootMayChange(parent))
        GTEST_SKIP() << "no folder here that root alone may change";
    QTemporaryDir folder(parent + QStringLiteral("/installer-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                         | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                         | QFileDevice::ExeOther));
    const QString contents = folder.path() + QStringLiteral("/Mivo.app/Contents");
    const QString resources = contents + QStringLiteral("/Resources");
    const QString program = contents + QStringLiteral("/Library/SystemExtensions/com.dorvanest.mivo.filter");
    const QString installer = resources + QStringLiteral("/install-filter-service");
    const QString unit = resources + QStringLiteral("/com.dorvanest.mivo.filter.service.in");
    const QString policy = resources + QStringLiteral("/com.dorvanest.mivo.filter.policy.in");
    const auto build = [&] {
        QDir(contents).removeRecursively();
        QDir().mkpath(resources);
        QDir().mkpath(QFileInfo(program).absolutePath());
        QFile::copy(QStringLiteral(MIVO_SOURCE_DIR "/app/resources/install-filter-service"), installer);
        QFile::copy(QStringLiteral(MIVO_SOURCE_DIR "/app/resources/com.dorvanest.mivo.filter.service.in"), unit);
        QFile::copy(QStringLiteral(MIVO_SOURCE_DIR "/app/resources/com.dorvanest.mivo.filter.policy.in"), policy);
        writeScript(program, "exit 0");
        ::chmod(QFile::encodeName(program).constData(), 0755);
        ::chmod(QFile::encodeName(installer).constData(), 0755);
    };
    struct Case {
        const char* what;
        std::function<void()> spoil;
        QString complaint;
    };
    const QByteArray unitPath = QFile::encodeName(unit);
    const QByteArray policyPath = QFile::encodeName(policy);
    const Case cases[] = {
        {"a unit template of another user", [&] { ::chown(unitPath.constData(), 65534, 65534); },
         unit + QStringLiteral(" is not owned by root")},
        {"a unit template anyone may change", [&] { ::chmod(unitPath.constData(), 0666); },
         unit + QStringLiteral(" may be changed by others than root")},
        {"a policy template that is a symbolic link", [&] {
             QFile::rename(policy, policy + QStringLiteral(".real"));
             QFile::link(policy + QStringLiteral(".real"), policy);
         }, policy + QStringLiteral(" is a symbolic link")},
        {"a Resources folder anyone may change", [&] { ::chmod(QFile::encodeName(resources).constData(), 0777); },
         resources + QStringLiteral(" may be changed by others than root")},
    };
    for (const Case& c : cases) {
        build();
        c.spoil();
        const auto [status, error] = runInstaller(installer);
        EXPECT_NE(status, 0) << c.what;
        EXPECT_NE(status, 90) << c.what << ": the scratch folders could not be mounted";
        EXPECT_TRUE(error.contains(c.complaint)) << c.what << ": " << error.toStdString();
    }
}

TEST_F(FilterActivationTest, AFilterThatDoesNotAnswerIsLookedForAFewTimesNotTenTimesASecond)
{
    // An approved install whose program never answers: the socket is looked for a handful of
    // times over the wait, not every tenth of a second.
    environment.answerTimeoutMs = 1600;
    stand(environment.pkexec, 0);
    const int before = filterSocketProbes();
    EXPECT_EQ(activate(false), (QStringList{QStringLiteral("approval"), QStringLiteral("failed 1")}));
    const int looks = filterSocketProbes() - before;
    // (Each look tries both candidate sockets; looking every tenth of a second made 34 tries.)
    EXPECT_LE(looks, 2 * 8) << looks;

    // A program that comes up late is still seen as soon as its socket appears.
    environment.answerTimeoutMs = 60000;
    QFile::remove(calls);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(activate(), (QStringList{QStringLiteral("approval"), QStringLiteral("finished 0")}));
    EXPECT_LT(clock.elapsed(), 4000);
}

} // namespace mivo

namespace mivo {

namespace {

const QString realFilterProgram =
    QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/Library/SystemExtensions/com.dorvanest.mivo.filter");

// The process listening on a socket; none when nothing answers.
std::optional<SocketPeer> listenerOf(const QString& socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(200))
        return std::nullopt;
    return socketPeer(socket);
}

std::optional<SocketPeer> waitForListener(const QString& socketPath, int timeoutMs = 10000)
{
    std::optional<SocketPeer> peer;
    (void)QTest::qWaitFor([&] { return bool(peer = listenerOf(socketPath)); }, timeoutMs);
    return peer;
}

// Whether a process runs the given file.
bool runs(pid_t pid, const QString& program)
{
    struct stat running{};
    struct stat file{};
    return ::stat(QByteArray("/proc/" + QByteArray::number(pid) + "/exe").constData(), &running) == 0
           && ::stat(QFile::encodeName(program).constData(), &file) == 0 && running.st_dev == file.st_dev
           && running.st_ino == file.st_ino;
}

bool gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Ends a filter program this process started through the launcher, and waits until it is gone.
void endFilterOn(const QString& socketPath)
{
    if (const std::optional<SocketPeer> peer = listenerOf(socketPath)) {
        ::kill(peer->pid, SIGTERM);
        EXPECT_TRUE(QTest::qWaitFor([&] { return gone(peer->pid); }, 5000));
    }
}

} // namespace

// The application's side of the test below, in a process of its own: activates the filter
// without systemd, says so on its output, and then runs until the test kills it or closes its
// input.
TEST(FilterProgramLifetimeChild, ActivatesWithoutSystemdThenWaits)
{
    if (!test::isTestChild())
        GTEST_SKIP() << "run in a process of its own by FilterProgramLifetime.EndsWithTheApplicationThatStartedIt";
    qputenv("MIVO_FILTER_PROGRAM", qgetenv("MIVO_TEST_FILTER_PROGRAM"));
    qputenv("MIVO_FILTER_SOCKET", qgetenv("MIVO_TEST_FILTER_SOCKET"));
    FilterActivationEnvironment environment;
    environment.systemdRunDirectory = test::temporaryHome() + QStringLiteral("/no-systemd");
    environment.root = false;
    LinuxSystemExtensionManager manager(environment);
    auto delegate = std::make_shared<Delegate>();
    manager.submitActivationRequest(identifier, delegate);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->calls.isEmpty(); }, 30000));
    std::printf("activated: %s\n", qPrintable(delegate->calls.join(u',')));
    std::fflush(stdout);
    QFile input;
    ASSERT_TRUE(input.open(stdin, QIODevice::ReadOnly));
    input.readLine();
}

// Without systemd the application starts the filter program itself. That program must end with
// the application, whether it ends normally or is killed: a program left behind would keep
// answering on the socket with the code of an install that may be gone.
TEST(FilterProgramLifetime, EndsWithTheApplicationThatStartedIt)
{
    QTemporaryDir folder(test::temporaryHome() + QStringLiteral("/lifetime-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString socketPath = folder.path() + QStringLiteral("/filter.sock");
    // Orphans of the application come to this process, which can wait for them and see how they
    // ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Reaper {
        ~Reaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } reaper;
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "ended normally");
        QProcess application;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MIVO_TEST_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("MIVO_TEST_FILTER_PROGRAM"), realFilterProgram);
        environment.insert(QStringLiteral("MIVO_TEST_FILTER_SOCKET"), socketPath);
        environment.insert(QStringLiteral("TMPDIR"), folder.path());
        application.setProcessEnvironment(environment);
        application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        test::endWithTestProcess(application);
        application.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--gtest_filter=FilterProgramLifetimeChild.*")});
        QByteArray said;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            while (application.canReadLine() && !said.startsWith("activated: "))
                said = application.readLine().trimmed();
            return said.startsWith("activated: ");
        }, 30000));
        // Run as a user, the program decides nothing: the activation fails with its reason.
        EXPECT_EQ(said, QByteArray("activated: failed 1"));
        const std::optional<SocketPeer> filter = listenerOf(socketPath);
        ASSERT_TRUE(filter);
        ASSERT_TRUE(runs(filter->pid, realFilterProgram));
        if (killed) {
            application.kill();
            ASSERT_TRUE(application.waitForFinished(5000));
            // The program ends by itself, as it does on SIGTERM.
            int status = 0;
            pid_t reaped = 0;
            EXPECT_TRUE(QTest::qWaitFor([&] {
                reaped = ::waitpid(filter->pid, &status, WNOHANG);
                return reaped == filter->pid;
            }, 10000));
            EXPECT_TRUE(reaped == filter->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            if (reaped != filter->pid)
                ::kill(filter->pid, SIGKILL);
        } else {
            application.closeWriteChannel();
            ASSERT_TRUE(application.waitForFinished(20000));
            EXPECT_EQ(application.exitCode(), 0);
            EXPECT_TRUE(QTest::qWaitFor([&] { return gone(filter->pid); }, 1000));
            if (!gone(filter->pid))
                ::kill(filter->pid, SIGKILL);
        }
        EXPECT_FALSE(listenerOf(socketPath));
    }
}

// A filter program of an older install that still holds the socket (its file replaced since it
// started, or another bundle's program) is not believed: it is ended and the bundle's program
// started in its place.
TEST_F(FilterActivationTest, AFilterProgramOfAnOlderInstallIsEndedAndReplaced)
{
    environment.systemdRunDirectory = root + QStringLiteral("/no-systemd");
    environment.answerTimeoutMs = 5000;
    qputenv("MIVO_FILTER_PROGRAM", realFilterProgram.toUtf8());
    for (const bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted since" : "another bundle's");
        const QString old = root + QStringLiteral("/Old.app/Contents/Library/SystemExtensions/") + identifier;
        QDir().mkpath(QFileInfo(old).path());
        QFile::remove(old);
        ASSERT_TRUE(QFile::copy(realFilterProgram, old));
        QProcess stale;
        test::endWithTestProcess(stale);
        stale.start(old, {QStringLiteral("--config-dir"), root + QStringLiteral("/old-config"),
                          QStringLiteral("--socket"), socketPath});
        const std::optional<SocketPeer> before = waitForListener(socketPath);
        ASSERT_TRUE(before);
        ASSERT_EQ(before->pid, stale.processId());
        if (deleted)
            QFile::remove(old);

        EXPECT_EQ(activate(false), QStringList{QStringLiteral("failed 1")});
        EXPECT_TRUE(lastDelegate->description.startsWith(QStringLiteral("The filter blocks nothing: ")))
            << lastDelegate->description.toStdString();
        EXPECT_TRUE(stale.state() == QProcess::NotRunning || stale.waitForFinished(5000));
        const std::optional<SocketPeer> after = listenerOf(socketPath);
        ASSERT_TRUE(after);
        EXPECT_NE(after->pid, before->pid);
        EXPECT_TRUE(runs(after->pid, realFilterProgram));
        endFilterOn(socketPath);
    }
}

} // namespace mivo
