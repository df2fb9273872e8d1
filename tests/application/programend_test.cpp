// How the running program ends: a signal that asks it to end (SIGTERM from the service manager or
// `kill`, SIGHUP from a closed terminal, SIGINT from Ctrl+C) quits it cleanly, keeping the session
// for the next start, without waiting for a keyring that does not answer, and a second SIGTERM or
// SIGINT ends it at once (a second SIGHUP, as a closing terminal sends, does not); a signal
// ignored at its start (SIGHUP under nohup) stays ignored; and the start step of scripts/run.sh
// puts it apart from the terminal it runs in, so that closing that terminal does not end it, and
// says whether it started.
#include "programfixture.h"

#include "platform/linux/socketpeer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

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

// What a test starts apart from itself (a program that the start step puts in a session of its
// own, no child of the test) ends with the test, however the test ends: a guard process, which
// the test alone holds a pipe to, kills every process whose environment carries the test's mark
// and removes the test program's temporary home, once the pipe is closed without the word "done"
// (the test process was killed). A test that ends normally says "done" and ends its own.
class EndsWithTheTest {
public:
    explicit EndsWithTheTest(const QString& folder)
        : mark_(QByteArray("MIVO_TEST_MARK=") + QByteArray::number(::getpid()) + '-' +
                QByteArray::number(QDateTime::currentMSecsSinceEpoch()))
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        const QByteArray home = QFile::encodeName(folder);
        const char* script =
            "read -r word; [ \"$word\" = done ] && exit 0; "
            "for environ in /proc/[0-9]*/environ; do pid=${environ#/proc/}; pid=${pid%/environ}; "
            "{ tr '\\0' '\\n' < \"$environ\" | grep -qxF \"$1\" && kill -KILL \"$pid\"; } 2> /dev/null; done; "
            "rm -rf -- \"$2\"";
        const char* argv[] = {"sh", "-c", script, "sh", mark_.constData(), home.constData(), nullptr};
        guard_ = ::fork();
        if (guard_ == 0) {
            // Only system calls from here on: the test process has other threads. (The pipe may
            // be 0 itself, when the test runs without standard input.)
            if (fds[0] == 0)
                ::fcntl(0, F_SETFD, 0);
            else
                ::dup2(fds[0], 0);
            ::execv("/bin/sh", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(fds[0]);
        pipe_ = fds[1];
    }
    ~EndsWithTheTest()
    {
        if (pipe_ >= 0) {
            (void)::write(pipe_, "done\n", 5);
            ::close(pipe_);
        }
        if (guard_ > 0)
            ::waitpid(guard_, nullptr, 0);
    }
    bool ready() const { return guard_ > 0 && pipe_ >= 0; }
    // The variable that marks a process as the test's: its children inherit it.
    const QByteArray& mark() const { return mark_; }

private:
    QByteArray mark_;
    pid_t guard_ = -1;
    int pipe_ = -1;
};

// The start commands, run in a terminal that is closed right after them: run.sh's start step, and
// the desktop entry's (the bundle's start-mivo.sh, the start command run.sh names), as a mivo://
// link opened from a terminal runs it. The terminal's session gets SIGHUP; Mivo, in a session of
// its own without a terminal, goes on running and answering, its output in mivo-output.log, which
// does not repeat its log lines. The start command returns once Mivo answers on its channel.
TEST_F(ProgramEnd, ClosingTheTerminalThatStartedMivoLeavesItRunning)
{
    const QString bundle = QStringLiteral(MIVO_BINARY_DIR "/Mivo.app");
    QFile entry(bundle + QStringLiteral("/Contents/Resources/com.dorvanest.mivo.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QString exec;
    for (const QByteArray& line : entry.readAll().split('\n'))
        if (line.startsWith("Exec="))
            exec = QString::fromUtf8(line.mid(5))
                       .replace(QStringLiteral("/Applications/Mivo.app"), bundle)
                       .replace(QStringLiteral("%u"), QStringLiteral("mivo://check-updates"));
    const bool entryStartsApart = exec.startsWith(bundle + QStringLiteral("/Contents/Resources/start-mivo.sh "));
    EXPECT_TRUE(entryStartsApart) << exec.toStdString();

    const std::pair<const char*, QString> cases[] = {
        {"run.sh's start step",
         QStringLiteral("source '%1' && mivo_start_detached '%2'")
             .arg(QStringLiteral(MIVO_SOURCE_DIR "/scripts/start-mivo.sh"), program)},
        {"the desktop entry's, with a mivo:// link", exec},
    };
    for (const auto& [name, startCommand] : cases) {
        if (!entryStartsApart && startCommand == exec)
            continue;
        SCOPED_TRACE(name);
        resetTemporaryHome();
        SetUp();
        EndsWithTheTest guard(temporaryHome());
        ASSERT_TRUE(guard.ready());

        // Mivo is not a child of this test (the start command starts it apart): it comes to this
        // process once the shell that started it has gone, so that its end can be waited for.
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
        const QByteArray command = (startCommand + QStringLiteral(" && echo started && exec sleep 600")).toLocal8Bit();
        std::vector<QByteArray> variables;
        for (const QString& variable : environment().toStringList())
            variables.push_back(variable.toLocal8Bit());
        variables.push_back(guard.mark());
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

        // The start command has returned once the shell says so.
        QByteArray said;
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        ASSERT_TRUE(waitUntil([&] {
            char buffer[256];
            for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
                said.append(buffer, n);
            return said.contains("started\r\n") || said.contains("started\n");
        })) << said.toStdString();

        // ... and by then Mivo answers on its channel: the first connection gets through.
        const QString channel = home + QStringLiteral("/runtime/com.dorvanest.mivo.show");
        {
            QLocalSocket first;
            first.connectToServer(channel);
            ASSERT_TRUE(first.waitForConnected(10000)) << first.errorString().toStdString() << said.toStdString();
            const std::optional<SocketPeer> peer = socketPeer(first);
            ASSERT_TRUE(peer);
            mivo = peer->pid;
        }
        ASSERT_GT(mivo, 0);

        // Closed: the shell ends with the hang-up.
        ::close(std::exchange(terminalSide, -1));
        ASSERT_TRUE(waitUntil([&] { return shellEnded = shellEnded || ::waitpid(shell, &shellStatus, WNOHANG) == shell; },
                              10000));
        EXPECT_TRUE(WIFSIGNALED(shellStatus) && WTERMSIG(shellStatus) == SIGHUP) << shellStatus;

        // Mivo answers on its channel, twice, after the hang-up: had it had the SIGHUP, it would
        // have quit at the first.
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
        // Its output goes to the file next to its log, which keeps its log lines: they are not
        // written to the output a second time (Qt writes a message out before the line is queued
        // for the log file).
        ASSERT_TRUE(appLog().contains(QStringLiteral(" started from "))) << appLog().toStdString();
        QFile output(dataFile(QStringLiteral("mivo-output.log")));
        ASSERT_TRUE(output.open(QIODevice::ReadOnly));
        const QByteArray written = output.readAll();
        EXPECT_FALSE(written.contains(" started from ")) << written.toStdString();

        // It quits cleanly when asked.
        ASSERT_EQ(::kill(mivo, SIGTERM), 0);
        ASSERT_TRUE(waitUntil(ended, 30000));
        EXPECT_TRUE(WIFEXITED(mivoStatus) && WEXITSTATUS(mivoStatus) == 0) << mivoStatus;
    }
}

// run.sh's start step for a Mivo that ends at once: without a display, or with one that nobody
// serves. It says so with what Mivo wrote and fails, instead of saying Mivo started. The output
// file, longer than its limit from earlier runs, keeps only its end, in whole lines.
TEST_F(ProgramEnd, TheStartStepOfAMivoThatEndsAtOnceShowsWhatItWroteAndFails)
{
    int unserved = 7341;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unserved)))
        ++unserved;
    struct Case {
        const char* name;
        QString display;
        QString said;
    };
    const Case cases[] = {
        {"no display", QString(), QStringLiteral("Mivo needs a graphical session")},
        {"a display nobody serves", QLatin1Char(':') + QString::number(unserved),
         QStringLiteral("could not connect to display")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTemporaryHome();
        SetUp();
        // Earlier runs' output: 200,000 bytes in lines of 40.
        QDir().mkpath(dataFile(QString()));
        QFile earlier(dataFile(QStringLiteral("mivo-output.log")));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        for (int line = 0; line < 5000; ++line)
            earlier.write(QStringLiteral("an earlier run wrote its line %1\n").arg(line, 9, 10, QLatin1Char('0')).toUtf8());
        earlier.close();

        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!c.display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), c.display);
        EndsWithTheTest guard(temporaryHome());
        ASSERT_TRUE(guard.ready());
        const int equals = int(guard.mark().indexOf('='));
        env.insert(QString::fromLatin1(guard.mark().left(equals)), QString::fromLatin1(guard.mark().mid(equals + 1)));
        QProcess step;
        step.setProcessEnvironment(env);
        test::endWithTestProcess(step);
        step.start(QStringLiteral("bash"),
                   {QStringLiteral("-c"), QStringLiteral("source '%1' && mivo_start_detached '%2'")
                                              .arg(QStringLiteral(MIVO_SOURCE_DIR "/scripts/start-mivo.sh"), program)});
        ASSERT_TRUE(waitUntil([&] { return step.state() == QProcess::NotRunning; }));
        const QString said = QString::fromUtf8(step.readAllStandardError());
        EXPECT_EQ(step.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(step.exitCode(), 1) << said.toStdString();
        EXPECT_TRUE(said.startsWith(QStringLiteral("Mivo ended at once (status "))) << said.toStdString();
        EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("an earlier run"))) << said.toStdString();

        QFile output(dataFile(QStringLiteral("mivo-output.log")));
        ASSERT_TRUE(output.open(QIODevice::ReadOnly));
        const QByteArray written = output.readAll();
        EXPECT_LE(written.size(), 65536 + 8192);
        EXPECT_TRUE(written.startsWith("an earlier run wrote its line ")) << written.left(200).toStdString();
        EXPECT_TRUE(written.contains("an earlier run wrote its line 000004999\n"));
        EXPECT_FALSE(written.contains("an earlier run wrote its line 000000000\n"));
        EXPECT_EQ(written.count(c.said.toUtf8()), 1) << written.right(2000).toStdString();
    }
}

// A session bus of the test's own with a GNOME Keyring daemon on it, in the temporary home, which
// is then stopped where it is: a keyring that never answers, as one waiting for the user.
class StoppedKeyring {
public:
    explicit StoppedKeyring(const QString& home) : address_(QStringLiteral("unix:path=") + home + QStringLiteral("/bus"))
    {
        bus_.setProcessChannelMode(QProcess::MergedChannels);
        test::endWithTestProcess(bus_);
        bus_.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                    QStringLiteral("--address=") + address_});
        if (!waitUntil([&] { return QFileInfo::exists(home + QStringLiteral("/bus")); }, 20000))
            return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        daemon_.setProcessEnvironment(env);
        daemon_.setProcessChannelMode(QProcess::MergedChannels);
        test::endWithTestProcess(daemon_);
        daemon_.start(QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!daemon_.waitForStarted(5000))
            return;
        daemon_.write("test-password");
        daemon_.closeWriteChannel();
        // Once it owns the Secret Service's name (asking who owns it starts nothing).
        const QString connection = QStringLiteral("mivo-test-keyring-bus");
        {
            QDBusConnection bus = QDBusConnection::connectToBus(address_, connection);
            QDBusConnectionInterface* interface = bus.interface();
            owned_ = interface && waitUntil([&] {
                         const QDBusReply<uint> owner = interface->servicePid(QStringLiteral("org.freedesktop.secrets"));
                         return owner.isValid() && qint64(owner.value()) == daemon_.processId();
                     }, 20000);
        }
        QDBusConnection::disconnectFromBus(connection);
        if (owned_)
            ::kill(pid_t(daemon_.processId()), SIGSTOP);
    }
    ~StoppedKeyring()
    {
        for (QProcess* process : {&daemon_, &bus_})
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                ::kill(pid_t(process->processId()), SIGCONT);
                process->waitForFinished(5000);
            }
    }
    bool ready() const { return owned_; }
    const QString& address() const { return address_; }
    QByteArray log() { return bus_.readAll() + daemon_.readAll(); }

private:
    QString address_;
    QProcess bus_;
    QProcess daemon_;
    bool owned_ = false;
};

// Whether the process has a thread of this name.
bool hasThread(qint64 pid, const QByteArray& name)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return true;
    }
    return false;
}

// The signals whose bits are set in a mask of /proc/<pid>/status ("SigCgt", "SigIgn").
std::optional<quint64> signalMask(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().toULongLong(nullptr, 16);
    return std::nullopt;
}

constexpr quint64 bit(int signal)
{
    return quint64(1) << (signal - 1);
}

// A quit signal while the keyring does not answer (its calls take up to 30 s each, and Mivo asks
// it for the league sign-in as it starts): Mivo saves the session, says that it quits without the
// keyring calls still waiting and exits cleanly soon after, instead of waiting for them. From the
// first quit signal on, a second one ends it at once.
TEST_F(ProgramEnd, AQuitSignalEndsMivoSoonWhenTheKeyringDoesNotAnswer)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon here";
    StoppedKeyring keyring(home);
    ASSERT_TRUE(keyring.ready()) << keyring.log().right(3000).toStdString();
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.address());
    const SessionRecord kept = keepSession();

    // Once Mivo has started and waits for the keyring (its keyring worker runs from the first call).
    const auto startWaitingForTheKeyring = [&]() -> QProcess& {
        QProcess& mivo = Program::start({}, env);
        EXPECT_TRUE(waitUntil([&] {
            return appLog().count(QStringLiteral(" started from ")) == int(copies.size()) &&
                   hasThread(mivo.processId(), "mivo.keyring");
        })) << appLog().toStdString() << mivo.readAll().toStdString();
        return mivo;
    };

    // Ended by one SIGTERM, cleanly, well within the time of one keyring call.
    QProcess& first = startWaitingForTheKeyring();
    QElapsedTimer took;
    took.start();
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGTERM), 0);
    EXPECT_TRUE(exitedCleanly(first, 20000)) << took.elapsed() << " ms" << first.readAll().toStdString();
    const QString log = appLog();
    EXPECT_TRUE(log.contains(QStringLiteral("asked to quit (SIGTERM); quitting"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("quitting during a session: it is kept, and the next start resumes it")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("keyring: it did not answer; quitting without the keyring calls still "
                                            "waiting (what they would have changed in the keyring is not changed)")))
        << log.toStdString();
    EXPECT_EQ(dataJson(QStringLiteral("session.json")).value(QStringLiteral("id")).toString(), kept.id);

    // After the first quit signal SIGTERM and SIGINT have their default effect: the second one ends
    // it. (SIGHUP stays caught: a closed terminal sends it twice.)
    for (const auto& [signal, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}}) {
        SCOPED_TRACE(name);
        QProcess& second = startWaitingForTheKeyring();
        const qint64 pid = second.processId();
        const std::optional<quint64> caught = signalMask(pid, "SigCgt");
        ASSERT_TRUE(caught);
        EXPECT_EQ(*caught & (bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP)), bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP));
        ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
        EXPECT_TRUE(waitUntil([&] {
            const std::optional<quint64> now = signalMask(pid, "SigCgt");
            return second.state() == QProcess::NotRunning || !now || (*now & (bit(SIGTERM) | bit(SIGINT))) == 0;
        }, 20000));
        ::kill(pid_t(pid), signal);
        EXPECT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
        // Ended by the second signal, or cleanly already.
        EXPECT_TRUE((second.exitStatus() == QProcess::CrashExit) ||
                    (second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0))
            << second.exitStatus() << " " << second.exitCode();
    }
}

// Closing the terminal that Mivo runs in (in the foreground) hangs it up twice: the shell passes
// its own SIGHUP on to its jobs, and the kernel sends the foreground another one as the shell
// ends. That is one quit, not a second one: Mivo quits cleanly and keeps the session.
TEST_F(ProgramEnd, TheHangUpThatAClosedTerminalSendsTwiceQuitsCleanly)
{
    const SessionRecord kept = keepSession();
    QProcess& mivo = start();
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral(" started from ")) == 1; }))
        << appLog().toStdString() << mivo.readAll().toStdString();
    const double counted = kept.activeSecondsOrZero();
    ASSERT_TRUE(waitUntil([&] { return savedSeconds() > counted; })) << appLog().toStdString();

    const qint64 pid = mivo.processId();
    ASSERT_EQ(::kill(pid_t(pid), SIGHUP), 0);
    // The first one has been caught (SIGTERM and SIGINT now end it at once).
    EXPECT_TRUE(waitUntil([&] {
        const std::optional<quint64> caught = signalMask(pid, "SigCgt");
        return mivo.state() == QProcess::NotRunning || !caught || (*caught & (bit(SIGTERM) | bit(SIGINT))) == 0;
    }));
    ::kill(pid_t(pid), SIGHUP);
    EXPECT_TRUE(exitedCleanly(mivo, 30000)) << mivo.exitStatus() << " " << mivo.exitCode();
    const QString log = appLog();
    EXPECT_EQ(log.count(QStringLiteral("asked to quit (SIGHUP); quitting")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("quitting during a session: it is kept, and the next start resumes it")), 1)
        << log.toStdString();
    EXPECT_EQ(dataJson(QStringLiteral("session.json")).value(QStringLiteral("id")).toString(), kept.id);
}

// Started under nohup, which makes it ignore SIGHUP: closing the terminal does not end it. It
// leaves SIGHUP ignored; SIGTERM still quits it.
TEST_F(ProgramEnd, ASignalIgnoredAtStartStaysIgnored)
{
    copies.push_back(std::make_unique<QProcess>());
    QProcess& mivo = *copies.back();
    mivo.setProcessEnvironment(environment());
    mivo.setProcessChannelMode(QProcess::MergedChannels);
    test::endWithTestProcess(mivo);
    mivo.start(QStringLiteral("nohup"), {program});
    ASSERT_TRUE(waitUntil([&] { return appLog().contains(QStringLiteral(" started from ")); }))
        << appLog().toStdString() << mivo.readAll().toStdString();
    const qint64 pid = mivo.processId();
    const std::optional<quint64> ignored = signalMask(pid, "SigIgn");
    const std::optional<quint64> caught = signalMask(pid, "SigCgt");
    ASSERT_TRUE(ignored && caught);
    EXPECT_TRUE(*ignored & bit(SIGHUP));
    EXPECT_FALSE(*caught & bit(SIGHUP));
    EXPECT_EQ(*caught & (bit(SIGTERM) | bit(SIGINT)), bit(SIGTERM) | bit(SIGINT));

    ASSERT_EQ(::kill(pid_t(pid), SIGHUP), 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    EXPECT_TRUE(exitedCleanly(mivo, 30000)) << mivo.exitStatus() << " " << mivo.exitCode();
    const QString log = appLog();
    EXPECT_TRUE(log.contains(QStringLiteral("asked to quit (SIGTERM); quitting"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("SIGHUP"))) << log.toStdString();
}

} // namespace
} // namespace mivo::test
