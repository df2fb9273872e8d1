// The keyring layer against a real Secret Service: a GNOME Keyring daemon of this test alone, in
// the temporary home, with its login keyring unlocked, on a private session bus. The scenario runs
// in a child of this test under dbus-run-session: the session bus outlives every client in it
// (a client whose bus goes away is ended by GLib), and goes away with the child.
#include "support/childprocess.h"
#include "support/testenvironment.h"

#include "platform/linux/keychainsecretstore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace mivo {

namespace {

constexpr char kChildVariable[] = "MIVO_KEYRING_CHILD";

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

} // namespace

TEST(DesktopKeyring, Child)
{
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP() << "runs only as the child of DesktopKeyring.AddReadReplaceAndRemoveAnItem";
    KeyringDaemon daemon;
    ASSERT_TRUE(daemon.ready()) << daemon.log().right(3000).toStdString();

    KeychainSecretStore store(20s);
    const QString service = QStringLiteral("com.dorvanest.mivo.test");
    const QString account = QStringLiteral("token");
    EXPECT_EQ(store.read(service, account), std::nullopt);
    // The keyring answers, although it has no such item.
    EXPECT_EQ(store.check(service), SecretOk);
    // Removing an item that is not there: the Secret Service calls that done.
    const int removed = store.remove(service, account);
    EXPECT_TRUE(removed == SecretOk || removed == SecretNotFound) << removed;
    const QByteArray secret = QStringLiteral("tök-€-🙂").toUtf8();
    ASSERT_EQ(store.add(service, account, QStringLiteral("Mivo Test"), secret), SecretOk);
    EXPECT_EQ(store.read(service, account), secret);
    // Another account of the same service is another item.
    EXPECT_EQ(store.read(service, QStringLiteral("other")), std::nullopt);
    ASSERT_EQ(store.add(service, account, QStringLiteral("Mivo Test"), "second"), SecretOk);
    EXPECT_EQ(store.read(service, account), QByteArray("second"));
    EXPECT_EQ(store.remove(service, account), SecretOk);
    EXPECT_EQ(store.read(service, account), std::nullopt);
    // Bytes that are not text come back unchanged too.
    const QByteArray bytes("\xff\x00\x80tail", 7);
    ASSERT_EQ(store.add(service, account, {}, bytes), SecretOk);
    EXPECT_EQ(store.read(service, account), bytes);
    EXPECT_EQ(store.remove(service, account), SecretOk);

    // A keyring that does not answer within the limit: the read says so, and does not pass for
    // "no such item"; once the keyring goes on, the item reads again.
    ASSERT_EQ(store.add(service, account, {}, "kept"), SecretOk);
    KeychainSecretStore impatient(1s);
    daemon.pause(true);
    QByteArray answer;
    EXPECT_EQ(impatient.readItem(service, account, answer), SecretTimedOut);
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_EQ(impatient.read(service, account), std::nullopt);
    daemon.pause(false);
    EXPECT_EQ(store.readItem(service, account, answer), SecretOk);
    EXPECT_EQ(answer, "kept");
    EXPECT_EQ(store.readItem(service, QStringLiteral("other"), answer), SecretNotFound);
    EXPECT_EQ(store.remove(service, account), SecretOk);
}

TEST(DesktopKeyring, AddReadReplaceAndRemoveAnItem)
{
    const QString runSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (runSession.isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon here";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    child.setProcessEnvironment(environment);
    child.start(runSession, {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                             QStringLiteral("--gtest_filter=DesktopKeyring.Child")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAllStandardOutput();
    const QByteArray errors = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.right(4000).toStdString() << errors.right(4000).toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.right(4000).toStdString();
}

} // namespace mivo
