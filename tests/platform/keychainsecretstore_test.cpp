#include "support/fakesecretstore.h"
#include "support/testenvironment.h"

#include "platform/linux/keychainsecretstore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace mivo {

namespace {

// No session bus: the keyring cannot be reached. Set before the first D-Bus use of this process.
class NoKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                QFile::encodeName(QStringLiteral("unix:path=") + test::temporaryHome() +
                                  QStringLiteral("/no-bus")));
    }
};

// Whether any file under the temporary home holds these bytes.
bool anyFileHolds(const QByteArray& bytes)
{
    QDirIterator it(test::temporaryHome(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes))
            return true;
    }
    return false;
}

} // namespace

TEST_F(NoKeyring, ReadsGiveNothingAndChangesFailWithoutAPlainTextFallback)
{
    KeychainSecretStore store(5s);
    const QByteArray secret = "tok-3f9a-never-on-disk";
    const int added = store.add(QStringLiteral("com.dorvanest.mivo.test"), QStringLiteral("token"),
                                QStringLiteral("Mivo Test"), secret);
    EXPECT_NE(added, SecretOk);
    EXPECT_NE(added, SecretTimedOut);
    EXPECT_EQ(store.read(QStringLiteral("com.dorvanest.mivo.test"), QStringLiteral("token")),
              std::nullopt);
    EXPECT_NE(store.remove(QStringLiteral("com.dorvanest.mivo.test"), QStringLiteral("token")),
              SecretOk);
    EXPECT_FALSE(anyFileHolds(secret));
}

TEST_F(NoKeyring, TheProcessWideStoreIsTheKeyringUnlessADoubleIsInstalled)
{
    EXPECT_EQ(&secretStore(), &keychainSecretStore());
    {
        test::FakeSecretStore fake;
        EXPECT_EQ(&secretStore(), &fake);
    }
    EXPECT_EQ(&secretStore(), &keychainSecretStore());
}

} // namespace mivo
