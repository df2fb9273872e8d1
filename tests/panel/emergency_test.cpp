// The emergency end control and the allowance row: the phrase rule as "End session" sees it, the
// counts and their wordings, the confirmation through the button and the Return key, and what
// closing the panel or a change of phase drops.
#include "panelfixture.h"

#include "panel/paneltexts.h"

namespace mivo::test {
namespace {

using Phase = StatusModel::Phase;

class Emergency : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        fillSample(m, Phase::active);
        m.emergencyEnd = [this] {
            ++ends;
            return true;
        };
    }
    QQuickItem* control() { return shown->find("emergencyEndControl"); }
    bool isOpen() { return control() && control()->property("open").toBool(); }
    QString typed() { return control() ? control()->property("typed").toString() : QString(); }
    void openControl() { ASSERT_TRUE(shown->click("lostYourKey")); }

    StatusModel m;
    int ends = 0;
    std::unique_ptr<ViewWindow> shown;
};

TEST_F(Emergency, EndSessionIsEnabledExactlyWhenThePhraseMatches)
{
    shown = panel(m);
    openControl();
    ASSERT_TRUE(isOpen());
    QQuickItem* end = shown->find("endSession");
    ASSERT_TRUE(end);
    struct Case {
        const char* typed;
        bool enabled;
    };
    const Case cases[] = {
        {"quit the focus", true},
        {"QUIT THE FOCUS", true},
        {"  quit the focus ", true},
        {"\tquit the focus\t\t", true},
        {"quit the focu", false},
        {"quit  the focus", false},
        {"quit the focus please", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        control()->setProperty("typed", QString::fromUtf8(c.typed));
        shown->settle();
        EXPECT_EQ(control()->property("matches").toBool(), c.enabled);
        EXPECT_EQ(end->isEnabled(), c.enabled);
        EXPECT_EQ(shown->find("emergencyField")->property("text").toString(), QString::fromUtf8(c.typed));
        if (!c.enabled) {
            shown->click(end);
            EXPECT_EQ(ends, 0);
            EXPECT_TRUE(isOpen());
        }
    }
    // Typed by hand, letter by letter: enabled only with the last letter.
    control()->setProperty("typed", QString());
    shown->type(shown->find("emergencyField"), QStringLiteral("quit the focu"));
    EXPECT_FALSE(end->isEnabled());
    shown->type(shown->find("emergencyField"), QStringLiteral("s"));
    EXPECT_EQ(typed(), QStringLiteral("quit the focus"));
    EXPECT_TRUE(end->isEnabled());
    EXPECT_TRUE(shown->click(end));
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(typed(), QString());
}

TEST_F(Emergency, TheOpenFaceShowsTheTextsAsWritten)
{
    m.setEmergencyLeft(4);
    shown = panel(m);
    openControl();
    QQuickItem* open = shown->find("emergencyOpen");
    ASSERT_TRUE(open);
    EXPECT_EQ(text(shown->find("emergencyExplanation")),
              QStringLiteral("Uses 1 of your 4 emergency ends this month. Type “quit the focus” to confirm."));
    EXPECT_EQ(shown->find("emergencyField")->property("placeholderText").toString(), QStringLiteral("quit the focus"));
    EXPECT_EQ(text(shown->find("emergencyCancel")), QStringLiteral("Cancel"));
    EXPECT_EQ(text(shown->find("endSession")), QStringLiteral("End session"));
    EXPECT_EQ(shown->find("emergencyClose")->property("toolTipText").toString(), QStringLiteral("Close"));
    EXPECT_EQ(shown->find("emergencyClosed"), nullptr);
}

TEST_F(Emergency, TheClosedFaceCountsTheEndsLeft)
{
    shown = panel(m);
    struct Case {
        int left;
        const char* text;
        bool lostEnabled;
    };
    const Case cases[] = {{5, "5 emergency ends left", true},
                          {1, "1 emergency end left", true},
                          {0, "0 emergency ends left", false},
                          {2, "2 emergency ends left", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        m.setEmergencyLeft(c.left);
        shown->settle();
        EXPECT_EQ(text(shown->find("emergencyLeftText")), QString::fromUtf8(c.text));
        QQuickItem* lost = shown->find("lostYourKey");
        ASSERT_TRUE(lost);
        EXPECT_EQ(text(lost), QStringLiteral("Lost your key?"));
        EXPECT_EQ(lost->isEnabled(), c.lostEnabled);
        EXPECT_EQ(control()->property("toolTipText").toString(),
                  QStringLiteral("Back to 5 on ") + PanelTexts::resetDateText(m.emergencyResets()) + u'.');
    }
    // With none left, "Lost your key?" ignores clicks.
    m.setEmergencyLeft(0);
    shown->settle();
    shown->click("lostYourKey");
    EXPECT_FALSE(isOpen());
}

TEST_F(Emergency, WithNoneLeftEndSessionStillFollowsOnlyThePhrase)
{
    m.setEmergencyLeft(0);
    shown = panel(m);
    // Opened another way than by the disabled button (the allowance ran out while it was open).
    control()->setProperty("open", true);
    control()->setProperty("typed", QStringLiteral("quit the focus"));
    shown->settle();
    QQuickItem* end = shown->find("endSession");
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->isEnabled());
    EXPECT_TRUE(shown->click(end));
    EXPECT_EQ(ends, 1); // the session controller refuses; the control has closed anyway
    EXPECT_FALSE(isOpen());
}

TEST_F(Emergency, ReturnInTheFieldConfirmsOnlyAMatchingText)
{
    shown = panel(m);
    openControl();
    QQuickItem* field = shown->find("emergencyField");
    shown->type(field, QStringLiteral("quit the"));
    shown->key(Qt::Key_Return);
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(typed(), QStringLiteral("quit the"));
    EXPECT_EQ(ends, 0);

    shown->type(field, QStringLiteral(" focus"));
    shown->key(Qt::Key_Return);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(typed(), QString());
    // A second confirm right after finds the field empty.
    QMetaObject::invokeMethod(control(), "confirm");
    shown->key(Qt::Key_Return);
    EXPECT_EQ(ends, 1);
}

TEST_F(Emergency, TheDefaultButtonTakesReturnAnywhereInThePanel)
{
    shown = panel(m);
    openControl();
    control()->setProperty("typed", QStringLiteral("quit the focus"));
    shown->settle();
    shown->window().requestActivate();
    shown->root()->forceActiveFocus();
    shown->key(Qt::Key_Return);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(isOpen());
}

TEST_F(Emergency, ClosingThePanelDropsTheConfirmation)
{
    shown = panel(m);
    openControl();
    shown->type(shown->find("emergencyField"), QStringLiteral("quit th"));
    m.setPanelClosed(m.panelClosed() + 1);
    shown->settle();
    EXPECT_FALSE(isOpen());
    EXPECT_TRUE(shown->find("emergencyClosed"));
    openControl();
    EXPECT_EQ(shown->find("emergencyField")->property("text").toString(), QString());
    EXPECT_EQ(ends, 0);
}

TEST_F(Emergency, CancelAndCloseKeepTheTextUntilTheNextOpening)
{
    shown = panel(m);
    openControl();
    shown->type(shown->find("emergencyField"), QStringLiteral("quit"));
    EXPECT_TRUE(shown->click("emergencyCancel"));
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(typed(), QStringLiteral("quit"));
    openControl();
    EXPECT_EQ(typed(), QString());
    EXPECT_EQ(shown->find("emergencyField")->property("text").toString(), QString());

    shown->type(shown->find("emergencyField"), QStringLiteral("quit the"));
    EXPECT_TRUE(shown->click("emergencyClose"));
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(typed(), QStringLiteral("quit the"));
    openControl();
    EXPECT_EQ(typed(), QString());
    EXPECT_EQ(ends, 0);
}

TEST_F(Emergency, AnEndOfTheSessionReplacesTheControlByTheCount)
{
    shown = panel(m);
    openControl();
    shown->type(shown->find("emergencyField"), QStringLiteral("quit"));
    // The key comes back: the session ends.
    m.setPhase(Phase::idle);
    m.setEmergencyLeft(5);
    shown->settle();
    EXPECT_EQ(control(), nullptr);
    QQuickItem* count = shown->find("emergencyCount");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->property("text").toString(), QStringLiteral("5 of 5 emergency ends left this month"));
    // A new session starts with the control closed and empty.
    m.setPhase(Phase::active);
    shown->settle();
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(typed(), QString());
}

TEST_F(Emergency, TheCountOutsideASessionAlwaysNamesFiveAndNextMonth)
{
    fillSample(m, Phase::idle);
    shown = panel(m);
    for (const int left : {5, 1, 0}) {
        m.setEmergencyLeft(left);
        shown->settle();
        QQuickItem* count = shown->find("emergencyCount");
        ASSERT_TRUE(count);
        EXPECT_EQ(count->property("text").toString(),
                  QString::number(left) + QStringLiteral(" of 5 emergency ends left this month"));
    }
    // The reset date of a new model is the first day of next month.
    const QDateTime resets = m.emergencyResets();
    EXPECT_EQ(resets.toLocalTime().date(), QDate(2027, 1, 1));
    EXPECT_EQ(shown->find("emergencyCount")->property("toolTipText").toString(),
              QStringLiteral("For a lost or forgotten key. Back to 5 on ") + PanelTexts::resetDateText(resets) + u'.');
}

} // namespace
} // namespace mivo::test
