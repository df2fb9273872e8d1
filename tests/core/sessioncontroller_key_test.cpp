// The USB key: pairing, the re-plug that ends a keyed session, other keys and the "key-disabled"
// marker.

#include "sessioncontroller_fixture.h"

namespace mivo::test {
namespace {

using ::testing::HasSubstr;

const QString serial = QString::fromLatin1(kKeySerial);
// Part of the log line for a key that returns too soon.
const auto redetected = "key re-detected within 2 s of removal (or never removed); ignored";

// Adds the start of a keyed session and the reason the latest one ended. The tests read
// Phase::idle after a plug-in as the sign that the key ended the session.
class SessionKeyTest : public SessionControllerTest {
protected:
    // A paired key, plugged in at launch when keyIn, and a keyed session.
    void startKeyedSession(bool keyIn)
    {
        // The pairing must be saved before launch, because a controller without one pairs a single
        // key it finds at launch. Plugging in before launch makes the key present from the start
        // instead of a later plug-in.
        savePairedKey(serial);
        if (keyIn)
            plug(1, serial);
        launch();
        controller->startFromPrefs(false);
        // A failure here leaves only the helper, so the test that called it still runs on.
        ASSERT_EQ(controller->phase(), Phase::active);
    }
    std::optional<QString> lastReason() const
    {
        return finished.empty() ? std::nullopt : std::optional<QString>(finished.back().reason);
    }
};

// A key that is in at the start has to go out and stay out for two seconds. After 1 s it counts as
// not removed and the removal is forgotten; after 3 s its return ends the session.
TEST_F(SessionKeyTest, KeyInAtStartMustGoOutAndComeBackAfterTwoSeconds)
{
    startKeyedSession(/*keyIn=*/true);
    EXPECT_FALSE(controller->keyGoneSince());

    // A duplicate report of the key that is in: only logged.
    plug(7, serial);
    EXPECT_EQ(controller->phase(), Phase::active);

    // Taking out id 1 counts as the key leaving although id 7, with the same serial, is still
    // attached. The clock has not moved since, so the time matches exactly.
    unplug(1);
    EXPECT_EQ(controller->keyGoneSince(), time.now());
    ticks(1);
    plug(2, serial);
    EXPECT_EQ(controller->phase(), Phase::active);
    EXPECT_FALSE(controller->keyGoneSince());

    // The wait starts afresh with this removal: the second spent away earlier does not add to
    // these three.
    unplug(2);
    ticks(3);
    plug(3, serial);
    EXPECT_EQ(controller->phase(), Phase::idle);
    EXPECT_EQ(lastReason(), QStringLiteral("key plugged back in"));
    EXPECT_FALSE(controller->keyGoneSince());

    const std::string log = logText().toStdString();
    EXPECT_THAT(log, HasSubstr(redetected));
    EXPECT_THAT(log, HasSubstr("key removed; session continues until the key is plugged back in"));
}

// How long the key stays away, and whether its return ends the session.
struct Replug {
    int awayMs;
    bool ends;
};

class ReplugGap : public SessionKeyTest, public ::testing::WithParamInterface<Replug> {};

TEST_P(ReplugGap, EndsOnlyAfterTwoSeconds)
{
    startKeyedSession(true);
    unplug(1);
    time.advance(std::chrono::milliseconds(GetParam().awayMs));
    plug(2, serial);
    EXPECT_EQ(controller->phase() == Phase::idle, GetParam().ends);
}

// 1999 and 2000 pin the limit: two full seconds are enough, one millisecond less is not.
// GoogleTest needs the generated names, such as Ms1999, to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Away, ReplugGap,
                         ::testing::Values(Replug{0, false}, Replug{1999, false}, Replug{2000, true},
                                           Replug{60000, true}),
                         [](const auto& info) { return "Ms" + std::to_string(info.param.awayMs); });

// With the key out at the start, the removal counts as already made, so the first plug-in ends the
// session. The test does not advance the clock, whereas a return 0 ms after a real removal is
// ignored.
TEST_F(SessionKeyTest, KeyOutAtStartEndsTheSessionWhenPluggedIn)
{
    startKeyedSession(/*keyIn=*/false);
    EXPECT_EQ(events.back().second, QStringLiteral("Plug in your key to end it."));
    ASSERT_TRUE(controller->keyGoneSince());
    plug(1, serial);
    EXPECT_EQ(controller->phase(), Phase::idle);
    EXPECT_EQ(lastReason(), QStringLiteral("key plugged back in"));
}

TEST_F(SessionKeyTest, TheKeyNeverEndsATestSession)
{
    savePairedKey(serial);
    plug(1, serial);
    launch();
    // A session of one minute: the 5 ticks before the key returns and the 55 after it make up the
    // 60 seconds.
    controller->start({QStringLiteral("a.example")}, {}, 1, false, std::nullopt, false, false);
    unplug(1);
    ticks(5);
    plug(2, serial);
    EXPECT_EQ(controller->phase(), Phase::active);
    // The key was away for 5 s, well over the limit, yet a test session keeps no removal time. Its
    // presence still reaches status.json.
    EXPECT_FALSE(controller->keyGoneSince());
    EXPECT_TRUE(status().value(QStringLiteral("keyPresent")).toBool());
    ticks(55);
    EXPECT_EQ(controller->phase(), Phase::idle);
    EXPECT_THAT(logText().toStdString(), HasSubstr("end: test time up"));
}

// The marker works by merely existing, as the file is empty. It is written and removed while the
// controller runs and takes effect without a relaunch.
TEST_F(SessionKeyTest, KeyDisabledMarkerFreezesTheKey)
{
    startKeyedSession(true);
    writeFile(QStringLiteral("key-disabled"), {});
    const int changesBefore = changes;

    unplug(1);
    ticks(5);
    plug(2, serial);
    EXPECT_EQ(controller->phase(), Phase::active);
    EXPECT_FALSE(controller->keyGoneSince());
    // Nothing was published for the two events (the ticks only tell the panel).
    EXPECT_EQ(changes, changesBefore + 5);
    const std::string log = logText().toStdString();
    EXPECT_THAT(log, HasSubstr("key out ignored (key-disabled file present)"));
    EXPECT_THAT(log, HasSubstr("key in ignored (key-disabled file present)"));

    // The removal ignored under the marker is not made up for later, so the key has to go out and
    // come back once more.
    ASSERT_TRUE(QFile::remove(dataFilePath(QStringLiteral("key-disabled"))));
    unplug(2);
    ticks(3);
    plug(3, serial);
    EXPECT_EQ(controller->phase(), Phase::idle);
}

// A foreign key brings one notice when it is plugged in and none when it leaves. Neither event
// touches the session, the removal time of the paired key or the onChange count.
TEST_F(SessionKeyTest, AnotherKeyIsTurnedAway)
{
    startKeyedSession(true);
    const size_t eventsBefore = events.size();
    const int changesBefore = changes;
    plug(5, kOtherSerial);
    unplug(5);
    EXPECT_EQ(controller->phase(), Phase::active);
    ASSERT_EQ(events.size(), eventsBefore + 1);
    EXPECT_EQ(events.back(),
              std::make_pair(QStringLiteral("That's not your Mivo key"),
                             QStringLiteral("Mivo on this computer only answers to its own key. You can pair a new key "
                                            "in Mivo's settings.")));
    EXPECT_EQ(changes, changesBefore);
    EXPECT_FALSE(controller->keyGoneSince());
    EXPECT_THAT(logText().toStdString(), HasSubstr("key \u202699Z8Y7 ignored: not this computer's paired key"));
    // Zero because the key is out again. The default of -1 makes a missing field fail.
    EXPECT_EQ(status().value(QStringLiteral("otherKeysPresent")).toInt(-1), 0);
}

// In pairing mode a plug-in replaces the paired key even if its serial is a different one, and it
// turns the mode off, so the next key is not paired as well.
TEST_F(SessionKeyTest, PairingModePairsAnyKeyWithoutCountingAsReplug)
{
    savePairedKey(serial);
    launch();
    controller->pairingMode = true;
    plug(4, kOtherSerial);

    EXPECT_EQ(controller->pairedSerial(), QString::fromLatin1(kOtherSerial));
    // The serial must change on disk as well as in the controller, or the next launch would bring
    // back the old key.
    EXPECT_EQ(loadPairedKeySerial(), QString::fromLatin1(kOtherSerial));
    EXPECT_FALSE(controller->pairingMode);
    EXPECT_EQ(events.back(), std::make_pair(QStringLiteral("Key paired"),
                                            QStringLiteral("This key now ends Mivo sessions on this computer.")));
    EXPECT_EQ(keyWithoutSession, 0);
    const QJsonObject json = status();
    EXPECT_EQ(json.value(QStringLiteral("pairedKey")).toString(), QStringLiteral("\u202699Z8Y7"));
    EXPECT_TRUE(json.value(QStringLiteral("keyPresent")).toBool());

    // The next plug-in of the new key is an ordinary one.
    unplug(4);
    // The key returns at once and still counts: without a session the two-second wait does not
    // apply.
    plug(5, kOtherSerial);
    EXPECT_EQ(keyWithoutSession, 1);
    EXPECT_THAT(logText().toStdString(), HasSubstr("key plugged in with no session on this computer"));
}

// The paired key is what ends a running session, so another key must not take its place meanwhile.
// The mode stays on, and the plug-in is answered like that of a foreign key.
TEST_F(SessionKeyTest, PairingModeWaitsWhileASessionRuns)
{
    startKeyedSession(true);
    controller->pairingMode = true;
    plug(9, kOtherSerial);
    EXPECT_EQ(controller->pairedSerial(), serial);
    EXPECT_TRUE(controller->pairingMode);
    EXPECT_EQ(events.back().first, QStringLiteral("That's not your Mivo key"));
}

// One plug-in does two things in order: it pairs the key and then ends the session. No key was in
// when the session started, so no removal is needed first.
TEST_F(SessionKeyTest, FirstKeyIsPairedAndEndsAPhoneSession)
{
    launch();
    ASSERT_FALSE(controller->pairedSerial());
    // A keyed session the phone started while no key was paired.
    controller->start(controller->prefs().sites, {}, 0, true, QStringLiteral("PHONE-1"), true, false);
    ASSERT_EQ(controller->phase(), Phase::active);

    plug(1, serial);

    EXPECT_EQ(controller->pairedSerial(), serial);
    EXPECT_EQ(loadPairedKeySerial(), serial);
    // size() is unsigned, so with fewer than two events size() - 2 would wrap round to a huge
    // index.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], std::make_pair(QStringLiteral("Key paired"),
                                                        QStringLiteral("This is now your Mivo key on this computer.")));
    EXPECT_EQ(events.back().first, QStringLiteral("Session ended"));
    EXPECT_EQ(lastReason(), QStringLiteral("key plugged back in"));
}

// With no session to end, the plug-in goes to onKeyWithoutSession. The removal time is still kept
// while the key is out and cleared on its return.
TEST_F(SessionKeyTest, PairedKeyWithoutSessionIsPassedOn)
{
    savePairedKey(serial);
    plug(1, serial);
    launch();
    unplug(1);
    EXPECT_EQ(controller->keyGoneSince(), time.now());
    plug(2, serial);
    EXPECT_EQ(keyWithoutSession, 1);
    EXPECT_FALSE(controller->keyGoneSince());
    EXPECT_TRUE(finished.empty());
}

// A lone key found at launch is paired without a notice, unlike a first key plugged in later.
TEST_F(SessionKeyTest, SingleKeyAtLaunchIsPairedSilently)
{
    plug(1, serial);
    plug(2, serial); // two reports of one key count as one
    launch();
    EXPECT_EQ(controller->pairedSerial(), serial);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(controller->keyGoneSince());
    EXPECT_TRUE(status().value(QStringLiteral("keyPresent")).toBool());
}

} // namespace
} // namespace mivo::test

namespace mivo::test {
namespace {

// Pairing takes the plug-in even when the serial does not change, so the notice appears but the
// same event is not also reported as a key without a session.
TEST_F(SessionKeyTest, PairingModeWithTheAlreadyPairedKeyPairsItAgainWithoutAReplug)
{
    savePairedKey(serial);
    launch();
    controller->pairingMode = true;
    plug(2, serial);

    EXPECT_EQ(controller->pairedSerial(), serial);
    EXPECT_EQ(loadPairedKeySerial(), serial);
    EXPECT_FALSE(controller->pairingMode);
    EXPECT_EQ(events.back(), std::make_pair(QStringLiteral("Key paired"),
                                            QStringLiteral("This key now ends Mivo sessions on this computer.")));
    // Not a plug-in of the paired key with no session.
    EXPECT_EQ(keyWithoutSession, 0);
    EXPECT_TRUE(finished.empty());
    // The default of true makes a missing field fail the check.
    EXPECT_FALSE(status().value(QStringLiteral("pairingMode")).toBool(true));
}

} // namespace
} // namespace mivo::test
