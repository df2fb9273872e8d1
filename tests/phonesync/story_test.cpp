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

TEST_F(StoryTest, AHundredPollsWithSingleUseTokensAndAFullHistory)
{
    // 650 finished sessions in the history before the first launch.
    const QDateTime first = time.now().addDays(-40);
    SessionRecord record = savedKeyedRecord(first, first.addDays(365));
    for (int i = 0; i < 650; ++i) {
        record.startedAt = first.addSecs(3600LL * i);
        appendHistory(record, record.startedAt.addSecs(1500), QStringLiteral("key plugged back in"));
    }
    launchWithSync();
    EXPECT_EQ(phone.summaries().size(), 650);

    // A hundred polls, the phone starting and ending sessions now and then; the service hands
    // over the next token in its header for half of them and in the reply for the rest.
    int followed = 0;
    for (int poll = 0; poll < 100; ++poll) {
        service.tokenInHeader = poll < 50;
        if (poll % 20 == 5)
            phone.startEverywhere(QStringLiteral("PHONE-%1").arg(poll), time.now());
        if (poll % 20 == 15)
            phone.endEverywhere(time.now(), "other");
        pollTick();
        if (poll % 20 == 5 && controller->phase() == Phase::active &&
            controller->current()->id == QStringLiteral("PHONE-%1").arg(poll))
            ++followed;
        if (poll % 20 == 15) {
            EXPECT_EQ(controller->phase(), Phase::idle) << "poll " << poll;
        }
    }
    EXPECT_EQ(followed, 5);
    EXPECT_EQ(service.refusedTokens, 0);
    EXPECT_EQ(sync->available, std::optional<bool>(true));
    EXPECT_FALSE(messages().contains("iPhone sync: not signed in to iCloud; the iPhone app won't follow this computer"));
    const auto kept = secrets.item(WebCloudDatabase::tokenService, WebCloudDatabase::webAuthTokenAccount);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->secret, service.currentToken().toUtf8()) << "the keyring holds the newest token";
    EXPECT_GE(service.calls.size(), 200u);
    // The five sessions of the phone reached the history here, and the phone's history too.
    EXPECT_EQ(readHistory().size(), 655);
    EXPECT_EQ(phone.summaries().size(), 655);
}

} // namespace
} // namespace mivo::test
