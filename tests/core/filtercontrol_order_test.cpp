// A session started and ended at once while the filter is still starting, against a store that
// answers late and in any order: the configuration that stays is the inactive one, in every order
// in which the store's answers can arrive.
#include "support/completionorders.h"
#include "support/fakefiltermanager.h"
#include "support/fakesystemextensionmanager.h"
#include "support/faketime.h"

#include "core/filtercontrol.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace mivo {

namespace {

using test::FakeFilterManager;
using test::FakeSystemExtensionManager;

void settle()
{
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
}

QJsonObject vendor(bool active, double endsAt, const QStringList& domains, const QString& sessionID)
{
    return QJsonObject{{QStringLiteral("active"), active},
                       {QStringLiteral("endsAt"), endsAt},
                       {QStringLiteral("domains"), QJsonArray::fromStringList(domains)},
                       {QStringLiteral("sessionID"), sessionID}};
}

std::string text(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// When the activation request finishes, relative to the two applies.
enum class Activation { beforeStart, betweenStartAndEnd, afterEnd };

struct Case {
    const char* name;
    // What the store holds at launch: nothing, or a configuration and whether it is enabled.
    std::optional<QJsonObject> stored;
    bool storedEnabled;
    Activation activation;
};

// One run: the store's answers arrive in the order `orders` picks. Returns the most saves that
// were waiting for the store at one time.
std::size_t runOnce(const Case& c, test::CompletionOrders& orders)
{
    test::FakeTime time;
    FakeFilterManager manager;
    if (c.stored) {
        FilterProviderConfiguration configuration;
        configuration.filterSockets = true;
        configuration.vendorConfiguration = *c.stored;
        manager.stored.providerConfiguration = configuration;
        manager.stored.enabled = c.storedEnabled;
        manager.stored.localizedDescription = QStringLiteral("Mivo");
    }
    manager.holdCompletions = true;
    FakeSystemExtensionManager extensions;
    int startCompletions = 0;
    int endCompletions = 0;
    std::size_t mostSaves = 0;
    {
        FilterControl control(&manager, &extensions);
        control.activate();
        const auto finishActivation = [&] { EXPECT_TRUE(extensions.finish(0)); };
        if (c.activation == Activation::beforeStart)
            finishActivation();
        control.apply(true, time.now().addDays(365), {QStringLiteral("a.com"), QStringLiteral("www.a.com")},
                      QStringLiteral("S"), true, [&](const std::optional<PlatformError>&) { ++startCompletions; });
        if (c.activation == Activation::betweenStartAndEnd)
            finishActivation();
        control.apply(false, std::nullopt, {}, QString(), true,
                      [&](const std::optional<PlatformError>&) { ++endCompletions; });
        if (c.activation == Activation::afterEnd)
            finishActivation();

        for (int step = 0; settle(), !manager.held.empty(); ++step) {
            if (step >= 100) {
                ADD_FAILURE() << "the store never comes to rest";
                break;
            }
            std::size_t saves = 0;
            for (const auto& operation : manager.held)
                saves += operation.save ? 1 : 0;
            mostSaves = std::max(mostSaves, saves);
            manager.complete(orders.pick(manager.held.size()));
        }
        EXPECT_FALSE(control.storeBusy()) << orders.text();
    }
    settle();
    EXPECT_EQ(startCompletions, 1) << orders.text();
    EXPECT_EQ(endCompletions, 1) << orders.text();
    EXPECT_TRUE(manager.stored.enabled) << orders.text();
    if (!manager.stored.providerConfiguration)
        ADD_FAILURE() << "nothing stored, " << orders.text();
    else
        EXPECT_EQ(text(manager.stored.providerConfiguration->vendorConfiguration),
                  text(vendor(false, 0.0, {}, QString()))) << orders.text();
    return mostSaves;
}

} // namespace

TEST(FilterControlOrder, StartAndEndDuringASlowActivationLeaveTheInactiveConfigurationInEveryOrder)
{
    const QJsonObject oldSession = vendor(true, 9e8, {QStringLiteral("old.example")}, QStringLiteral("OLD"));
    const QJsonObject inactive = vendor(false, 0.0, {}, QString());
    const Case cases[] = {
        {"first launch, activation finishes last", std::nullopt, false, Activation::afterEnd},
        {"first launch, activation finishes between", std::nullopt, false, Activation::betweenStartAndEnd},
        {"first launch, activation finishes first", std::nullopt, false, Activation::beforeStart},
        {"disabled inactive configuration", inactive, false, Activation::afterEnd},
        {"disabled inactive configuration, activation between", inactive, false, Activation::betweenStartAndEnd},
        {"an old session's configuration, disabled", oldSession, false, Activation::afterEnd},
        {"an old session's configuration, enabled", oldSession, true, Activation::betweenStartAndEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CompletionOrders orders;
        do {
            // One write at a time: never two saves waiting for the store.
            ASSERT_LE(runOnce(c, orders), 1u) << orders.text();
            ASSERT_FALSE(::testing::Test::HasFailure());
            ASSERT_LT(orders.runs(), 20000) << "too many orders to go through";
        } while (orders.next());
        EXPECT_GT(orders.runs(), 1);
    }
}

} // namespace mivo
