// Finding the session bus without starting one, and the keyring without a session bus.
#include "support/testenvironment.h"

#include "platform/linux/keychainsecretstore.h"
#include "platform/linux/sessionbus.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace mivo {
namespace {

// Sets the two variables for one test and puts them back afterwards.
class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        address_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        hadAddress_ = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        runtime_ = qgetenv("XDG_RUNTIME_DIR");
        hadRuntime_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        folder_ = test::temporaryHome() + QStringLiteral("/session-bus-runtime");
        QDir(folder_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder_));
    }
    void TearDown() override
    {
        if (hadAddress_)
            qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (hadRuntime_)
            qputenv("XDG_RUNTIME_DIR", runtime_);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        QDir(folder_).removeRecursively();
    }

    QString folder_;

private:
    QByteArray address_, runtime_;
    bool hadAddress_ = false, hadRuntime_ = false;
};

TEST_F(SessionBusTest, FoundByItsAddressOrByItsSocketInTheRuntimeFolder)
{
    const struct Case {
        const char* name;
        const char* address;
        bool runtimeSet;
        bool socket;
        bool expected;
    } cases[] = {
        {"address", "unix:path=/nowhere/bus", true, false, true},
        {"socket in the runtime folder", nullptr, true, true, true},
        {"runtime folder without socket", nullptr, true, false, false},
        {"no runtime folder", nullptr, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.address)
            qputenv("DBUS_SESSION_BUS_ADDRESS", c.address);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.runtimeSet)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder_));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        QFile::remove(folder_ + QStringLiteral("/bus"));
        if (c.socket)
            QFile(folder_ + QStringLiteral("/bus")).open(QIODevice::WriteOnly);
        EXPECT_EQ(sessionBusExpected(), c.expected);
    }
}

TEST_F(SessionBusTest, WithoutASessionBusTheKeyringIsNotThere)
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder_));
    KeychainSecretStore store;
    EXPECT_EQ(store.read(QStringLiteral("com.dorvanest.mivo.test"), QStringLiteral("token")), std::nullopt);
    EXPECT_EQ(store.check(QStringLiteral("com.dorvanest.mivo.test")), SecretNoKeyring);
    EXPECT_EQ(store.add(QStringLiteral("com.dorvanest.mivo.test"), QStringLiteral("token"), {}, "secret"),
              SecretNoKeyring);
}

} // namespace
} // namespace mivo
