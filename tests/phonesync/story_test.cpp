// The whole story of this computer and the phone, through the real session controller, the real
// web client and the fake cloud service, with the clock and timers driven by the test.
#include "phonesync_fixture.h"

#include "leagues/leagueaccountstorage.h"

namespace mivo::test {
namespace {

class StoryTest : public CloudTest {};

TEST_F(StoryTest, APhoneAndThisComputerFocusTogether)
{
    // A league account made on the phone, and two finished sessions in the history already.
    phone.shareLeague("tok", "U1", "Ann");
    SessionRecord old = savedKeyedRecord(time.now().addDays(-2), time.now().addDays(363));
    appendHistory(old, old.startedAt.addSecs(3000), QStringLiteral("key plugged back in"));
    old.startedAt = time.now().addDays(-1);
    appendHistory(old, old.startedAt.addSecs(1200), QStringLiteral("emergency end"));

    // Launch: the zone is made, the account is adopted, the history goes up.
    launchWithSync();
    EXPECT_TRUE(service.zoneExists("Mivo"));
    EXPECT_EQ(readToken(), std::optional<QString>("tok"));
    EXPECT_EQ(adopted.size(), 1u);
    EXPECT_EQ(phone.summaries().size(), 2);
    EXPECT_EQ(phoneStatus.back(), std::nullopt) << "the phone never wrote its record";

    // 1. The phone starts a session for everywhere: this computer follows within one poll.
    phone.startEverywhere("PHONE-0001-SESSION", time.now());
    pollTick();
    ASSERT_EQ(controller->phase(), Phase::active);
    EXPECT_EQ(controller->current()->id, "PHONE-0001-SESSION");
    EXPECT_EQ(phoneStatus.back(), std::optional<bool>(true));

    // 2. Twenty minutes later the phone ends it.
    for (int i = 0; i < 60; ++i)
        pollTick();
    phone.endEverywhere(time.now(), "other");
    pollTick();
    EXPECT_EQ(controller->phase(), Phase::idle);
    EXPECT_EQ(finished.back().reason, "ended on iPhone");
    EXPECT_EQ(phoneStatus.back(), std::optional<bool>(false));
    EXPECT_EQ(phone.summaries().size(), 3) << "the finished session reaches the phone";

    // 3. This computer starts a session for everywhere; the phone's record follows.
    controller->start({QStringLiteral("news.example")}, {}, 0, true, std::nullopt, false, true);
    quiesce();
    const QString id = controller->current()->id;
    EXPECT_TRUE(phone.read("mac").active);
    EXPECT_EQ(phone.read("phone").sessionID, id);

    // 4. An emergency end here while the service is down: kept pending across a restart.
    service.failEveryCall = 500;
    pollTick();
    ASSERT_TRUE(controller->emergencyEnd());
    quiesce();
    EXPECT_GT(QSettings().value(PhoneSync::pendingEndKey).toDouble(), 0);
    sync.reset();
    controller.reset();
    launch();
    makeSync();
    sync->firstSync();
    quiesce();
    EXPECT_TRUE(phone.read("mac").active);
    service.failEveryCall = 0;
    pollTick();
    EXPECT_EQ(QSettings().value(PhoneSync::pendingEndKey).toDouble(), 0);
    EXPECT_FALSE(phone.read("mac").active);
    EXPECT_EQ(phone.read("mac").endedBy, "emergency");
    EXPECT_FALSE(phone.read("phone").active);
    EXPECT_EQ(controller->phase(), Phase::idle);

    // 5. The phone used an emergency end too: both sides count two.
    phone.useEmergencyEnd(time.now());
    pollTick();
    EXPECT_EQ(emergencyEndsThisMonth(), 2);
    EXPECT_EQ(phone.read("state").emergencyUsed, 2);

    // 6. The league account is given up here: the link is cleared on a later league sync.
    saveToken(std::nullopt);
    saveAccount(std::nullopt);
    for (int i = 0; i < 6; ++i)
        pollTick();
    EXPECT_FALSE(phone.read("league").active);

    // 7. Every finished session reaches the phone once: the one that ended while the service was
    // down goes up with a later upload (one poll in 45 draws one).
    EXPECT_EQ(phone.summaries().size(), 3);
    sync->drawUploadChance = [] { return 0; };
    pollTick();
    pollTick();
    EXPECT_EQ(phone.summaries().size(), 4);
    EXPECT_EQ(readHistory().size(), 4);
}

} // namespace
} // namespace mivo::test
