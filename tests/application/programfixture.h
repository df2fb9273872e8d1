#pragma once

// The built Mivo program run as a user starts it, in a home of its own: a session without
// systemd, a session bus, a tray or the filter program, so that Mivo runs as a normal application,
// as on a plain desktop. Shared by the tests that start the program itself.
#include "core/records.h"
#include "support/childprocess.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mivo::test {

// Whether the condition held within the time. It is asked once a round (once more after the time
// is up) and its first yes is the answer: a condition may be true for a moment only, or keep
// what it found, as the filter's process it saw.
inline bool waitUntil(const std::function<bool()>& condition, int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const bool late = clock.elapsed() >= ms;
        if (condition())
            return true;
        if (late)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// A listener of another user on `path`: a child of this process that binds the socket, becomes
// the user "nobody" and listens (the listener's user, as the kernel tells a client, is the one
// that called listen()). One that takes connections passes whatever it reads to `received`; one
// that never takes any owns its socket file too, and has as many connections waiting as it lets
// wait, so that one more neither gets through nor is refused.
struct OtherUsersListener {
    enum class Takes { connections, nothing };
    pid_t child = -1;
    int received = -1;

    explicit OtherUsersListener(const QString& path, Takes takes = Takes::connections)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        const bool accepts = takes == Takes::connections;
        child = ::fork();
        if (child == 0) {
            // Only system calls from here on: the test process has other threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                (!accepts && ::chown(address.sun_path, 65534, 65534) != 0) || ::setgid(65534) != 0 ||
                ::setuid(65534) != 0 || ::listen(listener, accepts ? 16 : 0) != 0)
                ::_exit(1);
            if (!accepts) {
                // Its own connections fill the queue; nothing ever takes them.
                for (int waiting = 0; waiting < 64; ++waiting) {
                    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                    if (connection < 0 ||
                        ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                        break;
                }
                (void)::write(ready[1], "r", 1);
                for (;;)
                    ::pause();
            }
            (void)::write(ready[1], "r", 1);
            for (int connection; (connection = ::accept(listener, nullptr, nullptr)) >= 0; ::close(connection)) {
                char buffer[256];
                for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;)
                    (void)::write(fds[1], buffer, size_t(n));
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        ::close(ready[1]);
        received = fds[0];
        char answer = 0;
        if (child < 0 || ::read(ready[0], &answer, 1) != 1)
            child = -1;
        ::close(ready[0]);
    }
    ~OtherUsersListener()
    {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (received >= 0)
            ::close(received);
    }
    bool listening() const { return child > 0; }
    // What the listener has read so far.
    QByteArray bytesReceived() const
    {
        QByteArray bytes;
        ::fcntl(received, F_SETFL, O_NONBLOCK);
        char buffer[256];
        for (ssize_t n; (n = ::read(received, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        return bytes;
    }
};

// The environment of a user's session in `home` without systemd, a session bus or a tray, with
// the filter's socket and program at the given paths.
inline QProcessEnvironment userEnvironment(const QString& home, const QString& filterSocket,
                                           const QString& filterProgram)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    for (const auto& [name, folder] : {std::pair{"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/config"},
                                       {"XDG_CACHE_HOME", "/cache"}, {"XDG_STATE_HOME", "/state"},
                                       {"XDG_RUNTIME_DIR", "/runtime"}, {"XDG_DATA_DIRS", "/xdg-data-dirs"},
                                       {"MIVO_NETEXT_DIR", "/state/netext"}})
        env.insert(QLatin1String(name), home + QLatin1String(folder));
    env.insert(QStringLiteral("MIVO_BUNDLE_PATH"), QStringLiteral("/Applications/Mivo.app"));
    env.insert(QStringLiteral("MIVO_FILTER_SOCKET"), filterSocket);
    env.insert(QStringLiteral("MIVO_FILTER_PROGRAM"), filterProgram);
    for (const char* name : {"MIVO_AGENT", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    return env;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(program))
            GTEST_SKIP() << "the Mivo program is not built";
        for (const char* folder : {"/data", "/config", "/cache", "/state", "/runtime", "/xdg-data-dirs"})
            QDir().mkpath(home + QLatin1String(folder));
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void TearDown() override
    {
        for (const auto& process : copies)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
    }

    // A user's session without systemd, a session bus, a tray or the filter program: Mivo runs
    // as a normal application, as on a plain desktop.
    QProcessEnvironment environment() const
    {
        return userEnvironment(home, home + QStringLiteral("/runtime/mivo-filter.sock"),
                               home + QStringLiteral("/no-filter-program"));
    }

    // The environment of a copy whose end is looked at, in the sanitizer build: the leak check at
    // its exit lets through only what Qt's GUI and Quick libraries allocate themselves and leave at
    // exit (exitleaks.supp); what the program's own code leaks on its way out still fails it.
    static QProcessEnvironment endingCleanly(QProcessEnvironment env)
    {
        const QString options = env.value(QStringLiteral("LSAN_OPTIONS"));
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   (options.isEmpty() ? QString() : options + QLatin1Char(':')) +
                       QStringLiteral("print_suppressions=0:suppressions=" MIVO_SOURCE_DIR
                                      "/tests/application/exitleaks.supp"));
        return env;
    }

    QProcess& start(const QStringList& arguments, const QProcessEnvironment& env)
    {
        copies.push_back(std::make_unique<QProcess>());
        QProcess& process = *copies.back();
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        test::endWithTestProcess(process);
        process.start(program, arguments);
        return process;
    }
    QProcess& start(const QStringList& arguments = {}) { return start(arguments, environment()); }

    static bool exitedCleanly(QProcess& process, int ms = 60000) { return exitedWith(process, 0, ms); }
    static bool exitedWith(QProcess& process, int status, int ms = 60000)
    {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, ms) &&
               process.exitStatus() == QProcess::NormalExit && process.exitCode() == status;
    }

    // A copy started with `arguments` that cannot hand them over: within a few seconds it ends
    // with status 1, having written `line` to standard error and to the log.
    void expectSaysAndFails(const QStringList& arguments, const QProcessEnvironment& env, const QString& line)
    {
        QElapsedTimer took;
        took.start();
        QProcess& copy = start(arguments, env);
        EXPECT_TRUE(exitedWith(copy, 1, 20000)) << copy.exitCode();
        EXPECT_LT(took.elapsed(), 10000);
        const QString output = QString::fromUtf8(copy.readAll());
        EXPECT_TRUE(output.contains(QStringLiteral("Mivo: ") + line + QLatin1Char('\n'))) << output.toStdString();
        EXPECT_TRUE(waitUntil([&] { return appLog().contains(line); }, 5000)) << appLog().toStdString();
    }

    QString dataFile(const QString& name) const { return home + QStringLiteral("/data/Mivo/") + name; }
    QString appLog() const
    {
        QFile file(dataFile(QStringLiteral("mivo-app.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // A JSON file of the data folder; empty when it is missing or no object.
    QJsonObject dataJson(const QString& name) const
    {
        QFile file(dataFile(name));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    // A keyed session that started ten minutes ago, kept in "session.json" by an earlier run for
    // the next start to resume.
    SessionRecord keepSession() const
    {
        SessionRecord record;
        record.id = QStringLiteral("5E551011-0000-4000-8000-0000000000AB");
        record.startedAt = QDateTime::currentDateTimeUtc().addSecs(-600);
        record.endsAt = record.startedAt.addDays(365);
        record.minutes = 525600;
        record.sites = record.domains = {QStringLiteral("news.example")};
        record.activeSeconds = 300.0;
        QDir().mkpath(dataFile(QString()));
        QFile file(dataFile(QStringLiteral("session.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(record.encode().value_or(QByteArray()));
        return record;
    }
    // The running session's id and start; empty when there is none.
    QString session() const
    {
        QFile file(dataFile(QStringLiteral("session.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        return record.value(QStringLiteral("id")).toString() + QLatin1Char(' ') +
               record.value(QStringLiteral("startedAt")).toVariant().toString();
    }

    const QString program = QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/MacOS/Mivo");
    const QString home = temporaryHome() + QStringLiteral("/user");
    std::vector<std::unique_ptr<QProcess>> copies;
};

} // namespace mivo::test
