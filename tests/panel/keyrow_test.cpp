// The key row: its three states, the pairing buttons that call the model's callbacks as they are
// at the moment of the click, and the inline key help that closing the panel closes.
#include "panelfixture.h"

namespace mivo::test {
namespace {

using Phase = StatusModel::Phase;

class KeyRowTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        fillSample(m, Phase::idle);
    }
    bool helpOpen() { return shown->find("keyHelp") != nullptr; }

    StatusModel m;
    std::unique_ptr<ViewWindow> shown;
};

TEST_F(KeyRowTest, ItsStatesFollowPairingModeAndThePairedKey)
{
    struct Case {
        const char* name;
        bool pairing;
        std::optional<QString> key;
        const char* line; // nullptr: the waiting line instead
        bool pairButton;
        const char* helpButton;
    };
    const Case cases[] = {
        {"no key", false, std::nullopt, "No key paired yet: the first key you plug in becomes yours", false,
         "Key not working?"},
        {"paired", false, QStringLiteral("9F2C"), "Your key: Mivo ··9F2C", true, "Key not working?"},
        {"waiting", true, QStringLiteral("9F2C"), nullptr, false, "Nothing happening?"},
        {"waiting without a key", true, std::nullopt, nullptr, false, "Nothing happening?"},
    };
    shown = panel(m);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.setPairingMode(c.pairing);
        m.setPairedKey(c.key);
        shown->settle();
        if (c.line) {
            EXPECT_EQ(text(shown->find("keyLineText")), QString::fromUtf8(c.line));
            EXPECT_EQ(shown->find("keyWaiting"), nullptr);
        } else {
            EXPECT_EQ(shown->find("keyLine"), nullptr);
            EXPECT_EQ(text(shown->find("keyWaitingText")), QStringLiteral("Plug in the key you want to use with this computer…"));
            EXPECT_EQ(text(shown->find("cancelPairing")), QStringLiteral("Cancel"));
        }
        QQuickItem* pair = shown->find("pairDifferentKey");
        EXPECT_EQ(pair != nullptr, c.pairButton);
        if (pair) {
            EXPECT_EQ(text(pair), QStringLiteral("Pair a different key"));
        }
        EXPECT_EQ(text(shown->find("keyHelpButton")), QString::fromUtf8(c.helpButton));
    }
}

TEST_F(KeyRowTest, PairingButtonsCallTheCallbacksStoredWhenClicked)
{
    std::vector<QString> calls;
    m.startPairing = [&] { calls.push_back(QStringLiteral("set before the view")); };
    shown = panel(m);
    // The application replaces the callbacks after the panel was built.
    m.startPairing = [&] {
        calls.push_back(QStringLiteral("start"));
        m.setPairingMode(true);
    };
    m.cancelPairing = [&] {
        calls.push_back(QStringLiteral("cancel"));
        m.setPairingMode(false);
    };
    EXPECT_TRUE(shown->click("pairDifferentKey"));
    EXPECT_TRUE(shown->find("keyWaiting"));
    EXPECT_TRUE(shown->click("cancelPairing"));
    EXPECT_TRUE(shown->find("keyLine"));
    EXPECT_EQ(calls, (std::vector<QString>{"start", "cancel"}));

    // A key plugged in while waiting is paired: the row shows its last four characters.
    EXPECT_TRUE(shown->click("pairDifferentKey"));
    m.setPairingMode(false);
    m.setPairedKey(QStringLiteral("77AB"));
    shown->settle();
    EXPECT_EQ(text(shown->find("keyLineText")), QStringLiteral("Your key: Mivo ··77AB"));
}

TEST_F(KeyRowTest, TheHelpOpensInPlaceAndItsCloseIconClosesIt)
{
    shown = panel(m);
    EXPECT_FALSE(helpOpen());
    EXPECT_TRUE(shown->click("keyHelpButton"));
    EXPECT_TRUE(helpOpen());
    EXPECT_EQ(shown->find("keyHelpButton"), nullptr);
    // Inline, inside the panel's width.
    EXPECT_EQ(shown->find("keyHelp")->width(), 288);
    EXPECT_EQ(shown->window().width(), 320);
    EXPECT_TRUE(shown->click("keyHelpClose"));
    EXPECT_FALSE(helpOpen());
    EXPECT_TRUE(shown->find("keyHelpButton"));
}

TEST_F(KeyRowTest, ClosingThePanelClosesTheHelp)
{
    shown = panel(m);
    EXPECT_TRUE(shown->click("keyHelpButton"));
    // Model changes while the panel stays open keep it open, pairing mode included.
    m.setActiveSeconds(12);
    m.setPairingMode(true);
    shown->settle();
    EXPECT_TRUE(helpOpen());
    EXPECT_EQ(shown->find("keyHelpButton"), nullptr);
    m.setPairingMode(false);

    m.setPanelClosed(m.panelClosed() + 1);
    shown->settle();
    EXPECT_FALSE(helpOpen());
    EXPECT_EQ(text(shown->find("keyHelpButton")), QStringLiteral("Key not working?"));
}

} // namespace
} // namespace mivo::test
