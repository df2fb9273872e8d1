// The setup model: the step table, what entering each step does, the slow hint, the watch for the
// system's prompt and the Chrome permission flow, all on a settable clock.
#include "support/applogfile.h"
#include "support/fakeautomationpermissions.h"
#include "support/fakefiltermanager.h"
#include "support/fakesystemextensionmanager.h"
#include "support/fakeprocessrunner.h"
#include "support/faketime.h"
#include "support/fakeworkspace.h"

#include "core/filtercontrol.h"
#include "platform/bundle.h"
#include "platform/systemprompt.h"
#include "setup/onboardingmodel.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mivo {
namespace {

using test::FakeAutomationPermissions;
using test::FakeTime;
using test::FakeWorkspace;
using ::testing::ElementsAre;
using Step = OnboardingModel::Step;

// The app log's lines that the setup writes, in order.
QStringList setupLines()
{
    QStringList lines;
    for (const QString& line : test::appLogMessages())
        if (line.startsWith(QStringLiteral("setup")) || line.startsWith(QStringLiteral("chrome permission")))
            lines << line;
    return lines;
}

class OnboardingModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(applications.isValid());
        setApplicationsFolderOverride(applications.path());
        setExtensionPromptShown(false);
        test::clearAppLog();
    }
    void TearDown() override
    {
        setApplicationsFolderOverride(QString());
        setExtensionPromptShown(false);
    }

    void installChrome() { ASSERT_TRUE(QDir(applications.path()).mkpath(QStringLiteral("Google Chrome.app"))); }

    // A model whose callbacks count their calls.
    std::unique_ptr<OnboardingModel> makeModel()
    {
        auto model = std::make_unique<OnboardingModel>();
        model->startBlocking = [this] { ++startBlockingCalls; };
        model->stepChanged = [this](Step step) { changes.push_back(step); };
        return model;
    }

    // Runs work that background questions handed to the main thread until `done` holds.
    static bool waitFor(const std::function<bool()>& done)
    {
        return QTest::qWaitFor(done, 5000);
    }

    QTemporaryDir applications;
    FakeTime time;
    FakeWorkspace workspace;
    test::FakeProcessRunner runner; // the settings program is never really started
    int startBlockingCalls = 0;
    std::vector<Step> changes;
};

TEST_F(OnboardingModelTest, StartsAtTheFirstStepWithNothingRunning)
{
    OnboardingModel model;
    EXPECT_EQ(model.step(), OnboardingModel::extAlert);
    EXPECT_FALSE(model.filterOn() || model.keyPaired() || model.chromeDenied() || model.slow());
    EXPECT_TRUE(model.sites().isEmpty() && model.apps().isEmpty());
    EXPECT_FALSE(model.entered.has_value());
    EXPECT_FALSE(model.slowTimer || model.chromePoll || model.alertWatch);
    EXPECT_EQ(time.activeTimers(), 0);
    EXPECT_TRUE(setupLines().isEmpty());
}

TEST_F(OnboardingModelTest, StepFollowsTheFlagsByTheFirstMatchingRow)
{
    struct Case {
        bool filterOn, extActivated, settingsSeen, chromeInstalled, chromeOK, chromeSkipped, listOK, keyPaired;
        Step step;
    };
    const Case cases[] = {
        // filter off: activation, then settings, then the alert
        {false, true, true, true, false, false, false, false, OnboardingModel::filterAllow},
        {false, true, false, false, true, true, true, true, OnboardingModel::filterAllow},
        {false, false, true, true, false, false, false, false, OnboardingModel::extSettings},
        {false, false, true, false, true, true, true, true, OnboardingModel::extSettings},
        {false, false, false, false, true, true, true, true, OnboardingModel::extAlert},
        {false, false, false, true, false, false, false, false, OnboardingModel::extAlert},
        // filter on: Chrome while installed and not decided
        {true, false, false, true, false, false, false, false, OnboardingModel::chrome},
        {true, true, true, true, false, false, true, true, OnboardingModel::chrome},
        {true, false, false, true, true, false, false, false, OnboardingModel::blockList},
        {true, false, false, true, false, true, false, false, OnboardingModel::blockList},
        {true, false, false, false, false, false, false, false, OnboardingModel::blockList},
        // the list, then the key; a paired key skips the list
        {true, false, false, false, false, false, true, false, OnboardingModel::key},
        {true, false, false, false, false, false, false, true, OnboardingModel::done},
        {true, false, false, true, true, false, true, true, OnboardingModel::done},
        {true, false, false, true, false, true, false, true, OnboardingModel::done},
    };
    FakeAutomationPermissions automation(true);
    installChrome();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.filterOn << c.extActivated << c.settingsSeen << c.chromeInstalled
                                          << c.chromeOK << c.chromeSkipped << c.listOK << c.keyPaired);
        automation.setAvailable(c.chromeInstalled);
        auto model = std::make_unique<OnboardingModel>();
        ASSERT_EQ(model->chromeInstalled(), c.chromeInstalled);
        model->extActivated = c.extActivated;
        model->settingsSeen = c.settingsSeen;
        model->chromeOK = c.chromeOK;
        model->chromeSkipped = c.chromeSkipped;
        model->listOK = c.listOK;
        model->setFilterOn(c.filterOn);
        model->setKeyPaired(c.keyPaired);
        EXPECT_EQ(model->computeStep(), c.step);
        model->refreshStep();
        EXPECT_EQ(model->step(), c.step);
        EXPECT_EQ(model->entered, std::optional<Step>(c.step));
    }
}

TEST_F(OnboardingModelTest, FirstRefreshEntersTheFirstStepWithoutReportingAChange)
{
    auto model = makeModel();
    QSignalSpy stepSpy(model.get(), &OnboardingModel::stepUpdated);
    model->refreshStep();
    EXPECT_EQ(model->step(), OnboardingModel::extAlert);
    EXPECT_EQ(model->entered, std::optional<Step>(OnboardingModel::extAlert));
    EXPECT_EQ(startBlockingCalls, 1);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(model->slowTimer && model->slowTimer->isActive());
    EXPECT_TRUE(model->alertWatch && model->alertWatch->isActive());
    EXPECT_THAT(setupLines(), ElementsAre("setup step: extAlert"));

    // The same step again: nothing at all happens.
    time.advanceSeconds(1);
    model->refreshStep();
    EXPECT_EQ(startBlockingCalls, 1);
    EXPECT_THAT(setupLines(), ElementsAre("setup step: extAlert"));
    EXPECT_EQ(stepSpy.count(), 0); // the step it already had
}

TEST_F(OnboardingModelTest, EachNewStepRunsItsEffectsOnceAndIsReported)
{
    auto model = makeModel();
    model->refreshStep();
    model->extActivated = true;
    model->refreshStep();
    model->refreshStep();
    model->setFilterOn(true);
    model->setFilterOn(true); // the same value does not refresh
    model->confirmList();
    model->setKeyPaired(true);
    EXPECT_THAT(changes, ElementsAre(OnboardingModel::filterAllow, OnboardingModel::blockList,
                                     OnboardingModel::key, OnboardingModel::done));
    EXPECT_THAT(setupLines(), ElementsAre("setup step: extAlert", "setup step: filterAllow",
                                          "setup step: blockList", "setup step: key", "setup step: done"));
    EXPECT_EQ(startBlockingCalls, 1);

    // The key goes: back to the key step (the list was confirmed); the filter goes off: back to
    // approving it.
    model->setKeyPaired(false);
    EXPECT_EQ(model->step(), OnboardingModel::key);
    model->setFilterOn(false);
    EXPECT_EQ(model->step(), OnboardingModel::filterAllow);
    EXPECT_EQ(startBlockingCalls, 1);
}

TEST_F(OnboardingModelTest, ExtAlertEnteredAgainRequestsActivationAgain)
{
    auto model = makeModel();
    model->refreshStep();
    model->setFilterOn(true);
    EXPECT_EQ(model->step(), OnboardingModel::blockList);
    model->setFilterOn(false);
    EXPECT_EQ(model->step(), OnboardingModel::extAlert);
    EXPECT_EQ(startBlockingCalls, 2);
    EXPECT_THAT(changes, ElementsAre(OnboardingModel::blockList, OnboardingModel::extAlert));
}

TEST_F(OnboardingModelTest, SlowHintAfterFortySecondsOfAStep)
{
    auto model = makeModel();
    model->setFilterOn(true); // enters blockList first
    ASSERT_EQ(model->step(), OnboardingModel::blockList);
    time.advance(std::chrono::milliseconds(39999));
    EXPECT_FALSE(model->slow());
    time.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(model->slow());

    // A new step starts the hint over.
    model->confirmList();
    EXPECT_EQ(model->step(), OnboardingModel::key);
    EXPECT_FALSE(model->slow());
    time.advanceSeconds(39);
    EXPECT_FALSE(model->slow());
    // The filter turned off on the key step: back to approving it, hint reset.
    time.advanceSeconds(1);
    EXPECT_TRUE(model->slow());
    model->extActivated = true;
    model->setFilterOn(false);
    EXPECT_EQ(model->step(), OnboardingModel::filterAllow);
    EXPECT_FALSE(model->slow());

    // Done never turns slow.
    model->setFilterOn(true);
    model->setKeyPaired(true);
    EXPECT_EQ(model->step(), OnboardingModel::done);
    EXPECT_FALSE(model->slowTimer);
    time.advanceSeconds(120);
    EXPECT_FALSE(model->slow());
}

TEST_F(OnboardingModelTest, PromptShownAndClosedOpensTheSettings)
{
    auto model = makeModel();
    model->refreshStep();
    time.advanceSeconds(1.2);
    setExtensionPromptShown(true);
    time.advanceSeconds(8); // seen on every tick; the watch waits for as long as it is open
    EXPECT_EQ(model->step(), OnboardingModel::extAlert);
    setExtensionPromptShown(false);
    time.advance(std::chrono::milliseconds(400));
    EXPECT_THAT(setupLines(), ElementsAre("setup step: extAlert", "setup: macOS box closed"));
    EXPECT_FALSE(model->alertWatch->isActive());
    time.advance(std::chrono::milliseconds(599));
    EXPECT_EQ(model->step(), OnboardingModel::extAlert);
    time.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(model->step(), OnboardingModel::extSettings);
    EXPECT_TRUE(model->settingsSeen);
    EXPECT_THAT(setupLines(), ElementsAre("setup step: extAlert", "setup: macOS box closed", "setup step: extSettings"));
    EXPECT_THAT(changes, ElementsAre(OnboardingModel::extSettings));
    // The user just closed the prompt: it is not raised again until the page's button asks.
    EXPECT_EQ(startBlockingCalls, 1);
}

TEST_F(OnboardingModelTest, PromptClosedButActivatedMeanwhileOpensNothing)
{
    auto model = makeModel();
    model->refreshStep();
    setExtensionPromptShown(true);
    time.advance(std::chrono::milliseconds(400));
    setExtensionPromptShown(false);
    time.advance(std::chrono::milliseconds(400));
    // The activation finished before the settings would open.
    model->extActivated = true;
    model->refreshStep();
    time.advanceSeconds(2);
    EXPECT_EQ(model->step(), OnboardingModel::filterAllow);
    EXPECT_FALSE(model->settingsSeen);
    EXPECT_EQ(startBlockingCalls, 1);
}

TEST_F(OnboardingModelTest, NoPromptSeenOpensTheSettingsAfterFiveSeconds)
{
    auto model = makeModel();
    model->refreshStep();
    time.advance(std::chrono::milliseconds(4800)); // the twelfth tick: 4.8 s, not more than 5
    EXPECT_EQ(model->step(), OnboardingModel::extAlert);
    time.advance(std::chrono::milliseconds(399));
    EXPECT_EQ(model->step(), OnboardingModel::extAlert);
    time.advance(std::chrono::milliseconds(1)); // 5.2 s
    EXPECT_EQ(model->step(), OnboardingModel::extSettings);
    EXPECT_THAT(setupLines(), ElementsAre("setup step: extAlert", "setup: no macOS box seen", "setup step: extSettings"));
    EXPECT_EQ(startBlockingCalls, 1);
    EXPECT_FALSE(model->alertWatch->isActive());
}

TEST_F(OnboardingModelTest, WatchStopsWhenTheOwnerSawTheSettings)
{
    auto model = makeModel();
    model->refreshStep();
    setExtensionPromptShown(true);
    time.advance(std::chrono::milliseconds(400));
    // The user opened the settings from the prompt: the owner notices.
    model->settingsSeen = true;
    model->refreshStep();
    setExtensionPromptShown(false);
    time.advanceSeconds(10);
    EXPECT_FALSE(model->alertWatch->isActive());
    EXPECT_THAT(setupLines(), ElementsAre("setup step: extAlert", "setup step: extSettings"));
}

TEST_F(OnboardingModelTest, SettingsButtonMovesOnAndTheChromeStepIsSkippedWithoutAutomation)
{
    installChrome(); // Chrome is there, but this system cannot automate it
    auto model = makeModel();
    EXPECT_FALSE(model->chromeInstalled());
    model->refreshStep();
    model->openExtensionSettings();
    EXPECT_EQ(model->step(), OnboardingModel::extSettings);
    model->setFilterOn(true);
    EXPECT_EQ(model->step(), OnboardingModel::blockList);
    EXPECT_EQ(model->stepIndex(), 1);
}

// Where the filter cannot be activated, "Continue" on the filter's steps goes on without it;
// elsewhere it does nothing, and a filter that comes on later needs no "Continue".
TEST_F(OnboardingModelTest, WithoutAPossibleFilterContinueGoesOnWithoutIt)
{
    auto model = makeModel();
    model->refreshStep();
    model->continueWithoutFilter();
    EXPECT_FALSE(model->filterSkipped);
    EXPECT_EQ(model->step(), OnboardingModel::extAlert);

    model->setFilterUnavailable(true);
    model->showSettingsStep();
    ASSERT_EQ(model->step(), OnboardingModel::extSettings);
    model->continueWithoutFilter();
    EXPECT_TRUE(model->filterSkipped);
    EXPECT_EQ(model->step(), OnboardingModel::blockList);
    // The filter going off and on again does not bring its steps back.
    model->setFilterOn(true);
    model->setFilterOn(false);
    EXPECT_EQ(model->step(), OnboardingModel::blockList);
    model->confirmList();
    EXPECT_EQ(model->step(), OnboardingModel::key);
    EXPECT_THAT(setupLines(), ElementsAre("setup step: extAlert", "setup step: extSettings",
                                          "setup: going on without the filter", "setup step: blockList",
                                          "setup step: key"));
}

TEST_F(OnboardingModelTest, StepIndexCountsTheChromeDotOnlyWhenChromeIsThere)
{
    installChrome();
    struct Case {
        Step step;
        int without, with;
    };
    const Case cases[] = {
        {OnboardingModel::extAlert, 0, 0},  {OnboardingModel::extSettings, 0, 0},
        {OnboardingModel::filterAllow, 0, 0}, {OnboardingModel::chrome, 1, 1},
        {OnboardingModel::blockList, 1, 2}, {OnboardingModel::key, 2, 3},
        {OnboardingModel::done, 3, 4},
    };
    OnboardingModel without;
    FakeAutomationPermissions automation;
    OnboardingModel with;
    ASSERT_FALSE(without.chromeInstalled());
    ASSERT_TRUE(with.chromeInstalled());
    for (const Case& c : cases) {
        without.setStep(c.step);
        with.setStep(c.step);
        EXPECT_EQ(without.stepIndex(), c.without) << OnboardingModel::stepName(c.step).toStdString();
        EXPECT_EQ(with.stepIndex(), c.with) << OnboardingModel::stepName(c.step).toStdString();
    }
}

TEST_F(OnboardingModelTest, ChromeAllowedMovesOnAfterLaunchingIt)
{
    installChrome();
    FakeAutomationPermissions automation(true, 0);
    workspace.installedPaths[QStringLiteral("com.google.Chrome")] = QStringLiteral("/usr/share/applications/google-chrome.desktop");
    auto model = makeModel();
    model->setFilterOn(true);
    ASSERT_EQ(model->step(), OnboardingModel::chrome);
    time.advance(std::chrono::milliseconds(799));
    EXPECT_TRUE(workspace.opened.isEmpty());
    time.advance(std::chrono::milliseconds(1));
    EXPECT_THAT(workspace.opened, ElementsAre("/usr/share/applications/google-chrome.desktop"));
    time.advance(std::chrono::milliseconds(1499));
    EXPECT_TRUE(automation.questions().empty());
    time.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitFor([&] { return model->step() == OnboardingModel::blockList; }));
    ASSERT_EQ(automation.questions().size(), 1u);
    EXPECT_EQ(automation.questions()[0].bundleIdentifier, QStringLiteral("com.google.Chrome"));
    EXPECT_TRUE(automation.questions()[0].ask);
    EXPECT_TRUE(model->chromeOK);
    EXPECT_THAT(setupLines(), ElementsAre("setup step: chrome", "chrome permission: 0", "setup step: blockList"));
    EXPECT_THAT(changes, ElementsAre(OnboardingModel::blockList));
}

TEST_F(OnboardingModelTest, ChromeRunningOrNotFoundIsAskedAtOnce)
{
    installChrome();
    FakeAutomationPermissions automation(true, 0);
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running);
        if (running) {
            RunningApplication chrome = FakeWorkspace::app(501, QStringLiteral("Google Chrome"));
            chrome.bundleIdentifier = QStringLiteral("com.google.Chrome");
            workspace.add(chrome);
        } else {
            workspace.remove(501);
        }
        auto model = makeModel();
        model->setFilterOn(true);
        time.advance(std::chrono::milliseconds(800));
        ASSERT_TRUE(waitFor([&] { return model->step() == OnboardingModel::blockList; }));
        EXPECT_TRUE(workspace.opened.isEmpty());
    }
}

TEST_F(OnboardingModelTest, RefusalShowsDeniedAndThePollMovesOnOnceAllowed)
{
    installChrome();
    FakeAutomationPermissions automation(true, OnboardingModel::refusedStatus);
    auto model = makeModel();
    model->setFilterOn(true);
    time.advance(std::chrono::milliseconds(800));
    ASSERT_TRUE(waitFor([&] { return model->chromeDenied(); }));
    EXPECT_THAT(setupLines(), ElementsAre("setup step: chrome", "chrome permission: -1743"));
    ASSERT_TRUE(model->chromePoll && model->chromePoll->isActive());

    // Still refused at the next poll: nothing changes, nothing is logged.
    time.advanceSeconds(3);
    ASSERT_TRUE(waitFor([&] { return automation.questions().size() == 2; }));
    EXPECT_FALSE(automation.questions()[1].ask);
    QCoreApplication::processEvents();
    EXPECT_EQ(model->step(), OnboardingModel::chrome);
    EXPECT_TRUE(model->chromeDenied());

    // Switched on in the settings: the next poll moves on.
    automation.setStatus(0);
    time.advanceSeconds(3);
    ASSERT_TRUE(waitFor([&] { return model->step() == OnboardingModel::blockList; }));
    EXPECT_TRUE(model->chromeOK);
    EXPECT_FALSE(model->chromePoll);
    EXPECT_TRUE(model->chromeDenied()); // the last asking probe's answer stays
    EXPECT_THAT(setupLines(), ElementsAre("setup step: chrome", "chrome permission: -1743", "setup step: blockList"));
}

TEST_F(OnboardingModelTest, OtherFailuresAreNotDenialsAndSkipMovesOn)
{
    installChrome();
    FakeAutomationPermissions automation(true, -600);
    auto model = makeModel();
    model->setChromeDenied(true);
    model->setFilterOn(true);
    time.advance(std::chrono::milliseconds(800));
    ASSERT_TRUE(waitFor([&] { return !model->chromeDenied(); }));
    EXPECT_THAT(setupLines(), ElementsAre("setup step: chrome", "chrome permission: -600"));
    model->skipChrome();
    EXPECT_EQ(model->step(), OnboardingModel::blockList);
    EXPECT_FALSE(model->chromePoll);
}

TEST_F(OnboardingModelTest, NothingRunsOnceTheModelIsGone)
{
    installChrome();
    FakeAutomationPermissions automation(true, OnboardingModel::refusedStatus);
    auto model = makeModel();
    model->refreshStep();
    model->setFilterOn(true); // chrome: its flow is due in 0.8 s
    model.reset();
    time.advanceSeconds(60);
    QCoreApplication::processEvents();
    EXPECT_TRUE(automation.questions().empty());
    EXPECT_EQ(time.activeTimers(), 0);

    // A question already on its way is dropped when its answer comes back.
    automation.hold();
    model = makeModel();
    model->setFilterOn(true);
    time.advance(std::chrono::milliseconds(800));
    ASSERT_TRUE(waitFor([&] { return !automation.questions().empty(); }));
    model.reset();
    automation.release();
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_THAT(setupLines(), ElementsAre("setup step: extAlert", "setup step: chrome", "setup step: chrome"));
}

TEST_F(OnboardingModelTest, ButtonsCallTheCallbacksStoredAtTheClick)
{
    auto model = makeModel();
    QStringList calls;
    model->startNow = [&] { calls << QStringLiteral("startNow"); };
    model->finish = [&] { calls << QStringLiteral("old finish"); };
    model->finish = [&] { calls << QStringLiteral("finish"); };
    model->startFocusing();
    EXPECT_THAT(calls, ElementsAre("startNow", "finish"));
    // Unset callbacks do nothing.
    OnboardingModel bare;
    bare.startFocusing();
    bare.refreshStep();
    EXPECT_EQ(bare.step(), OnboardingModel::extAlert);
}

TEST_F(OnboardingModelTest, TheFilterApprovalPromptIsTheAlertItWatches)
{
    struct Case {
        const char* name;
        bool approve;
        Step step;
        QStringList lines;
    };
    const Case cases[] = {
        {"approved", true, OnboardingModel::filterAllow, {"setup step: extAlert", "setup step: filterAllow"}},
        {"cancelled", false, OnboardingModel::extSettings,
         {"setup step: extAlert", "setup: macOS box closed", "setup step: extSettings"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::clearAppLog();
        test::FakeSystemExtensionManager extensions;
        test::FakeFilterManager filters;
        FilterControl control(&filters, &extensions);
        auto model = makeModel();
        // Wired as the application wires them.
        model->startBlocking = [&] { control.activate(); };
        control.onActivated = [&] {
            model->extActivated = true;
            model->refreshStep();
        };
        model->refreshStep();
        ASSERT_EQ(extensions.requests.size(), 1);
        time.advance(std::chrono::milliseconds(400));
        EXPECT_FALSE(extensionPromptShown());
        // The administrator's prompt opens and stays open longer than the watch's give-up time.
        ASSERT_TRUE(extensions.needApproval());
        EXPECT_TRUE(extensionPromptShown());
        time.advanceSeconds(10);
        EXPECT_EQ(model->step(), OnboardingModel::extAlert);
        if (c.approve)
            ASSERT_TRUE(extensions.finish(0));
        else
            ASSERT_TRUE(extensions.fail(SystemExtensionRequestCanceled));
        EXPECT_FALSE(extensionPromptShown());
        time.advanceSeconds(2);
        QCoreApplication::processEvents();
        EXPECT_EQ(model->step(), c.step);
        EXPECT_EQ(setupLines(), c.lines);
    }
}

TEST(OnboardingSettingsLinks, ByTheSystemsMajorVersion)
{
    EXPECT_EQ(OnboardingModel::extensionSettingsURLFor(14),
              QStringLiteral("x-apple.systempreferences:com.apple.preference.security"));
    EXPECT_EQ(OnboardingModel::extensionSettingsURLFor(15),
              QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"));
    EXPECT_EQ(OnboardingModel::extensionSettingsURL(), OnboardingModel::extensionSettingsURL());
}

} // namespace
} // namespace mivo
