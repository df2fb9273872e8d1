#pragma once

// A GNOME Keyring daemon of the test alone, on the session bus the test runs on (a private one,
// made by dbus-run-session), with its keyrings in the test's temporary home.
#include "support/childprocess.h"
#include "support/testenvironment.h"

#include "platform/linux/keychainsecretstore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

namespace mivo::test {

// Starts the keyring daemon on the session bus; stops it when destroyed. A daemon that does not
// come up with its login keyring unlocked is started once more from an empty keyring folder.
class KeyringDaemon {
public:
    KeyringDaemon()
    {
        for (int attempt = 0; attempt < 2 && !ready_; ++attempt) {
            if (attempt > 0) {
                stop();
                QDir(keyrings()).removeRecursively();
            }
            ready_ = start();
        }
    }
    ~KeyringDaemon() { stop(); }
    bool ready() const { return ready_; }
    // Stops the daemon where it is, or lets it go on: a keyring that does not answer meanwhile.
    void pause(bool paused) { ::kill(pid_t(process_.processId()), paused ? SIGSTOP : SIGCONT); }
    // What the daemon said, for a failure's message.
    QByteArray log() { return log_ += process_.readAll(); }

private:
    static QString keyrings() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/keyrings"); }

    bool start()
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        test::endWithTestProcess(process_);
        process_.start(QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")),
                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                        QStringLiteral("--components=secrets")});
        if (!process_.waitForStarted(5000))
            return false;
        process_.write("test-password");
        process_.closeWriteChannel();
        // Up once its control socket and the unlocked login keyring exist.
        const QString control = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/keyring/control");
        const QString login = keyrings() + QStringLiteral("/login.keyring");
        if (!QTest::qWaitFor([&] { return QFile::exists(control) && QFile::exists(login); }, 20000))
            return false;
        // ... once it owns the Secret Service's bus name: a call to the service before that would
        // make the bus start another daemon of its own (D-Bus activation), one without the
        // unlocked keyring, which then asks for a password with a prompt. Asking who owns the
        // name starts nothing.
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        if (!bus || !QTest::qWaitFor(
                        [&] {
                            const QDBusReply<uint> owner = bus->servicePid(QStringLiteral("org.freedesktop.secrets"));
                            return owner.isValid() && qint64(owner.value()) == process_.processId();
                        },
                        20000))
            return false;
        // ... and once it keeps an item.
        KeychainSecretStore probe(std::chrono::seconds(5));
        const QString service = QStringLiteral("com.dorvanest.mivo.probe");
        const bool kept = QTest::qWaitFor(
            [&] { return probe.add(service, QStringLiteral("ready"), {}, "1") == SecretOk; }, 20000);
        probe.remove(service, QStringLiteral("ready"));
        return kept;
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        log_ += process_.readAll();
    }

    QProcess process_;
    QByteArray log_;
    bool ready_ = false;
};

} // namespace mivo::test
