// The setup page driven through the QML engine: the texts, picture and actions of every step, the
// progress dots, the buttons and the Return key, the settings button and the hints, the block
// list summary, and renders of every step in light and dark. The pictures:
// onboardingpictures_test.cpp.
#include "setup/setupviews_fixture.h"

namespace mivo::test {
namespace {

using ::testing::ElementsAre;
using Step = OnboardingModel::Step;

TEST(OnboardingPagesTable, TextsOfEveryStepAsWritten)
{
    struct Case {
        Step step;
        bool denied;
        const char* eyebrow;
        const char* title;
        const char* instruction;
        const char* detail;
        const char* waiting;
        const char* art;
        const char* actions;
    };
    const Case cases[] = {
        // The filter's own steps name what Linux has: the administrator's password prompt.
        {OnboardingModel::extAlert, false, "Your system asks:", "",
         "Enter an administrator's password, then click Authenticate.", "Mivo then starts its filter for you.", "",
         "macBox", "settings"},
        {OnboardingModel::extSettings, false, "Not approved yet:", "",
         "Click Open System Settings to be asked again, then enter an administrator's password.",
         "Mivo needs this approval once, to install the filter that blocks websites.",
         "Waiting for the administrator's approval\u2026", "macBox", "settingsShown"},
        {OnboardingModel::filterAllow, false, "Approved.", "", "Mivo is switching its filter on.", "",
         "Waiting for the filter to start\u2026", "done", "filterHint"},
        {OnboardingModel::filterAllow, true, "Approved.", "", "Mivo is switching its filter on.", "", "", "done",
         "filterHint"},
        {OnboardingModel::chrome, false, "macOS asks:", "", "Click Allow.",
         "So Mivo can close blocked Chrome tabs that are already open.", "Waiting for you to click Allow\u2026",
         "macBox", "chrome"},
        {OnboardingModel::chrome, true, "", "Chrome access is off", "Switch on Google Chrome under Mivo.",
         "System Settings \u2192 Privacy & Security \u2192 Automation.", "", "automation", "chrome"},
        {OnboardingModel::blockList, false, "", "Choose what to block", "These are blocked during every focus session.",
         "You can change this any time, except during a session.", "", "blockList", "blockList"},
        {OnboardingModel::key, false, "", "Pair your key", "Plug in your key.",
         "It's your off switch: plugging it in is the only way to end a session. If your computer asks to allow the "
         "device, click Allow.",
         "Waiting for your key\u2026", "keyPlug", "keyHint"},
        {OnboardingModel::done, false, "", "Your key is ready", "Unplug it and put it somewhere out of reach.",
         "Start a session any time from the Mivo icon in the system tray. To end it, you'll have to go and get your key.",
         "", "done", "done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(OnboardingModel::stepName(c.step).toStdString() + (c.denied ? " denied" : ""));
        const OnboardingPage page = onboardingPage(c.step, c.denied);
        EXPECT_EQ(page.eyebrow, QString::fromUtf8(c.eyebrow));
        EXPECT_EQ(page.title, QString::fromUtf8(c.title));
        EXPECT_EQ(page.instruction, QString::fromUtf8(c.instruction));
        EXPECT_EQ(page.detail, QString::fromUtf8(c.detail));
        EXPECT_EQ(page.waiting, QString::fromUtf8(c.waiting));
        EXPECT_EQ(page.art, QString::fromUtf8(c.art));
        EXPECT_EQ(page.actions, QString::fromUtf8(c.actions));
        EXPECT_TRUE(page.eyebrow.isEmpty() || page.title.isEmpty());
    }
    // Where the filter cannot be activated, its two steps say why and offer to go on; the other
    // steps are as before.
    for (const Step step : {OnboardingModel::extAlert, OnboardingModel::extSettings}) {
        const OnboardingPage page = onboardingPage(step, false, true);
        EXPECT_EQ(page.eyebrow, QString());
        EXPECT_EQ(page.title, QStringLiteral("Website blocking can't be set up here"));
        EXPECT_EQ(page.instruction, QStringLiteral("Blocking websites needs Mivo's filter service, and this "
                                                   "computer doesn't run systemd to start it."));
        EXPECT_EQ(page.detail, QStringLiteral("The rest of Mivo works without it."));
        EXPECT_EQ(page.waiting, QString());
        EXPECT_EQ(page.art, QStringLiteral("unavailable"));
        EXPECT_EQ(page.actions, QStringLiteral("continue"));
    }
    // The block list's step does not say the websites are blocked.
    EXPECT_EQ(onboardingPage(OnboardingModel::blockList, false, true).instruction,
              QStringLiteral("Apps on this list are quit during every focus session; websites can't be blocked "
                             "here."));
    for (const Case& c : cases)
        if (c.step != OnboardingModel::extAlert && c.step != OnboardingModel::extSettings
            && c.step != OnboardingModel::blockList) {
            EXPECT_EQ(onboardingPage(c.step, c.denied, true).instruction, QString::fromUtf8(c.instruction));
        }
    // The drawn alerts: the administrator's password prompt on the filter's steps.
    for (const Step step : {OnboardingModel::extAlert, OnboardingModel::extSettings}) {
        const OnboardingPage ext = onboardingPage(step, false);
        EXPECT_EQ(ext.boxTitle,
                  QStringLiteral("\u201CMivo\u201D needs an administrator\u2019s approval to install its content filter"));
        ASSERT_EQ(ext.boxButtons.size(), 2);
        EXPECT_EQ(ext.boxButtons[0].label, QStringLiteral("Cancel"));
        EXPECT_FALSE(ext.boxButtons[0].blue || ext.boxButtons[0].click);
        EXPECT_EQ(ext.boxButtons[1].label, QStringLiteral("Authenticate"));
        EXPECT_TRUE(ext.boxButtons[1].blue && ext.boxButtons[1].click);
        EXPECT_FALSE(ext.boxStacked);
    }
    for (const auto& [step, title] : {std::pair{OnboardingModel::chrome, "\u201CMivo\u201D wants access to control \u201CGoogle Chrome\u201D."}}) {
        const OnboardingPage page = onboardingPage(step, false);
        EXPECT_EQ(page.boxTitle, QString::fromUtf8(title));
        ASSERT_EQ(page.boxButtons.size(), 2);
        EXPECT_EQ(page.boxButtons[0].label, QStringLiteral("Don\u2019t Allow"));
        EXPECT_FALSE(page.boxButtons[0].blue || page.boxButtons[0].click);
        EXPECT_EQ(page.boxButtons[1].label, QStringLiteral("Allow"));
        EXPECT_TRUE(!page.boxButtons[1].blue && page.boxButtons[1].click);
        EXPECT_FALSE(page.boxStacked);
    }
}

TEST(OnboardingPagesTable, NameListText)
{
    auto names = [](int n) {
        QStringList list;
        for (int i = 1; i <= n; ++i)
            list << QStringLiteral("site%1.com").arg(i);
        return list;
    };
    EXPECT_EQ(nameListText(names(1)), QStringLiteral("site1.com"));
    EXPECT_EQ(nameListText(names(5)), QStringLiteral("site1.com, site2.com, site3.com, site4.com, site5.com"));
    EXPECT_EQ(nameListText(names(6)), QStringLiteral("site1.com, site2.com, site3.com, site4.com and 2 more"));
    EXPECT_EQ(nameListText(names(10)), QStringLiteral("site1.com, site2.com, site3.com, site4.com and 6 more"));
    EXPECT_FALSE(nameListText(names(10)).contains(QStringLiteral("site5.com")));
}

TEST_F(SetupViews, EveryStepShowsItsPageInTheFixedFrame)
{
    struct Case {
        Step step;
        bool denied;
        bool waiting;
        QStringList buttons; // visible buttons by object name
    };
    const Case cases[] = {
        {OnboardingModel::extAlert, false, false, {QStringLiteral("openSystemSettings")}},
        {OnboardingModel::extSettings, false, true, {QStringLiteral("openSystemSettings")}},
        {OnboardingModel::filterAllow, false, true, {}},
        {OnboardingModel::chrome, false, true, {QStringLiteral("skip")}},
        {OnboardingModel::chrome, true, false, {QStringLiteral("openAutomationSettings"), QStringLiteral("skip")}},
        {OnboardingModel::blockList, false, false, {QStringLiteral("change"), QStringLiteral("looksGood")}},
        {OnboardingModel::key, false, true, {}},
        {OnboardingModel::done, false, false, {QStringLiteral("finish"), QStringLiteral("startFocusing")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(OnboardingModel::stepName(c.step).toStdString() + (c.denied ? " denied" : ""));
        auto m = model(true, c.step, c.denied);
        m->setSites({QStringLiteral("youtube.com")});
        ViewWindow shown(make("OnboardingView {}", {{QStringLiteral("m"), QVariant::fromValue<QObject*>(m.get())}}));
        ASSERT_TRUE(shown.root());
        EXPECT_EQ(shown.root()->size(), QSizeF(380, 560));
        const OnboardingPage page = onboardingPage(c.step, c.denied);
        EXPECT_EQ(textOf(shown, "eyebrow"), page.eyebrow);
        EXPECT_EQ(textOf(shown, "title"), page.title);
        EXPECT_EQ(textOf(shown, "instruction"), page.instruction);
        EXPECT_EQ(textOf(shown, "detail"), page.detail);
        EXPECT_EQ(shown.find("waiting") != nullptr, c.waiting);
        for (const char* name : {"openSystemSettings", "openAutomationSettings", "skip", "change", "looksGood",
                                 "finish", "startFocusing"})
            EXPECT_EQ(shown.find(name) != nullptr, c.buttons.contains(QLatin1String(name))) << name;
        // The whole page lies inside the frame.
        QQuickItem* actions = shown.find("actions");
        ASSERT_TRUE(actions);
        EXPECT_LE(actions->mapToScene(QPointF(0, actions->height())).y(), 560 - 20 + 0.5);
    }
}

TEST_F(SetupViews, ProgressDotsMarkTheCurrentStep)
{
    struct Case {
        bool chrome;
        Step step;
        std::vector<int> widths;
        std::vector<bool> filled;
    };
    const Case cases[] = {
        {false, OnboardingModel::extAlert, {22, 8, 8}, {true, false, false}},
        {false, OnboardingModel::blockList, {8, 22, 8}, {true, true, false}},
        {false, OnboardingModel::key, {8, 8, 22}, {true, true, true}},
        {true, OnboardingModel::chrome, {8, 22, 8, 8}, {true, true, false, false}},
        {true, OnboardingModel::blockList, {8, 8, 22, 8}, {true, true, true, false}},
        {true, OnboardingModel::done, {8, 8, 8, 8}, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(OnboardingModel::stepName(c.step).toStdString() + (c.chrome ? " chrome" : ""));
        auto m = model(c.chrome, c.step);
        ViewWindow shown(make("OnboardingView {}", {{QStringLiteral("m"), QVariant::fromValue<QObject*>(m.get())}}));
        QQuickItem* row = shown.find("progressDots");
        ASSERT_TRUE(row);
        EXPECT_DOUBLE_EQ(row->opacity(), c.step == OnboardingModel::done ? 0.0 : 1.0);
        EXPECT_DOUBLE_EQ(row->height(), 8); // kept on done too
        std::vector<QQuickItem*> dots;
        for (QQuickItem* child : row->childItems())
            if (child->objectName() == QLatin1String("dot"))
                dots.push_back(child);
        ASSERT_EQ(dots.size(), c.widths.size());
        for (size_t i = 0; i < dots.size(); ++i) {
            EXPECT_DOUBLE_EQ(dots[i]->width(), c.widths[i]) << i;
            const QColor colour = dots[i]->property("color").value<QColor>();
            EXPECT_EQ(colour == Theme::accentColor(false), c.filled[i]) << i;
        }
    }
}

TEST_F(SetupViews, ButtonsCallTheModel)
{
    auto m = model(false, OnboardingModel::extAlert);
    m->setFilterOn(true); // the block-list step
    QStringList calls;
    m->editList = [&] { calls << QStringLiteral("old editList"); };
    ViewWindow shown(make("OnboardingView {}", {{QStringLiteral("m"), QVariant::fromValue<QObject*>(m.get())}}));
    // The callback stored at the click runs, not the one there when the view was made.
    m->editList = [&] { calls << QStringLiteral("editList"); };
    EXPECT_TRUE(shown.click("change"));
    EXPECT_THAT(calls, ElementsAre("editList"));
    EXPECT_TRUE(shown.click("looksGood"));
    EXPECT_TRUE(m->listOK);
    EXPECT_EQ(m->step(), OnboardingModel::key);

    m->startNow = [&] { calls << QStringLiteral("startNow"); };
    m->finish = [&] { calls << QStringLiteral("finish"); };
    m->setKeyPaired(true);
    ASSERT_EQ(m->step(), OnboardingModel::done);
    EXPECT_TRUE(shown.click("finish"));
    EXPECT_TRUE(shown.click("startFocusing"));
    EXPECT_THAT(calls, ElementsAre("editList", "finish", "startNow", "finish"));

    // Return presses the default button: on done it starts focusing and finishes.
    calls.clear();
    shown.root()->forceActiveFocus();
    shown.key(Qt::Key_Return);
    EXPECT_THAT(calls, ElementsAre("startNow", "finish"));
}

TEST_F(SetupViews, ReturnConfirmsTheListAndSkipMovesPastChrome)
{
    auto m = model(true, OnboardingModel::extAlert);
    m->setFilterOn(true);
    ASSERT_EQ(m->step(), OnboardingModel::chrome);
    ViewWindow shown(make("OnboardingView {}", {{QStringLiteral("m"), QVariant::fromValue<QObject*>(m.get())}}));
    // Return does nothing on the Chrome step.
    shown.root()->forceActiveFocus();
    shown.key(Qt::Key_Return);
    EXPECT_EQ(m->step(), OnboardingModel::chrome);
    EXPECT_TRUE(shown.click("skip"));
    EXPECT_TRUE(m->chromeSkipped);
    ASSERT_EQ(m->step(), OnboardingModel::blockList);
    shown.root()->forceActiveFocus();
    shown.key(Qt::Key_Return);
    EXPECT_TRUE(m->listOK);
    EXPECT_EQ(m->step(), OnboardingModel::key);
}

// Where the filter cannot be set up, the filter's page shows "Continue" (also Return) instead of
// the settings button, and it goes on to the block list.
TEST_F(SetupViews, ContinueOrReturnGoesOnWhereTheFilterCannotBeSetUp)
{
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Return" : "click");
        auto m = model(false, OnboardingModel::extAlert);
        m->setFilterUnavailable(true);
        m->refreshStep();
        ViewWindow shown(make("OnboardingView {}", {{QStringLiteral("m"), QVariant::fromValue<QObject*>(m.get())}}));
        EXPECT_FALSE(shown.find("openSystemSettings"));
        ASSERT_TRUE(shown.find("unavailableMark"));
        if (byKey) {
            shown.root()->forceActiveFocus();
            shown.key(Qt::Key_Return);
        } else {
            EXPECT_TRUE(shown.click("continueWithoutFilter"));
        }
        EXPECT_TRUE(m->filterSkipped);
        EXPECT_EQ(m->step(), OnboardingModel::blockList);
    }
}

TEST_F(SetupViews, SettingsButtonFadesInAfterFortySecondsOnTheFirstStep)
{
    StepAnimationDriver driver;
    driver.install();
    auto m = model(false, OnboardingModel::extAlert);
    {
        ViewWindow shown(make("OnboardingView {}", {{QStringLiteral("m"), QVariant::fromValue<QObject*>(m.get())}}));
        QQuickItem* button = shown.find("openSystemSettings");
        ASSERT_TRUE(button);
        QQuickItem* holder = button->parentItem();
        EXPECT_DOUBLE_EQ(holder->opacity(), 0.0);
        EXPECT_GT(holder->height(), 10); // keeps its place
        // Invisible, it cannot be pressed.
        shown.click(button);
        EXPECT_FALSE(m->settingsSeen);

        m->setSlow(true);
        driver.step(100);
        EXPECT_GT(holder->opacity(), 0.2);
        EXPECT_LT(holder->opacity(), 0.8);
        driver.step(120);
        EXPECT_DOUBLE_EQ(holder->opacity(), 1.0);
        int asked = 0;
        m->startBlocking = [&asked] { ++asked; };
        EXPECT_TRUE(shown.click(button));
        EXPECT_TRUE(m->settingsSeen);
        EXPECT_EQ(m->step(), OnboardingModel::extSettings);
        // No prompt is on screen: the button asks for the administrator's approval again.
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(appLogMessages().contains(QStringLiteral("setup: asking for the administrator's approval again")));
        // On the settings step the button stays and asks again at every press.
        EXPECT_TRUE(shown.click("openSystemSettings"));
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(m->step(), OnboardingModel::extSettings);
    }
    driver.uninstall();
}

TEST_F(SetupViews, HintsReplaceABlankLineOnceSlow)
{
    for (const Step step : {OnboardingModel::filterAllow, OnboardingModel::key}) {
        SCOPED_TRACE(OnboardingModel::stepName(step).toStdString());
        auto m = model(false, step);
        ViewWindow shown(make("OnboardingView {}", {{QStringLiteral("m"), QVariant::fromValue<QObject*>(m.get())}}));
        QQuickItem* hint = shown.find("hint");
        ASSERT_TRUE(hint);
        EXPECT_EQ(hint->property("text").toString(), QStringLiteral(" "));
        const double blank = hint->height();
        EXPECT_GT(blank, 8);
        m->setSlow(true);
        shown.settle();
        EXPECT_EQ(hint->property("text").toString(),
                  step == OnboardingModel::filterAllow
                      ? QStringLiteral("Taking a while? The filter may still be starting.")
                      : QStringLiteral("Nothing happening? Unplug it and plug it back in, straight into the computer."));
        EXPECT_LE(hint->width(), 328);
    }
}

TEST_F(SetupViews, BlockListSummaryShowsNamesOrNone)
{
    ViewWindow empty(make("BlockListSummary {}"));
    auto valueOf = [](ViewWindow& shown, const char* section) {
        QQuickItem* item = shown.find(section);
        const auto texts = item ? item->findChildren<QQuickItem*>() : QList<QQuickItem*>();
        QStringList lines;
        for (QQuickItem* text : texts)
            lines << text->property("text").toString();
        return lines;
    };
    EXPECT_THAT(valueOf(empty, "websites"), ElementsAre("WEBSITES", "None yet"));
    EXPECT_THAT(valueOf(empty, "appsToQuit"), ElementsAre("APPS TO QUIT", "None"));
    ViewWindow full(make("BlockListSummary {}",
                         {{QStringLiteral("sites"), QStringList{"a.com", "b.com", "c.com", "d.com", "e.com", "f.com", "g.com"}},
                          {QStringLiteral("apps"), QStringList{"Slack"}}}));
    EXPECT_THAT(valueOf(full, "websites"), ElementsAre("WEBSITES", "a.com, b.com, c.com, d.com and 3 more"));
    EXPECT_THAT(valueOf(full, "appsToQuit"), ElementsAre("APPS TO QUIT", "Slack"));
    EXPECT_DOUBLE_EQ(full.root()->width(), 300);
}

TEST_F(SetupViews, LongNamesStayInTheCardsSlotAndEndInAnEllipsis)
{
    QStringList sites;
    for (int i = 0; i < 5; ++i)
        sites << QStringLiteral("a-very-long-subdomain-name-%1.of-an-even-longer-website-name.example.com").arg(i);
    const QStringList apps{QStringLiteral("An Application With A Name Far Longer Than Any Card Could Ever Hold In "
                                          "One Line Or Even Two Lines Of Text"),
                           QStringLiteral("Another Application Whose Name Goes On And On Without End")};
    auto m = model(false, OnboardingModel::blockList);
    m->setSites(sites);
    m->setApps(apps);
    ViewWindow shown(make("OnboardingView {}", {{QStringLiteral("m"), QVariant::fromValue<QObject*>(m.get())}}));
    QQuickItem* slot = shown.find("illustration");
    ASSERT_TRUE(slot);
    const QRectF slotRect = slot->mapRectToScene(QRectF(0, 0, slot->width(), slot->height()));
    QQuickItem* card = slot->childItems().value(0) ? slot->childItems().value(0)->childItems().value(0) : nullptr;
    ASSERT_TRUE(card);
    const QRectF cardRect = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
    EXPECT_TRUE(slotRect.contains(cardRect)) << cardRect.y() << " " << cardRect.height();
    // The values are cut short on purpose, with an ellipsis; nothing else is.
    for (const char* section : {"websites", "appsToQuit"}) {
        QQuickItem* value = shown.find(section)->childItems().value(1);
        ASSERT_TRUE(value);
        EXPECT_TRUE(value->property("truncated").toBool()) << section;
    }
    expectLaidOutWhole(*shown.root(), shown.window().size());
}

TEST_F(SetupViews, RendersEveryStepInLightAndDark)
{
    struct Case {
        const char* name;
        Step step;
        bool denied;
        bool chrome;
        bool slow;
    };
    const Case cases[] = {
        {"setup-extAlert", OnboardingModel::extAlert, false, false, false},
        {"setup-extAlert-slow", OnboardingModel::extAlert, false, false, true},
        {"setup-extSettings", OnboardingModel::extSettings, false, false, false},
        {"setup-filterAllow", OnboardingModel::filterAllow, false, true, true},
        {"setup-chrome", OnboardingModel::chrome, false, true, false},
        {"setup-chrome-denied", OnboardingModel::chrome, true, true, false},
        {"setup-blockList", OnboardingModel::blockList, false, false, false},
        {"setup-blockList-empty", OnboardingModel::blockList, false, false, false},
        {"setup-blockList-long", OnboardingModel::blockList, false, false, false},
        {"setup-blockList-noFilter", OnboardingModel::blockList, false, false, false},
        {"setup-key", OnboardingModel::key, false, false, true},
        {"setup-done", OnboardingModel::done, false, false, false},
        {"setup-noFilter", OnboardingModel::extSettings, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = model(c.chrome, c.step, c.denied);
        m->setSlow(c.slow);
        m->setFilterUnavailable(QByteArray(c.name).endsWith("noFilter"));
        if (QByteArray(c.name) == "setup-blockList-long") {
            m->setSites({QStringLiteral("a-very-long-subdomain-name.of-an-even-longer-website-name.example.com"),
                         QStringLiteral("another-site-with-a-long-name.example.org")});
            m->setApps({QStringLiteral("An Application With A Name Far Longer Than Any Card Could Ever Hold"),
                        QStringLiteral("Files"), QStringLiteral("Another Application Whose Name Goes On And On")});
        } else if (QByteArray(c.name) != "setup-blockList-empty") {
            m->setSites({QStringLiteral("youtube.com"), QStringLiteral("reddit.com"), QStringLiteral("x.com"),
                         QStringLiteral("news.ycombinator.com"), QStringLiteral("instagram.com"),
                         QStringLiteral("twitch.tv"), QStringLiteral("netflix.com")});
            m->setApps({QStringLiteral("Slack"), QStringLiteral("Discord")});
        }
        auto view = component("OnboardingView {}");
        for (const bool dark : {false, true}) {
            const QImage image =
                renderWhole(*view, dark, {{QStringLiteral("m"), QVariant::fromValue<QObject*>(m.get())}});
            ASSERT_EQ(image.size(), QSize(380, 560));
            EXPECT_EQ(image.pixelColor(2, 2).rgb(), Theme::windowBackgroundColor(dark).rgb());
            EXPECT_TRUE(writePng(image, snapshot(QLatin1String(c.name), dark)));
        }
    }
}

} // namespace
} // namespace mivo::test
