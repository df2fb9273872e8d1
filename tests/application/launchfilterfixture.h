/*
 * Starts copies of the built program in a prepared home folder and watches them from outside. A
 * test first writes the stored configuration and, if wanted, a session, then calls start() and
 * polls with waitUntil(). What it polls are the files the copies leave (log, status,
 * configuration) and the filter socket, whose owner is matched to a copy through /proc. The copies
 * and their filter programs share one home and one socket path, so TearDown() waits until nobody
 * answers on that socket.
 */
#pragma once

// The built Mivo program and its filter program at launch, as a user meets them without systemd:
// the fixture the launch tests of the filter share.
#include "core/records.h"
#include "platform/clock.h"
#include "platform/linux/socketpeer.h"
#include "programfixture.h"
#include "support/childprocess.h"
#include "support/testenvironment.h"
#include "../filter/testnetwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <unistd.h>
#include <memory>
#include <optional>
#include <vector>

namespace mivo::test {

// configurationFile() builds its file name from this; filterProgram below spells the same name out
// again.
inline const QString identifier = QStringLiteral("com.dorvanest.mivo.filter");

class LaunchFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP() returns from this function only, so a derived SetUp() that calls this one
        // has to check IsSkipped() before it goes on.
        if (!QFileInfo::exists(program))
            GTEST_SKIP() << "the Mivo program is not built";
        // QFile does not create missing folders: the store functions and the marker below need
        // theirs to exist already.
        for (const char* folder : {"/data/Mivo", "/config", "/cache", "/state/netext", "/runtime", "/xdg-data-dirs"})
            QDir().mkpath(home + QLatin1String(folder));
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Set up once: the filter is activated at every launch.
        QFile marker(dataFile(QStringLiteral("onboarded")));
        // Opening for writing creates the file, which stays empty.
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }

    void TearDown() override
    {
        // Copies that a test has already ended are passed over. kill() sends SIGKILL, so a copy
        // cannot stop its filter program itself; the wait below covers the time that program takes
        // to go.
        for (const auto& process : copies)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        // The filter programs end with the copy that started them.
        EXPECT_TRUE(waitUntil([&] { return !filterPeer(); }, 10000));
    }

    // A user's session without systemd, a session bus or a tray; the filter program is the
    // given one (none by default).
    QProcessEnvironment environment(const QString& filterProgram = {}) const
    {
        // The parameter hides the member of the same name: a test that wants the built filter
        // program has to pass it. The default is a path at which the fixture creates nothing.
        return userEnvironment(home, socketPath,
                               filterProgram.isEmpty() ? home + QStringLiteral("/no-filter-program") : filterProgram);
    }

    QProcess& start(const QStringList& arguments, const QProcessEnvironment& env)
    {
        // The vector holds pointers, so the reference returned here stays valid when later copies
        // are added.
        copies.push_back(std::make_unique<QProcess>());
        QProcess& process = *copies.back();
        process.setProcessEnvironment(env);
        // What the copies and their filter programs say goes to one file, for failure messages.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Append keeps what earlier copies wrote when a test relaunches.
        process.setStandardOutputFile(home + QStringLiteral("/output.log"), QIODevice::Append);
        endWithTestProcess(process);
        process.start(program, arguments);
        return process;
    }

    QString dataFile(const QString& name) const { return home + QStringLiteral("/data/Mivo/") + name; }
    QString appLog() const
    {
        QFile file(dataFile(QStringLiteral("mivo-app.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QJsonObject json(const QString& path) const
    {
        QFile file(path);
        // A file that is absent, half written or not an object gives an empty object. Readers then
        // see "" or false, and a polling test simply tries again.
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    QString filterState() const { return json(dataFile(QStringLiteral("status.json"))).value(QStringLiteral("filter")).toString(); }
    QString configurationFile() const { return home + QStringLiteral("/state/netext/") + identifier + QStringLiteral(".json"); }
    QJsonObject storedVendor() const
    {
        return json(configurationFile()).value(QStringLiteral("providerConfiguration")).toObject()
            .value(QStringLiteral("vendorConfiguration")).toObject();
    }
    // A filter configuration as every installed Mivo has one: enabled, blocking nothing.
    void storeInactiveConfiguration() const
    {
        const QJsonObject vendor{{QStringLiteral("active"), false}, {QStringLiteral("endsAt"), 0.0},
                                 {QStringLiteral("domains"), QJsonArray()}, {QStringLiteral("sessionID"), QString()}};
        const QJsonObject provider{{QStringLiteral("filterSockets"), true}, {QStringLiteral("filterPackets"), false},
                                   {QStringLiteral("vendorConfiguration"), vendor}};
        // The file is flushed and closed when this object goes out of scope, so it is complete
        // before a later start().
        QFile file(configurationFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("enabled"), true},
                                             {QStringLiteral("localizedDescription"), QStringLiteral("Mivo")},
                                             {QStringLiteral("providerConfiguration"), provider}})
                       .toJson());
    }

    // A keyed session of a day that resumes at every launch.
    void storeKeyedSession() const
    {
        SessionRecord record;
        record.id = QStringLiteral("5A1E55ED-0000-4000-8000-00000000F17E");
        record.startedAt = now();
        // One day, in agreement with the 24 * 60 = 1440 minutes below.
        record.endsAt = now().addDays(1);
        record.minutes = 1440;
        record.sites = {QStringLiteral("blocked.test")};
        record.apps = {};
        record.domains = {QStringLiteral("blocked.test")};
        record.quitApps = {};
        record.test = false;
        QFile session(dataFile(QStringLiteral("session.json")));
        ASSERT_TRUE(session.open(QIODevice::WriteOnly));
        session.write(QJsonDocument(*record.toJson()).toJson());
    }

    // Who listens on the filter socket, and what it answers to "status".
    std::optional<SocketPeer> filterPeer() const
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        // Linux completes a connection once it is in the listener's queue, before the program
        // accepts it. A stopped program therefore still counts as a peer; only filterStatus()
        // shows whether it answers.
        if (!socket.waitForConnected(200))
            return std::nullopt;
        return socketPeer(socket);
    }
    QByteArray filterStatus() const
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (!socket.waitForConnected(500))
            return {};
        socket.write("status\n");
        socket.flush();
        QElapsedTimer clock;
        clock.start();
        // Ends at a full line, after about 2 s, or when the other side hangs up. A held program
        // accepts the connection but sends nothing, so the result is empty.
        while (!socket.canReadLine() && clock.elapsed() < 2000 && socket.state() == QLocalSocket::ConnectedState)
            socket.waitForReadyRead(100);
        return socket.readLine().trimmed();
    }
    static pid_t parentOf(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray line = stat.readAll();
        // The name in parentheses may itself hold spaces and parentheses, so the split starts
        // after the last one: "42 (a) b) S 7 42" leaves "S 7 42", and field 1 is the parent, 7.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 1 ? pid_t(fields.at(1).toInt()) : 0;
    }
    // The filter program of that copy, once it answers that it filters.
    std::optional<pid_t> filteringChildOf(const QProcess& copy) const
    {
        const std::optional<SocketPeer> peer = filterPeer();
        // A program left by a killed copy gets another parent from the kernel, so it is not taken
        // for the new copy's. The status question comes last because it can take seconds.
        if (!peer || parentOf(peer->pid) != pid_t(copy.processId()) || filterStatus() != "status filtering")
            return std::nullopt;
        return peer->pid;
    }
    // Connections waiting for the program of process pid to take them on its listening sockets.
    static int waitingConnections(pid_t pid)
    {
        // The program's sockets, by inode ("socket:[<inode>]").
        QSet<QByteArray> sockets;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        // Links to sockets point at no real path, and QDir lists such links only with
        // QDir::System.
        for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {};
            const ssize_t length = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target,
                                              sizeof target - 1);
            // readlink() adds no terminator, hence the explicit length; a descriptor closed
            // meanwhile gives -1 and an empty name.
            const QByteArray name(target, length > 0 ? length : 0);
            // "socket:[12345]" loses its first 8 characters and the last one, leaving "12345".
            if (name.startsWith("socket:["))
                sockets.insert(name.mid(8).chopped(1));
        }
        QProcess ss;
        // Unix sockets, listening only, no header line. This needs nothing from the program
        // itself, so it works while that is stopped.
        ss.start(QStringLiteral("ss"), {QStringLiteral("-xlH")});
        ss.waitForFinished(10000);
        int waiting = 0;
        // "u_str LISTEN <waiting> <backlog> <address> <inode> * 0"
        for (const QByteArray& line : ss.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // For "u_str LISTEN 1 4096 /path 12345 * 0", field 5 is the inode 12345 and field 2
            // adds 1. The size check drops the empty piece after the last newline.
            if (fields.size() > 5 && sockets.contains(fields.at(5)))
                waiting += fields.at(2).toInt();
        }
        return waiting;
    }
    std::string output() const
    {
        QFile file(home + QStringLiteral("/output.log"));
        // Only the last 4000 bytes, where the latest events are.
        return file.open(QIODevice::ReadOnly) ? file.readAll().right(4000).toStdString() : std::string();
    }

    // MIVO_BINARY_DIR has to be a string literal defined by the build, since it is joined to the
    // path at compile time.
    const QString program = QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/MacOS/Mivo");
    const QString filterProgram =
        QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/Library/SystemExtensions/com.dorvanest.mivo.filter");
    const QString home = temporaryHome() + QStringLiteral("/user");
    // Built from home, so it has to stay declared after it: members are initialised in order of
    // declaration.
    const QString socketPath = home + QStringLiteral("/runtime/filter.sock");
    std::vector<std::unique_ptr<QProcess>> copies;
};

} // namespace mivo::test
