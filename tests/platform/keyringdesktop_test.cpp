// The keyring layer against a real Secret Service: a GNOME Keyring daemon of this test alone, in
// the temporary home, with its login keyring unlocked, on a private session bus. The scenario runs
// in a child of this test under dbus-run-session: the session bus outlives every client in it
// (a client whose bus goes away is ended by GLib), and goes away with the child.
#include "support/keyringdaemon.h"

#include "platform/linux/keychainsecretstore.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace mivo {

namespace {

constexpr char kChildVariable[] = "MIVO_KEYRING_CHILD";

} // namespace

TEST(DesktopKeyring, Child)
{
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP() << "runs only as the child of DesktopKeyring.AddReadReplaceAndRemoveAnItem";
    test::KeyringDaemon daemon;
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

    // A locked keyring whose unlock prompt cannot show (no prompter on this bus): the read says
    // that the keyring refused, not that there is no such item, also for an item that is not
    // there (the locked keyring may hold it). Once unlocked, the item reads again.
    ASSERT_TRUE(test::KeyringDaemon::lockDefaultCollection()) << daemon.log().right(3000).toStdString();
    answer.clear();
    EXPECT_EQ(store.readItem(service, account, answer), SecretAccessDenied);
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_EQ(store.readItem(service, QStringLiteral("other"), answer), SecretAccessDenied);
    ASSERT_TRUE(test::KeyringDaemon::unlockDefaultCollection()) << daemon.log().right(3000).toStdString();
    EXPECT_EQ(store.readItem(service, account, answer), SecretOk);
    EXPECT_EQ(answer, "kept");
    EXPECT_EQ(store.readItem(service, QStringLiteral("other"), answer), SecretNotFound);
    EXPECT_EQ(store.remove(service, account), SecretOk);
}

TEST(DesktopKeyring, AddReadReplaceAndRemoveAnItem)
{
    if (!test::privateBusKeyringAvailable())
        GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon here";
    test::runOnAPrivateBus(kChildVariable, QStringLiteral("DesktopKeyring.Child"));
}

} // namespace mivo
