// The menu-bar panel, driven through the QML engine: what each state of the status model shows,
// which callbacks each control calls, and the popover and in-window layouts.
#include "panelfixture.h"

#include "panel/paneltexts.h"

#include <QSignalSpy>

namespace mivo::test {
namespace {

using Phase = StatusModel::Phase;

// Records every callback of a model.
struct Calls {
    explicit Calls(StatusModel& m)
    {
        m.open = [this](MivoSection s) { opened.push_back(s); };
        m.setUpFilter = [this] { ++setUpFilter; };
        m.startSession = [this](bool everywhere) { started.push_back(everywhere); };
        m.startPairing = [this] { ++startPairing; };
        m.cancelPairing = [this] { ++cancelPairing; };
        m.emergencyEnd = [this] {
            ++emergencyEnds;
            return true;
        };
        m.cloudSignIn = [this] { ++cloudSignIns; };
        m.cloudSignOut = [this] { ++cloudSignOuts; };
    }
    std::vector<MivoSection> opened;
    std::vector<bool> started;
    int setUpFilter = 0;
    int startPairing = 0;
    int cancelPairing = 0;
    int emergencyEnds = 0;
    int cloudSignIns = 0;
    int cloudSignOuts = 0;
};

double sceneX(QQuickItem* item)
{
    return item->mapToScene(QPointF(0, 0)).x();
}

TEST_F(PanelTest, InThePopoverItIs320WideWithPaddingAndTheFooter)
{
    StatusModel m;
    fillSample(m, Phase::idle);
    auto shown = panel(m);
    EXPECT_EQ(shown->root()->width(), 320);
    EXPECT_EQ(shown->window().width(), 320);
    QQuickItem* card = shown->find("phaseCard");
    ASSERT_TRUE(card);
    EXPECT_EQ(sceneX(card), 16);
    EXPECT_EQ(card->width(), 288);
    EXPECT_EQ(card->mapToScene(QPointF(0, 0)).y() > 16, true);
    ASSERT_TRUE(shown->find("footer"));
    EXPECT_TRUE(shown->find("emergencyCount"));
    // The panel is as tall as its content plus the padding.
    EXPECT_EQ(shown->root()->height(), shown->root()->implicitHeight());
}

TEST_F(PanelTest, InTheWindowItTakesThePagesWidthWithoutPaddingOrFooter)
{
    StatusModel m;
    fillSample(m, Phase::idle);
    m.setFilterOK(false);
    auto shown = panel(m, true);
    EXPECT_EQ(shown->root()->width(), 420);
    QQuickItem* card = shown->find("phaseCard");
    ASSERT_TRUE(card);
    EXPECT_EQ(sceneX(card), 0);
    EXPECT_EQ(card->width(), 420);
    EXPECT_EQ(shown->find("footer"), nullptr);
    EXPECT_TRUE(shown->find("filterWarning"));
    EXPECT_TRUE(shown->find("emergencyCount"));
    EXPECT_TRUE(shown->find("keyRow"));
}

TEST_F(PanelTest, TheFilterWarningSitsBetweenThePhaseCardAndTheFooter)
{
    StatusModel m;
    fillSample(m, Phase::idle);
    Calls calls(m);
    auto shown = panel(m);
    EXPECT_EQ(shown->find("filterWarning"), nullptr);

    m.setFilterOK(false);
    shown->settle();
    QQuickItem* warning = shown->find("filterWarning");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->property("text").toString(), QStringLiteral("Website blocking isn't set up. Set up…"));
    const double cardBottom = shown->find("phaseCard")->mapToScene(QPointF(0, shown->find("phaseCard")->height())).y();
    const double footerTop = shown->find("footer")->mapToScene(QPointF(0, 0)).y();
    const double warningTop = warning->mapToScene(QPointF(0, 0)).y();
    EXPECT_GT(warningTop, cardBottom);
    EXPECT_LT(warningTop + warning->height(), footerTop);
    EXPECT_TRUE(shown->click(warning));
    EXPECT_EQ(calls.setUpFilter, 1);
    EXPECT_TRUE(calls.opened.empty());
}

TEST_F(PanelTest, WithoutAPairedKeyTheStartButtonsAreDisabled)
{
    StatusModel m;
    m.setPhoneFocusing(false);
    Calls calls(m);
    auto shown = panel(m);
    QQuickItem* mac = shown->find("focusOnThisMac");
    QQuickItem* everywhere = shown->find("focusEverywhere");
    ASSERT_TRUE(mac);
    ASSERT_TRUE(everywhere);
    EXPECT_FALSE(mac->isEnabled());
    EXPECT_FALSE(everywhere->isEnabled());
    EXPECT_EQ(text(shown->find("idleSubtitle")),
              QStringLiteral("First plug in your Mivo key once to pair it. It's the only way to end a session."));
    shown->click(mac);
    shown->click(everywhere);
    EXPECT_TRUE(calls.started.empty());

    m.setPairedKey(QStringLiteral("A1B2"));
    shown->settle();
    EXPECT_TRUE(mac->isEnabled());
    EXPECT_TRUE(everywhere->isEnabled());
    EXPECT_EQ(text(shown->find("idleSubtitle")), QStringLiteral("Start whenever you like. Only your key ends a session."));
    EXPECT_TRUE(shown->click(mac));
    EXPECT_TRUE(shown->click(everywhere));
    EXPECT_EQ(calls.started, (std::vector<bool>{false, true}));
}

TEST_F(PanelTest, TheIPhoneElementsFollowItsThreeStates)
{
    struct Case {
        std::optional<bool> phone;
        bool everywhere;
        bool idleLine;
        bool activeLine;
    };
    const Case cases[] = {{std::nullopt, false, false, false}, {false, true, false, false}, {true, true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phone ? (*c.phone ? "true" : "false") : "none");
        StatusModel m;
        fillSample(m, Phase::idle);
        m.setPhoneFocusing(c.phone);
        auto shown = panel(m);
        QQuickItem* everywhere = shown->find("focusEverywhere");
        EXPECT_EQ(everywhere != nullptr, c.everywhere);
        if (everywhere) {
            EXPECT_EQ(everywhere->property("text").toString(), QStringLiteral("Focus everywhere"));
            EXPECT_EQ(everywhere->property("toolTipText").toString(), QStringLiteral("This computer and your iPhone"));
        }
        EXPECT_EQ(text(shown->find("focusOnThisMac")), QStringLiteral("Focus on this computer"));
        QQuickItem* idleLine = shown->find("phoneSessionLine");
        EXPECT_EQ(idleLine != nullptr, c.idleLine);
        if (idleLine) {
            EXPECT_EQ(text(idleLine), QStringLiteral("Your iPhone is in a session. Plug in your key to end it."));
        }

        m.setPhase(Phase::active);
        shown->settle();
        QQuickItem* activeLine = shown->find("phoneBlockingLine");
        EXPECT_EQ(activeLine != nullptr, c.activeLine);
        if (activeLine) {
            EXPECT_EQ(text(activeLine), QStringLiteral("Also blocking on your iPhone"));
        }
    }
}

TEST_F(PanelTest, TheCloudAccountLineSignsInAndOut)
{
    StatusModel m;
    fillSample(m, Phase::idle);
    Calls calls(m);
    auto shown = panel(m);
    EXPECT_EQ(shown->find("cloudAccountLine"), nullptr) << "nothing while the account is not known yet";

    m.setCloudSignedIn(false);
    shown->settle();
    EXPECT_EQ(text(shown->find("cloudAccountText")), QStringLiteral("iPhone sync is off"));
    EXPECT_EQ(shown->find("cloudSignOut"), nullptr);
    EXPECT_TRUE(shown->click("cloudSignIn"));
    EXPECT_EQ(calls.cloudSignIns, 1);

    m.setCloudSignedIn(true);
    shown->settle();
    EXPECT_EQ(text(shown->find("cloudAccountText")), QStringLiteral("iPhone sync is on"));
    EXPECT_EQ(shown->find("cloudSignIn"), nullptr);
    EXPECT_TRUE(shown->click("cloudSignOut"));
    EXPECT_EQ(calls.cloudSignOuts, 1);
    EXPECT_EQ(calls.cloudSignIns, 1);

    // Not offered in a session.
    m.setPhase(Phase::active);
    shown->settle();
    EXPECT_EQ(shown->find("cloudAccountLine"), nullptr);
}

TEST_F(PanelTest, TheBlockingCardShortensSitesAndApps)
{
    StatusModel m;
    fillSample(m, Phase::active);
    auto shown = panel(m);
    struct Case {
        int sites;
        int apps;
        const char* sitesEnd;
        int icons;
        const char* more;
    };
    const Case cases[] = {
        {4, 7, "site4.com", 7, nullptr},
        {5, 8, "site4.com +1 more", 7, "+1"},
        {0, 0, "", 0, nullptr},
        {7, 1, "site4.com +3 more", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sites);
        QStringList sites, apps;
        for (int i = 1; i <= c.sites; ++i)
            sites << QStringLiteral("site%1.com").arg(i);
        for (int i = 1; i <= c.apps; ++i)
            apps << QStringLiteral("App %1").arg(i);
        m.setSites(sites);
        m.setApps(apps);
        shown->settle();
        if (c.sites > 0) {
            EXPECT_TRUE(text(shown->find("sitesLine")).endsWith(QString::fromUtf8(c.sitesEnd)));
        }
        EXPECT_EQ(text(shown->find("sitesLine")).isEmpty(), c.sites == 0);
        QQuickItem* icons = shown->find("appIcons");
        EXPECT_EQ(icons != nullptr, c.icons > 0);
        int shownIcons = 0;
        if (icons) {
            for (QQuickItem* child : icons->childItems()) {
                if (child->objectName() == QLatin1String("appIcon") && child->isVisible()) {
                    ++shownIcons;
                    EXPECT_EQ(child->width(), 20);
                    EXPECT_EQ(child->height(), 20);
                    EXPECT_TRUE(child->property("toolTipText").toString().startsWith(QStringLiteral("App ")));
                }
            }
        }
        EXPECT_EQ(shownIcons, c.icons);
        QQuickItem* more = shown->find("moreApps");
        EXPECT_EQ(more != nullptr, c.more != nullptr);
        if (more) {
            EXPECT_EQ(text(more), QString::fromUtf8(c.more));
        }
    }
}

TEST_F(PanelTest, TemptationsClockAndStatusLine)
{
    StatusModel m;
    fillSample(m, Phase::active);
    auto shown = panel(m);
    m.setTemptations(0);
    shown->settle();
    EXPECT_EQ(shown->find("temptationsLine"), nullptr);
    m.setTemptations(1);
    shown->settle();
    EXPECT_EQ(text(shown->find("temptationsLine")), QStringLiteral("1 temptation resisted"));
    m.setTemptations(2);
    shown->settle();
    EXPECT_EQ(text(shown->find("temptationsLine")), QStringLiteral("2 temptations resisted"));
    EXPECT_EQ(text(shown->find("keyEndsLine")), QStringLiteral("Plug your key in to end the session"));

    // The clock follows the model, in the primary colour while counting.
    m.setActiveSeconds(3725);
    shown->settle();
    QQuickItem* clock = shown->find("clock");
    EXPECT_EQ(text(clock), QStringLiteral("1:02:05"));
    EXPECT_EQ(clock->property("color").value<QColor>(), Theme::primaryColor(false));
    EXPECT_EQ(shown->find("pauseSymbol"), nullptr);
    const QString counting = text(shown->find("statusLineText"));
    EXPECT_TRUE(counting.startsWith(QStringLiteral("focused · started "))) << counting.toStdString();
    EXPECT_GT(counting.size(), QStringLiteral("focused · started ").size());
    EXPECT_EQ(shown->find("statusLine")->property("toolTipText").toString(),
              QStringLiteral("Only time while your computer is awake and in use counts. Blocking never pauses."));

    // Paused: secondary colour, the pause symbol, and the paused wording.
    m.setCounting(false);
    shown->settle();
    EXPECT_EQ(clock->property("color").value<QColor>(), Theme::secondaryColor(false));
    EXPECT_TRUE(shown->find("pauseSymbol"));
    EXPECT_EQ(text(shown->find("statusLineText")), QStringLiteral("clock paused while you're away · still blocking"));
}

TEST_F(PanelTest, ThePillNamesThePhase)
{
    struct Case {
        Phase phase;
        bool test;
        const char* text;
        bool on;
    };
    const Case cases[] = {
        {Phase::idle, false, "Ready", false},
        {Phase::ended, false, "Ready", false},
        {Phase::active, false, "Focusing", true},
        {Phase::active, true, "Test session", true},
        {Phase::idle, true, "Ready", false},
    };
    StatusModel m;
    fillSample(m, Phase::idle);
    auto shown = panel(m);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m.setPhase(c.phase);
        m.setTest(c.test);
        shown->settle();
        QQuickItem* pill = shown->find("phasePill");
        EXPECT_EQ(text(pill), QString::fromUtf8(c.text));
        EXPECT_EQ(pill->property("on").toBool(), c.on);
        EXPECT_TRUE(shown->find(c.phase == Phase::active ? "activeCard" : c.phase == Phase::ended ? "endedCard" : "idleCard"));
    }
}

TEST_F(PanelTest, TheEndedCardWithAndWithoutTheLastLength)
{
    StatusModel m;
    fillSample(m, Phase::ended);
    auto shown = panel(m);
    EXPECT_EQ(text(shown->find("focusedFor")), QStringLiteral("You focused for 1 h 12 min."));
    m.setLastLength(std::nullopt);
    shown->settle();
    EXPECT_EQ(shown->find("focusedFor"), nullptr);
    EXPECT_TRUE(shown->find("endedCard"));
}

TEST_F(PanelTest, TheIdleCardsBlockListAndLastSession)
{
    StatusModel m;
    fillSample(m, Phase::idle);
    Calls calls(m);
    auto shown = panel(m);
    EXPECT_EQ(text(shown->find("blockListCounts")), QStringLiteral("7 sites · 3 apps"));
    EXPECT_EQ(text(shown->find("lastSession")), QStringLiteral("Last session: 1 h 12 min"));
    EXPECT_TRUE(shown->click("editBlockList"));
    EXPECT_EQ(calls.opened, std::vector<MivoSection>{MivoSection::blockList});
    m.setLastLength(std::nullopt);
    m.setSites({"one.com"});
    m.setApps({"One"});
    shown->settle();
    EXPECT_EQ(shown->find("lastSession"), nullptr);
    EXPECT_EQ(text(shown->find("blockListCounts")), QStringLiteral("1 sites · 1 apps"));
}

TEST_F(PanelTest, FooterButtonsOpenTheirSectionsAndShowHover)
{
    StatusModel m;
    fillSample(m, Phase::idle);
    Calls calls(m);
    auto shown = panel(m);
    struct Case {
        const char* name;
        const char* title;
        const char* symbol;
        MivoSection section;
    };
    const Case cases[] = {
        {"footerInsights", "Insights", "chart.bar.xaxis", MivoSection::insights},
        {"footerLeagues", "Leagues", "trophy", MivoSection::leagues},
        {"footerBlockedList", "Blocked list", "list.bullet", MivoSection::blockList},
        {"footerHistory", "History", "clock.arrow.circlepath", MivoSection::history},
    };
    std::vector<MivoSection> expected;
    double width = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem* button = shown->find(c.name);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->property("title").toString(), QString::fromUtf8(c.title));
        EXPECT_EQ(button->property("symbol").toString(), QString::fromUtf8(c.symbol));
        // The four share the row equally.
        if (width < 0)
            width = button->width();
        EXPECT_NEAR(button->width(), width, 1.0);
        EXPECT_FALSE(button->property("hover").toBool());
        const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        QTest::mouseMove(&shown->window(), centre);
        QCoreApplication::processEvents();
        EXPECT_TRUE(button->property("hover").toBool());
        QTest::mouseMove(&shown->window(), QPoint(2, 2));
        QCoreApplication::processEvents();
        EXPECT_FALSE(button->property("hover").toBool());
        EXPECT_TRUE(shown->click(button));
        expected.push_back(c.section);
    }
    EXPECT_NEAR(width * 4 + 3 * 2, 288, 2);
    EXPECT_EQ(calls.opened, expected);
}

TEST_F(PanelTest, ValuesOutsideTheExpectedRangeDrawWithoutWarnings)
{
    for (const Phase phase : {Phase::idle, Phase::active, Phase::ended}) {
        SCOPED_TRACE(SessionController::rawValue(phase).toStdString());
        StatusModel m;
        fillSample(m, phase);
        m.setEmergencyLeft(-3);
        m.setTemptations(-2);
        m.setActiveSeconds(-100);
        m.setPairedKey(QString());
        m.setStartedAt(QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC));
        m.setEmergencyResets(QDateTime());
        m.setSites({"<b>bold</b>", "%1", ""});
        m.setApps({"../../etc/passwd", "", "<i>x</i>"});
        m.setLastLength(QString());
        m.setPanelClosed(-7);
        auto shown = panel(m);
        ASSERT_TRUE(shown->root());
        if (phase == Phase::active) {
            EXPECT_EQ(text(shown->find("clock")), QStringLiteral("0:00:00"));
            EXPECT_EQ(shown->find("temptationsLine"), nullptr);
            m.setActiveSeconds(1e300);
            m.setActiveSeconds(std::nan(""));
            m.setEmergencyLeft(99);
            m.setTemptations(2147483647);
        } else if (phase == Phase::idle) {
            EXPECT_EQ(text(shown->find("keyLineText")), QStringLiteral("Your key: Mivo ··"));
            m.setEmergencyLeft(2147483647);
            m.setPairedKey(QStringLiteral("<b>12</b>"));
        }
        shown->settle();
        EXPECT_GT(shown->root()->height(), 100);
    }
}

} // namespace
} // namespace mivo::test
