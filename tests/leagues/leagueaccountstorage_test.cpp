#include "support/applogfile.h"
#include "support/fakesecretstore.h"

#include "leagues/leagueaccountstorage.h"
#include "leagues/leaguemodel.h"
#include "platform/datadirectory.h"
#include "platform/secretstore.h"

#include <QCoreApplication>
#include <QTest>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace mivo {

namespace {

class LeagueAccountStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(dataDirectory()).removeRecursively();
        QDir().mkpath(dataDirectory());
        test::clearAppLog();
    }
    static QString accountPath() { return dataFilePath(QStringLiteral("league-account.json")); }
    // The keyring work done off the main thread has finished, and its answers have come back.
    static void settled()
    {
        drainKeyringCalls();
        QCoreApplication::processEvents();
    }

    test::FakeSecretStore keyring;
};

} // namespace

TEST_F(LeagueAccountStorage, TokenGoesIntoOneKeyringItemAndComesBackUnchanged)
{
    const QString token = QStringLiteral("tök-€-🙂-42");
    saveToken(token);
    settled();
    const auto item = keyring.item(QStringLiteral("com.dorvanest.mivo.league"), QStringLiteral("token"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->label, QStringLiteral("Mivo Leagues"));
    EXPECT_EQ(item->secret, token.toUtf8());
    EXPECT_EQ(readToken(), token);
    saveToken(QStringLiteral("second"));
    EXPECT_EQ(readToken(), QStringLiteral("second"));
    settled();
    EXPECT_EQ(keyring.itemCount(), 1);
    EXPECT_TRUE(test::appLogMessages().isEmpty());
}

TEST_F(LeagueAccountStorage, SavingNoTokenDeletesItQuietlyEvenTwice)
{
    saveToken(QStringLiteral("t"));
    saveToken(std::nullopt);
    EXPECT_EQ(readToken(), std::nullopt);
    saveToken(std::nullopt);
    EXPECT_EQ(readToken(), std::nullopt);
    settled();
    EXPECT_EQ(keyring.itemCount(), 0);
    EXPECT_TRUE(test::appLogMessages().isEmpty());
}

TEST_F(LeagueAccountStorage, AnItemThatIsNotUtf8ReadsAsNoToken)
{
    keyring.put(QStringLiteral("com.dorvanest.mivo.league"), QStringLiteral("token"),
                QByteArray("\xff\xfe\x80", 3));
    EXPECT_EQ(readToken(), std::nullopt);
}

TEST_F(LeagueAccountStorage, AFailedSaveIsLoggedWithItsStatusAndLeavesNoToken)
{
    saveToken(QStringLiteral("old"));
    settled();
    keyring.setAddStatus(SecretAccessDenied);
    saveToken(QStringLiteral("new-secret-token"));
    settled();
    EXPECT_EQ(readToken(), std::nullopt);
    EXPECT_EQ(test::appLogMessages(),
              QStringList({"league: couldn't save token to the Keychain (4)"}));
    EXPECT_FALSE(test::appLogText().contains(QStringLiteral("new-secret-token")));
}

TEST_F(LeagueAccountStorage, WithoutAKeyringThereIsNoTokenAndSavingIsLogged)
{
    keyring.setAvailable(false);
    saveToken(QStringLiteral("abc"));
    settled();
    EXPECT_EQ(readToken(), std::nullopt);
    EXPECT_EQ(test::appLogMessages(),
              QStringList({"league: couldn't save token to the Keychain (5)"}));
}

TEST_F(LeagueAccountStorage, AStalledKeyringNeverHoldsUpTheMainThread)
{
    saveAccount(LeagueAccount{QStringLiteral("u1"), QStringLiteral("Ann")});
    keyring.put(QStringLiteral("com.dorvanest.mivo.league"), QStringLiteral("token"), "kept");
    // The keyring waits for the user to unlock it: the model starts without the account and
    // gets it once the keyring answers; saving does not wait either.
    keyring.setStalled(true);
    LeagueModel model;
    EXPECT_FALSE(model.account());
    EXPECT_FALSE(tokenLoaded());
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyring.stalledCalls() == 1; }));
    keyring.setStalled(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.account().has_value(); }));
    EXPECT_EQ(readToken(), QStringLiteral("kept"));
    keyring.setStalled(true);
    saveToken(QStringLiteral("next"));
    EXPECT_EQ(readToken(), QStringLiteral("next"));
    keyring.setStalled(false);
    settled();
    EXPECT_EQ(keyring.item(QStringLiteral("com.dorvanest.mivo.league"), QStringLiteral("token"))->secret, "next");
}

// A keyring that does not answer in time says nothing about the token: a read that got no answer
// is not taken for "no token", it is logged, the main thread never asks again by itself, and the
// next ask off the main thread reads the token. A save that got no answer leaves it not known.
TEST_F(LeagueAccountStorage, AReadThatGotNoAnswerLeavesTheTokenNotKnownUntilAskedAgain)
{
    const QString service = QStringLiteral("com.dorvanest.mivo.league");
    keyring.put(service, QStringLiteral("token"), "kept");
    const auto load = [] {
        bool done = false;
        loadToken(QCoreApplication::instance(), [&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }));
    };
    for (const int status : {int(SecretTimedOut), int(SecretNoKeyring), int(SecretOtherError)}) {
        SCOPED_TRACE(status);
        setSecretStore(&keyring); // the store installed again: nothing of it is known yet
        keyring.setFailStatus(status);
        test::clearAppLog();
        load();
        EXPECT_FALSE(tokenLoaded());
        EXPECT_EQ(tokenFailure(), status);
        const int reads = keyring.reads();
        EXPECT_EQ(readToken(), std::nullopt);
        EXPECT_EQ(keyring.reads(), reads);
        EXPECT_TRUE(test::appLogMessages().contains(
            QStringLiteral("league: the keyring didn't answer (%1); the League account isn't known until it does")
                .arg(status)));
        keyring.setFailStatus(SecretOk);
        load();
        EXPECT_TRUE(tokenLoaded());
        EXPECT_EQ(tokenFailure(), SecretOk);
        EXPECT_EQ(readToken(), QStringLiteral("kept"));
    }
    keyring.setFailStatus(SecretTimedOut);
    bool kept = true;
    bool saved = false;
    saveToken(QStringLiteral("next"), [&](bool ok) {
        kept = ok;
        saved = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved; }));
    EXPECT_FALSE(kept);
    EXPECT_FALSE(tokenLoaded());
    EXPECT_EQ(readToken(), std::nullopt);
}

TEST_F(LeagueAccountStorage, AccountFileHoldsExactlyIdAndNameAndGoesAwayWithNone)
{
    saveAccount(std::nullopt);  // nothing there: nothing happens
    EXPECT_FALSE(QFile::exists(accountPath()));
    saveAccount(LeagueAccount{QStringLiteral("u1"), QStringLiteral("Ann")});
    QFile file(accountPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(object.size(), 2);
    EXPECT_EQ(object[QStringLiteral("id")].toString(), QStringLiteral("u1"));
    EXPECT_EQ(object[QStringLiteral("name")].toString(), QStringLiteral("Ann"));
    EXPECT_EQ(readAccountFile(), (LeagueAccount{QStringLiteral("u1"), QStringLiteral("Ann")}));
    saveAccount(std::nullopt);
    EXPECT_FALSE(QFile::exists(accountPath()));
    EXPECT_EQ(readAccountFile(), std::nullopt);
}

TEST_F(LeagueAccountStorage, DamagedAccountFilesReadAsNoAccount)
{
    for (const QByteArray& text : {QByteArray("{"), QByteArray("[]"), QByteArray(R"({"id":1,"name":"x"})"),
                                  QByteArray(R"({"name":"x"})"), QByteArray(100000, '{'), QByteArray("\xff")}) {
        QFile file(accountPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        EXPECT_EQ(readAccountFile(), std::nullopt) << text.left(20).constData();
    }
}

} // namespace mivo
