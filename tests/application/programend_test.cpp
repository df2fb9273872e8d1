// How the running program ends: a signal that asks it to end (SIGTERM from the service manager or
// `kill`, SIGHUP from a closed terminal, SIGINT from Ctrl+C) quits it cleanly, keeping the session
// for the next start; and the start step of scripts/run.sh puts it apart from the terminal it runs
// in, so that closing that terminal does not end it.
#include "programfixture.h"

#include "platform/linux/socketpeer.h"

#include <QLocalSocket>
#include <QScopeGuard>

#include <cstdlib>
#include <utility>

#include <sys/ioctl.h>
#include <termios.h>

namespace mivo::test {
namespace {

class ProgramEnd : public Program {
protected:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = Program::environment();
        // No login manager to ask about idle time: the user counts as present, and a session counts
        // its time.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + home +
                                                                 QStringLiteral("/no-system-bus"));
        return endingCleanly(env);
    }
    QProcess& start() { return Program::start({}, environment()); }

    double savedSeconds() const
    {
        return dataJson(QStringLiteral("session.json")).value(QStringLiteral("activeSeconds")).toDouble();
    }
    int logCount(const QString& text) const { return int(appLog().count(text)); }
};

TEST_F(ProgramEnd, ASignalToEndQuitsCleanlyAndTheNextStartResumesTheSession)
{
    const SessionRecord kept = keepSession();
    const QString resumed = QStringLiteral("session ") + kept.id.left(8) + QStringLiteral(" resumed after relaunch");
    double counted = kept.activeSecondsOrZero();
    int runs = 0;
    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(name);
        QProcess& mivo = start();
        ++runs;
        ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral(" started from ")) == runs; }))
            << appLog().toStdString() << mivo.readAll().toStdString();
        EXPECT_EQ(logCount(resumed), runs);
        // The session counts on in this run (its first second is saved at once).
        ASSERT_TRUE(waitUntil([&] { return savedSeconds() > counted; })) << appLog().toStdString();

        ASSERT_EQ(::kill(pid_t(mivo.processId()), signal), 0);
        EXPECT_TRUE(exitedCleanly(mivo, 30000))
            << mivo.exitStatus() << " " << mivo.exitCode() << mivo.readAll().toStdString();
        const QString log = appLog();
        EXPECT_TRUE(log.contains(QStringLiteral("asked to quit (") + QLatin1String(name) + QStringLiteral("); quitting")))
            << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("quitting during a session: it is kept, and the next start resumes it")), runs)
            << log.toStdString();

        // Kept as counted until the end, and the status file says the same.
        const QJsonObject saved = dataJson(QStringLiteral("session.json"));
        EXPECT_EQ(saved.value(QStringLiteral("id")).toString(), kept.id);
        const QJsonObject status = dataJson(QStringLiteral("status.json"));
        EXPECT_EQ(status.value(QStringLiteral("phase")).toString(), QStringLiteral("active"));
        const QJsonObject statusSession = status.value(QStringLiteral("session")).toObject();
        EXPECT_EQ(statusSession.value(QStringLiteral("id")).toString(), kept.id);
        EXPECT_EQ(statusSession.value(QStringLiteral("activeSeconds")).toInteger(),
                  qint64(saved.value(QStringLiteral("activeSeconds")).toDouble()));
        EXPECT_GT(savedSeconds(), counted);
        counted = savedSeconds();
    }

    QProcess& next = start();
    EXPECT_TRUE(waitUntil([&] { return logCount(resumed) == runs + 1; })) << appLog().toStdString();
    EXPECT_EQ(dataJson(QStringLiteral("session.json")).value(QStringLiteral("id")).toString(), kept.id);
    EXPECT_GE(savedSeconds(), counted);
    next.terminate();
    EXPECT_TRUE(exitedCleanly(next));
}

// The start step of scripts/run.sh in a terminal that is closed right after it: the terminal's
// session gets SIGHUP, and Mivo, in a session of its own without a terminal, goes on running and
// answering, its output in mivo-output.log.
TEST_F(ProgramEnd, ClosingTheTerminalThatStartedMivoLeavesItRunning)
{
    // Mivo is not a child of this test (the script starts it apart): it comes to this process
    // once the script's shell has gone, so that its end can be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct NoSubreaper {
        ~NoSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } noSubreaper;

    // The terminal: a pseudo-terminal whose master side this test holds.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QByteArray terminal = ::ptsname(master);

    // A shell in the terminal's session, as the one that runs scripts/run.sh.
    const QByteArray command = QStringLiteral("source '%1' && mivo_start_detached '%2' && echo \"started $!\" && "
                                              "exec sleep 600")
                                   .arg(QStringLiteral(MIVO_SOURCE_DIR "/scripts/start-mivo.sh"), program)
                                   .toLocal8Bit();
    std::vector<QByteArray> variables;
    for (const QString& variable : environment().toStringList())
        variables.push_back(variable.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const char* argv[] = {"bash", "-c", command.constData(), nullptr};
    const pid_t shell = ::fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        // Only system calls from here on: the test process has other threads.
        ::setsid();
        const int tty = ::open(terminal.constData(), O_RDWR);
        if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0)
            ::_exit(126);
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(tty, 2);
        ::execve("/bin/bash", const_cast<char* const*>(argv), envp.data());
        ::_exit(127);
    }
    // Whatever becomes of the test, nothing it started is left running.
    bool mivoEnded = false;
    int mivoStatus = -1;
    pid_t mivo = 0;
    const auto ended = [&] {
        if (!mivoEnded && mivo > 0)
            mivoEnded = ::waitpid(mivo, &mivoStatus, WNOHANG) == mivo;
        return mivoEnded;
    };
    int terminalSide = master;
    bool shellEnded = false;
    int shellStatus = 0;
    const auto cleanUp = qScopeGuard([&] {
        if (mivo > 0 && !ended())
            ::kill(mivo, SIGKILL);
        if (terminalSide >= 0)
            ::close(terminalSide);
        if (!shellEnded && ::kill(shell, SIGKILL) == 0)
            ::waitpid(shell, nullptr, 0);
        if (mivo > 0 && !mivoEnded)
            ::waitpid(mivo, nullptr, 0);
    });

    // The start step has returned once the shell says so, with Mivo's process id.
    QByteArray said;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(waitUntil([&] {
        char buffer[256];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            said.append(buffer, n);
        return said.contains("started ") && said.endsWith('\n');
    })) << said.toStdString();
    mivo = pid_t(said.mid(said.indexOf("started ") + 8).trimmed().toInt());
    ASSERT_GT(mivo, 0) << said.toStdString();

    // Closed: the shell ends with the hang-up.
    ::close(std::exchange(terminalSide, -1));
    ASSERT_TRUE(waitUntil([&] { return shellEnded = shellEnded || ::waitpid(shell, &shellStatus, WNOHANG) == shell; },
                          10000));
    EXPECT_TRUE(WIFSIGNALED(shellStatus) && WTERMSIG(shellStatus) == SIGHUP) << shellStatus;

    // Mivo answers on its channel, twice, after the hang-up: had it had the SIGHUP, it would have
    // quit at the first.
    const QString channel = home + QStringLiteral("/runtime/com.dorvanest.mivo.show");
    for (int request = 0; request < 2; ++request) {
        QLocalSocket socket;
        ASSERT_TRUE(waitUntil([&] {
            if (socket.state() == QLocalSocket::ConnectedState)
                return true;
            socket.abort();
            socket.connectToServer(channel);
            return socket.waitForConnected(1000);
        })) << appLog().toStdString();
        const std::optional<SocketPeer> peer = socketPeer(socket);
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->pid, mivo);
        socket.write("show\n");
        ASSERT_TRUE(waitUntil([&] {
            socket.waitForReadyRead(100);
            return socket.canReadLine();
        }, 10000));
        EXPECT_EQ(socket.readLine(), QByteArray("ok\n"));
    }
    EXPECT_FALSE(ended());
    EXPECT_FALSE(appLog().contains(QStringLiteral("asked to quit"))) << appLog().toStdString();

    // In a session of its own, with no controlling terminal.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(mivo));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    ASSERT_GE(fields.size(), 5);
    EXPECT_EQ(fields[3].toInt(), mivo) << "session";
    EXPECT_EQ(fields[4].toInt(), 0) << "controlling terminal";
    // Its output (Qt's messages, the log lines among them) goes to the file next to its log.
    EXPECT_TRUE(waitUntil([&] {
        QFile output(dataFile(QStringLiteral("mivo-output.log")));
        return output.open(QIODevice::ReadOnly) && output.readAll().contains(" started from ");
    }, 10000));

    // It quits cleanly when asked.
    ASSERT_EQ(::kill(mivo, SIGTERM), 0);
    ASSERT_TRUE(waitUntil(ended, 30000));
    EXPECT_TRUE(WIFEXITED(mivoStatus) && WEXITSTATUS(mivoStatus) == 0) << mivoStatus;
}

} // namespace
} // namespace mivo::test
