// A launch without a saved session switches a configuration left on disk to inactive. A session
// asked for at that launch (a test session from a URL, a keyed session, a phone's start, then maybe
// an emergency end), before the store has answered, is newer than that reset: whatever order the
// store answers in, the configuration that stays is the one asked for last.
#include "sessioncontroller_fixture.h"
#include "support/completionorders.h"

#include <QJsonArray>
#include <QRandomGenerator>

#include <functional>

namespace mivo::test {
namespace {

struct LaunchCase {
    const char* name;
    // What the user (or the phone) asks for right after the launch.
    std::function<void(SessionController&)> ask;
    // The vendor dictionary that must stay: active, and the session identifier when it is known.
    bool active;
    QString sessionID;
    // Whether the activation request finishes before the store answers anything.
    bool activationFinishes;
    // What the store holds at launch: a configuration blocking nothing, or one left active.
    std::vector<bool> leftActive;
};

class LaunchReset : public SessionControllerTest {
protected:
    // One launch over a stored configuration, answered in the order `pick` chooses; `orders`
    // names it in failures.
    void runOnce(const LaunchCase& c, const QJsonObject& stored, CompletionOrders& orders,
                 const std::function<std::size_t(std::size_t)>& pick)
    {
        saveCurrentSession(std::nullopt);
        writeEmergencyEnds({});
        FilterProviderConfiguration configuration;
        configuration.filterSockets = true;
        configuration.vendorConfiguration = stored;
        filterManager.held.clear();
        filterManager.stored = {configuration, true, QStringLiteral("Mivo")};
        filterManager.holdCompletions = true;

        make();
        controller->begin();
        controller->filter().activate();
        c.ask(*controller);
        if (c.activationFinishes) {
            ASSERT_TRUE(extensions.finish(0));
        }
        for (int step = 0; settle(), !filterManager.held.empty(); ++step) {
            ASSERT_LT(step, 100) << "the store never comes to rest, " << orders.text();
            filterManager.complete(pick(filterManager.held.size()));
        }
        const QJsonObject vendor = storedVendor();
        ASSERT_EQ(vendor.value(QStringLiteral("active")).toBool(!c.active), c.active)
            << orders.text() << " " << QJsonDocument(vendor).toJson(QJsonDocument::Compact).toStdString();
        if (c.active) {
            ASSERT_TRUE(vendor.value(QStringLiteral("domains")).toArray().contains(QStringLiteral("example.com")))
                << orders.text();
            if (!c.sessionID.isEmpty()) {
                ASSERT_EQ(vendor.value(QStringLiteral("sessionID")).toString(), c.sessionID) << orders.text();
            }
            ASSERT_EQ(vendor.value(QStringLiteral("sessionID")).toString(), controller->current()->id) << orders.text();
        } else {
            ASSERT_EQ(vendor.value(QStringLiteral("sessionID")).toString(QStringLiteral("x")), QString()) << orders.text();
        }
        ASSERT_TRUE(filterManager.stored.enabled) << orders.text();
        controller.reset();
        settle();
    }

    // Every order in which the store can answer when there are at most `exhaustive` of them;
    // else the oldest first, the newest first and orders drawn from fixed seeds (each run writes
    // the session's files, so thousands of runs would take long).
    void runInOrders(const LaunchCase& c, const QJsonObject& stored, int exhaustive = 24, int drawn = 30)
    {
        CompletionOrders orders;
        do {
            runOnce(c, stored, orders, [&](std::size_t waiting) { return orders.pick(waiting); });
            ASSERT_FALSE(HasFailure());
        } while (orders.next() && orders.runs() < exhaustive);
        if (orders.runs() < exhaustive)
            return;
        for (int seed = -2; seed < drawn; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            QRandomGenerator random(quint32(std::max(seed, 0)));
            runOnce(c, stored, orders, [&](std::size_t waiting) -> std::size_t {
                return seed == -2 ? 0 : seed == -1 ? waiting - 1 : random.bounded(quint32(waiting));
            });
            ASSERT_FALSE(HasFailure());
        }
    }
};

} // namespace

TEST_F(LaunchReset, ASessionAskedForAtLaunchIsNeverOverwrittenByTheLaunchsResetInAnyOrder)
{
    savePairedKey(QString::fromLatin1(kKeySerial));
    const QStringList sites{QStringLiteral("example.com")};
    const LaunchCase cases[] = {
        {"a test session from a URL",
         [&](SessionController& s) { s.start(sites, {}, 1, false, std::nullopt, false, false); }, true, {}, false,
         {false, true}},
        {"a test session from a URL, the activation finishing at once",
         [&](SessionController& s) { s.start(sites, {}, 1, false, std::nullopt, false, false); }, true, {}, true,
         {false}},
        {"a keyed session",
         [&](SessionController& s) {
             s.saveBlockList(sites, {});
             s.startFromPrefs(false);
         },
         true, {}, false, {true}},
        {"a phone's start",
         [&](SessionController& s) {
             s.start(sites, {}, 0, true, QStringLiteral("PHONE-SESSION-1"), true, true);
         },
         true, QStringLiteral("PHONE-SESSION-1"), false, {true}},
        {"a session ended by an emergency end",
         [&](SessionController& s) {
             s.start(sites, {}, 0, true, std::nullopt, false, false);
             ASSERT_TRUE(s.emergencyEnd());
         },
         false, {}, false, {true}},
    };
    const QJsonObject leftActive{{QStringLiteral("active"), true},
                                 {QStringLiteral("endsAt"), 1e9},
                                 {QStringLiteral("domains"), QJsonArray{QStringLiteral("old.example")}},
                                 {QStringLiteral("sessionID"), QStringLiteral("OLD")}};
    const QJsonObject inactive{{QStringLiteral("active"), false},
                               {QStringLiteral("endsAt"), 0.0},
                               {QStringLiteral("domains"), QJsonArray()},
                               {QStringLiteral("sessionID"), QString()}};
    for (const LaunchCase& c : cases) {
        for (const bool left : c.leftActive) {
            SCOPED_TRACE(std::string(c.name) + (left ? ", active on disk" : ", inactive on disk"));
            const QJsonObject& stored = left ? leftActive : inactive;
            runInOrders(c, stored);
        }
    }
}

// Without anything asked for, the launch's reset still switches a configuration left active to
// inactive, in every order.
TEST_F(LaunchReset, WithNothingAskedForTheResetStillSwitchesALeftActiveConfigurationOff)
{
    const LaunchCase nothing{"nothing asked for", [](SessionController&) {}, false, {}, false, {true}};
    const QJsonObject leftActive{{QStringLiteral("active"), true},
                                 {QStringLiteral("endsAt"), 1e9},
                                 {QStringLiteral("domains"), QJsonArray{QStringLiteral("old.example")}},
                                 {QStringLiteral("sessionID"), QStringLiteral("OLD")}};
    runInOrders(nothing, leftActive);
}

} // namespace mivo::test
