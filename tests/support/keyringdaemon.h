#pragma once

// A GNOME Keyring daemon of the test alone, on the session bus the test runs on (a private one,
// made by dbus-run-session), with its keyrings in the test's temporary home.
#include "support/childprocess.h"
#include "support/testenvironment.h"

#include "platform/linux/keychainsecretstore.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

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
    // Locks the default collection (the login keyring), as the desktop does on a timeout or when
    // the user asks; reading its items then needs an unlock prompt. True once it is locked.
    static bool lockDefaultCollection()
    {
        const QString collection = defaultCollection();
        if (collection.isEmpty())
            return false;
        QDBusMessage lock = serviceCall(QStringLiteral("Lock"));
        lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)});
        if (QDBusConnection::sessionBus().call(lock, QDBus::Block, 20000).type() != QDBusMessage::ReplyMessage)
            return false;
        return collectionLocked(collection) == true;
    }
    // Unlocks it again with its password, without a prompt (as the desktop's login does). True
    // once it is unlocked.
    static bool unlockDefaultCollection()
    {
        const QString collection = defaultCollection();
        QDBusMessage open = serviceCall(QStringLiteral("OpenSession"));
        open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
        const QDBusMessage opened = QDBusConnection::sessionBus().call(open, QDBus::Block, 20000);
        if (collection.isEmpty() || opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
            return false;
        QDBusArgument master;
        master.beginStructure();
        master << qdbus_cast<QDBusObjectPath>(opened.arguments().at(1)) << QByteArray() << QByteArray(kPassword)
               << QStringLiteral("text/plain");
        master.endStructure();
        QDBusMessage unlock = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
            QStringLiteral("UnlockWithMasterPassword"));
        unlock << QVariant::fromValue(QDBusObjectPath(collection)) << QVariant::fromValue(master);
        if (QDBusConnection::sessionBus().call(unlock, QDBus::Block, 20000).type() != QDBusMessage::ReplyMessage)
            return false;
        return collectionLocked(collection) == false;
    }
    // What the daemon said, for a failure's message.
    QByteArray log() { return log_ += process_.readAll(); }

private:
    static constexpr char kPassword[] = "test-password";

    static QDBusMessage serviceCall(const QString& method)
    {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                              QStringLiteral("/org/freedesktop/secrets"),
                                              QStringLiteral("org.freedesktop.Secret.Service"), method);
    }
    static QString defaultCollection()
    {
        QDBusMessage alias = serviceCall(QStringLiteral("ReadAlias"));
        alias << QStringLiteral("default");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(alias, QDBus::Block, 20000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
            return {};
        const QString path = qdbus_cast<QDBusObjectPath>(reply.arguments().at(0)).path();
        return path == QLatin1String("/") ? QString() : path;
    }
    static std::optional<bool> collectionLocked(const QString& collection)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), collection,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 20000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
            return std::nullopt;
        return qdbus_cast<QDBusVariant>(reply.arguments().at(0)).variant().toBool();
    }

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
        process_.write(kPassword);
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

// Whether this machine has what a test on a private bus with a keyring daemon needs.
inline bool privateBusKeyringAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty();
}

// Runs this test program's test childTest (which checks childVariable to know it is the child)
// in a session bus of its own, made by dbus-run-session, and checks that it passed. The child
// ends with the test process.
inline void runOnAPrivateBus(const char* childVariable, const QString& childTest, int milliseconds = 180000)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(childVariable), QStringLiteral("1"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    child.setProcessEnvironment(environment);
    endWithTestProcess(child);
    child.start(QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")),
                {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=") + childTest});
    ASSERT_TRUE(child.waitForFinished(milliseconds));
    const QByteArray output = child.readAllStandardOutput();
    const QByteArray errors = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.right(6000).toStdString() << errors.right(4000).toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.right(6000).toStdString();
}

} // namespace mivo::test
