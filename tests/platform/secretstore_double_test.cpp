#include "support/fakesecretstore.h"

#include <gtest/gtest.h>

namespace mivo {

TEST(FakeSecretStore, KeepsItemsPerServiceAndAccountAndPlaysAMissingKeyring)
{
    test::FakeSecretStore store;
    SecretStore& installed = secretStore();
    EXPECT_EQ(installed.add(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("L"), "one"),
              SecretOk);
    EXPECT_EQ(installed.read(QStringLiteral("s"), QStringLiteral("a")), QByteArray("one"));
    EXPECT_EQ(installed.read(QStringLiteral("s"), QStringLiteral("b")), std::nullopt);
    EXPECT_EQ(store.item(QStringLiteral("s"), QStringLiteral("a"))->label, QStringLiteral("L"));

    store.setAvailable(false);
    EXPECT_EQ(installed.read(QStringLiteral("s"), QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(installed.add(QStringLiteral("s"), QStringLiteral("c"), {}, "x"), SecretNoKeyring);
    store.setAvailable(true);

    EXPECT_EQ(installed.remove(QStringLiteral("s"), QStringLiteral("a")), SecretOk);
    EXPECT_EQ(installed.remove(QStringLiteral("s"), QStringLiteral("a")), SecretNotFound);
    EXPECT_EQ(store.itemCount(), 0);
}

} // namespace mivo
