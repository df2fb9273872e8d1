// The first-run setup window as the application shows it: when it appears and where, the model's
// callbacks, the poll that feeds the model every second, the desktop's settings program being
// opened, finishing with the "onboarded" marker, and renders of the window in light and dark.
#include "appfixture.h"

#include "core/applog.h"
#include "look/renderer.h"
#include "look/theme.h"
#include "application/onboardingbinding.h"
#include "platform/linux/filterprogramlauncher.h"
#include "platform/linux/socketpeer.h"
#include "platform/systemprompt.h"
#include "panel/windowplacement.h"
#include "support/fakevolumes.h"
#include "support/filterstandin.h"
#include "support/finditem.h"
#include "support/layoutcheck.h"
#include "support/testenvironment.h"

#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <type_traits>

#include <csignal>

namespace mivo::test {
namespace {

using namespace std::chrono_literals;
using Step = OnboardingModel::Step;

class Onboarding : public LightAppTest {
protected:

    // The delegate with the setup binding instead of the fixture's counter.
    AppDelegate& makeBound()
    {
        make();
        bind();
        return *delegate;
    }
    void bind()
    {
        binding = std::make_shared<OnboardingBinding>();
        delegate->showOnboarding = [b = binding](AppDelegate& d) { b->showOnboarding(d); };
    }

    // An agent copy launched with the binding; with a key paired before, or not.
    AppDelegate& launchedBound(bool paired = false)
    {
        qputenv("MIVO_AGENT", "1");
        if (paired)
            savePairedKey(QLatin1String(kKeySerial));
        makeBound();
        delegate->launch();
        settle();
        return *delegate;
    }

    OnboardingModel& model()
    {
        EXPECT_TRUE(binding->onboarding());
        return *binding->onboarding();
    }
    QQuickWindow* setupWindow() { return delegate->onboardingWindow().window(); }

    static bool markerExists() { return QFile::exists(dataFilePath(QStringLiteral("onboarded"))); }

    // The filter extension approved by the user: the request finishes and the configuration it
    // writes is loaded.
    void approveFilter()
    {
        ASSERT_FALSE(extensions.requests.isEmpty());
        ASSERT_TRUE(extensions.finish());
        settle();
    }

    // The user pairs a key from the panel.
    void pairKey()
    {
        delegate->status().startPairing();
        plugKey();
        settle();
        ASSERT_TRUE(delegate->session().pairedSerial());
    }

    // From the block-list step to the end: "Looks good" clicked in the window, a key paired from
    // the panel, then "Start focusing".
    void finishFromTheBlockList()
    {
        settle();
        QQuickItem* looksGood = findItem(delegate->onboardingWindow().root(), QStringLiteral("looksGood"));
        ASSERT_TRUE(looksGood);
        QTest::mouseClick(setupWindow(), Qt::LeftButton, {},
                          looksGood->mapToScene(QPointF(looksGood->width() / 2, looksGood->height() / 2)).toPoint());
        ASSERT_EQ(model().step(), Step::key);
        pairKey();
        time.advance(1s);
        ASSERT_EQ(model().step(), Step::done);
        model().startFocusing();
        settle();
        EXPECT_TRUE(markerExists());
    }

    static RunningApplication application(const char* identifier)
    {
        RunningApplication app;
        app.processIdentifier = 4242;
        if (identifier)
            app.bundleIdentifier = QString::fromLatin1(identifier);
        return app;
    }

    FakeVolumes volumes;
    std::shared_ptr<OnboardingBinding> binding;
};

TEST_F(Onboarding, FirstRunWithoutKeyOrMarkerShowsSetupFloatingAtTheTopRight)
{
    launchedBound();
    EXPECT_EQ(extensions.requests.size(), 0u); // not at launch
    ASSERT_TRUE(setupWindow());
    EXPECT_TRUE(setupWindow()->isVisible());
    EXPECT_EQ(setupWindow()->title(), QStringLiteral("Set up Mivo"));
    EXPECT_TRUE(setupWindow()->flags().testFlag(Qt::WindowStaysOnTopHint));
    ASSERT_TRUE(delegate->onboardingWindow().root());
    EXPECT_EQ(delegate->onboardingWindow().root()->property("m").value<QObject*>(), &model());
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(setupWindow()->frameGeometry(),
              topRightFrame(visible, QSize(380, 560).grownBy(setupWindow()->frameMargins())));
    EXPECT_EQ(setupWindow()->size(), QSize(380, 560));
    EXPECT_THAT(log(), ::testing::Contains(QStringLiteral("first-run setup shown")));

    // The first step is only shown until its entry effects start, 1.2 s later: the filter's
    // activation is asked for then.
    EXPECT_EQ(model().step(), Step::extAlert);
    EXPECT_FALSE(model().entered);
    time.advance(1199ms);
    EXPECT_FALSE(model().entered);
    EXPECT_EQ(extensions.requests.size(), 0u);
    time.advance(1ms);
    EXPECT_EQ(model().entered, Step::extAlert);
    EXPECT_EQ(extensions.requests.size(), 1u);
    EXPECT_FALSE(markerExists());
}

TEST_F(Onboarding, NoSetupWithAKeyPairedBeforeOrOnceTheMarkerExists)
{
    launchedBound(/*paired=*/true);
    EXPECT_FALSE(setupWindow());
    EXPECT_FALSE(binding->onboarding());
    EXPECT_EQ(extensions.requests.size(), 1u);

    delegate.reset();
    clearDataFolder();
    QFile marker(dataFilePath(QStringLiteral("onboarded")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    launchedBound();
    EXPECT_FALSE(setupWindow());
    EXPECT_FALSE(binding->onboarding());
}

TEST_F(Onboarding, ThePollFeedsTheModelEverySecond)
{
    launchedBound();
    OnboardingModel& m = model();
    // The first poll ran as setup was shown.
    EXPECT_EQ(m.sites(), delegate->session().prefs().sites);
    EXPECT_EQ(m.apps(), delegate->session().prefs().apps);
    EXPECT_FALSE(m.filterOn());
    EXPECT_FALSE(m.keyPaired());
    const int loads = filterManager.loads;

    // A block list edited in the main window shows within a second.
    const QStringList sites{QStringLiteral("news.example"), QStringLiteral("video.example")};
    const QStringList apps{QStringLiteral("Slack")};
    delegate->session().saveBlockList(sites, apps);
    EXPECT_NE(m.sites(), sites);
    time.advance(1s);
    EXPECT_EQ(m.sites(), sites);
    EXPECT_EQ(m.apps(), apps);
    EXPECT_EQ(filterManager.loads, loads + 1); // each poll asks for a fresh filter state

    // Approving the filter: on at the first poll after the control is activated and "on".
    time.advance(200ms); // the first step's entry asks for the activation
    approveFilter();
    EXPECT_EQ(m.step(), Step::filterAllow);
    EXPECT_EQ(delegate->session().filter().stateText(), QStringLiteral("on"));
    EXPECT_FALSE(m.filterOn());
    time.advance(1s);
    EXPECT_TRUE(m.filterOn());
    EXPECT_EQ(m.step(), Step::blockList);

    // A key paired from the panel.
    pairKey();
    EXPECT_FALSE(m.keyPaired());
    time.advance(1s);
    EXPECT_TRUE(m.keyPaired());
    EXPECT_EQ(m.step(), Step::done);
}

TEST_F(Onboarding, TheSummaryNamesTheSavedApplicationsAsTheUserKnowsThem)
{
    InstalledApplication files;
    files.bundlePath = QStringLiteral("/usr/share/applications/org.gnome.Nautilus.desktop");
    files.localizedName = QStringLiteral("Files");
    InstalledApplication later = files; // a less important folder's entry of the same name
    later.bundlePath = QStringLiteral("/usr/local/share/applications/org.gnome.Nautilus.desktop");
    later.localizedName = QStringLiteral("Nautilus");
    InstalledApplication unnamed;
    unnamed.bundlePath = QStringLiteral("/usr/share/applications/org.example.Unnamed.desktop");
    workspace.installed = {files, later, unnamed};
    launchedBound();
    delegate->session().saveBlockList({QStringLiteral("news.example")},
                                      {QStringLiteral("org.gnome.Nautilus"), QStringLiteral("org.example.Unnamed"),
                                       QStringLiteral("org.example.Gone")});
    time.advance(1s);
    // The entry's name where one is installed; else the saved name.
    EXPECT_EQ(model().apps(), (QStringList{QStringLiteral("Files"), QStringLiteral("org.example.Unnamed"),
                                           QStringLiteral("org.example.Gone")}));
}

TEST_F(Onboarding, OpeningTheDesktopsSettingsOnTheFirstStepMovesSetupOn)
{
    struct Case {
        const char* name;
        std::optional<RunningApplication> launched;
        Step expected;
    };
    const Case cases[] = {
        {"another application", application("com.google.Chrome"), Step::extAlert},
        {"an application without identifier", application(nullptr), Step::extAlert},
        {"a launch without application", std::nullopt, Step::extAlert},
        {"GNOME's settings", application("org.gnome.Settings"), Step::extSettings},
        {"KDE's settings", application("systemsettings"), Step::extSettings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        clearDataFolder();
        launchedBound();
        time.advance(1200ms);
        ASSERT_EQ(model().step(), Step::extAlert);
        if (c.launched)
            workspace.launch(*c.launched);
        else
            workspace.launchWithoutApplication();
        EXPECT_EQ(model().step(), c.expected);
        EXPECT_EQ(model().settingsSeen, c.expected == Step::extSettings);
    }

    // Past the first step the settings program changes nothing.
    approveFilter();
    time.advance(1s);
    ASSERT_EQ(model().step(), Step::blockList);
    workspace.launch(application("org.gnome.Settings"));
    EXPECT_EQ(model().step(), Step::blockList);
}

TEST_F(Onboarding, TheWindowComesToTheFrontFromTheChromeStepOn)
{
    launchedBound();
    time.advance(1200ms);
    delegate->openMainWindow();
    settle();
    ASSERT_EQ(QGuiApplication::focusWindow(), delegate->mainWindow().window());

    // The filter's own steps leave the window where it is.
    approveFilter();
    EXPECT_EQ(model().step(), Step::filterAllow);
    settle();
    EXPECT_EQ(QGuiApplication::focusWindow(), delegate->mainWindow().window());

    // The block-list step brings it to the front.
    time.advance(1s);
    ASSERT_EQ(model().step(), Step::blockList);
    settle();
    EXPECT_EQ(QGuiApplication::focusWindow(), setupWindow());
}

// The setup window floats above other applications' windows, but never covers Mivo's own main
// window: while that is open it is an ordinary window, and it floats again once the main window
// is gone.
TEST_F(Onboarding, TheSetupWindowNeverCoversTheMainWindow)
{
    launchedBound();
    ASSERT_TRUE(setupWindow()->flags().testFlag(Qt::WindowStaysOnTopHint));
    delegate->openMainWindow();
    settle();
    ASSERT_EQ(QGuiApplication::focusWindow(), delegate->mainWindow().window());
    EXPECT_FALSE(setupWindow()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(setupWindow()->isVisible());
    // Clicked while the main window is open: still not above it.
    setupWindow()->requestActivate();
    settle();
    EXPECT_FALSE(setupWindow()->flags().testFlag(Qt::WindowStaysOnTopHint));

    delegate->mainWindow().close();
    settle();
    EXPECT_TRUE(setupWindow()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(setupWindow()->isVisible());
}

TEST_F(Onboarding, TheModelsButtonsReachTheApplication)
{
    launchedBound();
    OnboardingModel& m = model();
    m.startBlocking();
    EXPECT_EQ(extensions.requests.size(), 1u);

    // The panel's "open" action, with the block list.
    std::vector<MivoSection> opened;
    delegate->status().open = [&opened](MivoSection section) { opened.push_back(section); };
    m.editList();
    EXPECT_EQ(opened, std::vector<MivoSection>{MivoSection::blockList});

    // A keyed session from the saved block list.
    pairKey();
    m.startNow();
    EXPECT_EQ(delegate->session().phase(), SessionController::Phase::active);
    EXPECT_EQ(delegate->status().phase(), SessionController::Phase::active);
    EXPECT_FALSE(delegate->session().current()->test);
}

TEST_F(Onboarding, FinishingWritesTheMarkerClosesTheWindowAndTheNextLaunchSkipsSetup)
{
    launchedBound();
    time.advance(1200ms);
    approveFilter();
    time.advance(1s);
    pairKey();
    time.advance(1s);
    ASSERT_EQ(model().step(), Step::done);
    QPointer<OnboardingModel> shown = &model();

    // "Start focusing" on the done page.
    model().startFocusing();
    settle();
    EXPECT_TRUE(markerExists());
    EXPECT_EQ(delegate->session().phase(), SessionController::Phase::active);
    EXPECT_FALSE(setupWindow()->isVisible());
    EXPECT_FALSE(binding->onboarding());
    ASSERT_TRUE(binding->onboardingTimer());
    EXPECT_FALSE(binding->onboardingTimer()->isActive());
    EXPECT_FALSE(binding->observingSettings());
    EXPECT_EQ(workspace.observerCount(), 0);
    EXPECT_THAT(log(), ::testing::Contains(QStringLiteral("first-run setup finished")));
    // The closed window's view keeps its model.
    EXPECT_TRUE(shown);
    EXPECT_EQ(delegate->onboardingWindow().root()->property("m").value<QObject*>(), shown.data());
    // A later activation finishing leaves setup alone.
    delegate->session().filter().requestDidFinishWithResult(0);
    settle();

    // The next launch, without a key: the filter at once and no setup.
    delegate.reset();
    usb.detach(1);
    QFile::remove(dataFilePath(QStringLiteral("paired-key.json")));
    const qsizetype requests = extensions.requests.size();
    launchedBound();
    EXPECT_FALSE(delegate->session().pairedSerial());
    EXPECT_FALSE(setupWindow());
    EXPECT_EQ(extensions.requests.size(), requests + 1);
}

TEST_F(Onboarding, ClosingTheWindowByHandDoesNotFinishSetup)
{
    launchedBound();
    setupWindow()->close();
    settle();
    EXPECT_FALSE(markerExists());
    ASSERT_TRUE(binding->onboarding());
    const int loads = filterManager.loads;
    time.advance(2s);
    EXPECT_EQ(filterManager.loads, loads + 2);
    EXPECT_TRUE(binding->observingSettings());
}

TEST_F(Onboarding, TheProgramsWiringShowsThisSetup)
{
    qputenv("MIVO_AGENT", "1");
    make();
    wireSubsystems(*delegate);
    const auto hook = delegate->showOnboarding;
    make(); // the fixture's doubles for everything else
    delegate->showOnboarding = hook;
    delegate->launch();
    settle();
    ASSERT_TRUE(setupWindow());
    EXPECT_TRUE(setupWindow()->isVisible());
    EXPECT_EQ(setupWindow()->title(), QStringLiteral("Set up Mivo"));
}

// The filter's activation through the real Linux manager, with a stand-in for pkexec: the
// administrator's prompt is dismissed once, then approved.
TEST_F(Onboarding, AUserWhoDismissedThePromptOnceStillFinishesSetupWithoutARelaunch)
{
    QTemporaryDir folder(test::temporaryHome() + QStringLiteral("/activation-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString root = folder.path();
    const QString identifier = filterExtensionIdentifier();
    const QString program = root + QStringLiteral("/Mivo.app/Contents/Library/SystemExtensions/") + identifier;
    const QString installer = root + QStringLiteral("/Mivo.app/Contents/Resources/install-filter-service");
    const QString socketPath = root + QStringLiteral("/filter.sock");
    const QString calls = root + QStringLiteral("/pkexec.calls");
    const auto script = [](const QString& path, const QByteArray& body) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    script(program, "exit 0");
    script(installer, "exit 0");
    // pkexec's own statuses: 126 when the user dismissed the prompt; then an approval.
    script(root + QStringLiteral("/pkexec"),
           "echo \"$*\" >> '" + calls.toUtf8() + "'\n"
           "[ \"$(wc -l < '" + calls.toUtf8() + "')\" -ge 2 ] || exit 126\nexit 0");
    qputenv("MIVO_FILTER_PROGRAM", program.toUtf8());
    qputenv("MIVO_FILTER_SOCKET", socketPath.toUtf8());
    using Self = std::remove_reference_t<decltype(*this)>;
    struct Restore {
        Self& test;
        ~Restore()
        {
            test.delegate.reset();
            test.realExtensions = nullptr;
            qunsetenv("MIVO_FILTER_PROGRAM");
            qunsetenv("MIVO_FILTER_SOCKET");
        }
    };
    FilterActivationEnvironment environment;
    environment.pkexec = root + QStringLiteral("/pkexec");
    environment.systemctl = root + QStringLiteral("/no-systemctl");
    environment.unitDirectory = root + QStringLiteral("/units");
    environment.systemdRunDirectory = root + QStringLiteral("/run-systemd");
    environment.root = false;
    QDir().mkpath(environment.systemdRunDirectory);
    LinuxSystemExtensionManager manager(environment);
    realExtensions = &manager;
    const Restore restore{*this}; // also when an assertion ends the test early
    const auto pkexecRuns = [&] {
        QFile file(calls);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };

    launchedBound();
    time.advance(1200ms);
    ASSERT_EQ(model().entered, Step::extAlert);
    // The prompt opens and is dismissed: the request fails as not authorized.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pkexecRuns() == 1 && !extensionPromptShown(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const QString& line : log())
            if (line.startsWith(QStringLiteral("filter: request failed")) &&
                line.endsWith(QStringLiteral(" 13 An administrator did not approve the filter service.")))
                return true;
        return false;
    }, 5000)) << log().join(u'\n').toStdString();
    time.advance(6s);
    ASSERT_EQ(model().step(), Step::extSettings);
    settle();

    // The settings step's button, clicked in the setup window, raises the prompt again.
    QQuickItem* button = findItem(delegate->onboardingWindow().root(), QStringLiteral("openSystemSettings"));
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(setupWindow(), Qt::LeftButton, {},
                      button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    QLocalServer filter;
    answerStatus(filter);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (pkexecRuns() == 2 && !filter.isListening())
            filter.listen(socketPath);
        return model().extActivated;
    }, 10000)) << log().join(u'\n').toStdString();
    EXPECT_EQ(model().step(), Step::filterAllow);
    settle();
    time.advance(1s);
    ASSERT_EQ(model().step(), Step::blockList);

    // On to the end, through the page's buttons.
    finishFromTheBlockList();
    EXPECT_EQ(pkexecRuns(), 2);
}

// Without systemd, a user who is not root cannot get a filter that decides the machine's
// connections, whatever an administrator approves: the filter's step says why in one sentence,
// and "Continue" goes on with the rest of setup. The real Linux manager starts the real filter
// program, which answers that it filters nothing.
TEST_F(Onboarding, WithoutSystemdSetupSaysWhyBlockingCannotBeSetUpAndGoesOn)
{
    QTemporaryDir folder(test::temporaryHome() + QStringLiteral("/no-systemd-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString socketPath = folder.path() + QStringLiteral("/filter.sock");
    qputenv("MIVO_FILTER_PROGRAM", MIVO_BINARY_DIR "/Mivo.app/Contents/Library/SystemExtensions/com.dorvanest.mivo.filter");
    qputenv("MIVO_FILTER_SOCKET", socketPath.toUtf8());
    using Self = std::remove_reference_t<decltype(*this)>;
    struct Restore {
        Self& test;
        QString socketPath;
        ~Restore()
        {
            test.delegate.reset();
            test.realExtensions = nullptr;
            // The filter program the application started ends here, as it would with the
            // application.
            QLocalSocket socket;
            socket.connectToServer(socketPath);
            if (socket.waitForConnected(500))
                if (const std::optional<SocketPeer> peer = socketPeer(socket)) {
                    socket.abort();
                    ::kill(peer->pid, SIGTERM);
                    (void)QTest::qWaitFor([&] { return ::kill(peer->pid, 0) != 0; }, 5000);
                }
            qunsetenv("MIVO_FILTER_PROGRAM");
            qunsetenv("MIVO_FILTER_SOCKET");
        }
    };
    FilterActivationEnvironment environment;
    environment.systemdRunDirectory = folder.path() + QStringLiteral("/no-systemd");
    environment.root = false;
    LinuxSystemExtensionManager manager(environment);
    realExtensions = &manager;
    const Restore restore{*this, socketPath};

    launchedBound();
    EXPECT_TRUE(model().filterUnavailable());
    time.advance(1200ms);
    ASSERT_EQ(model().entered, Step::extAlert);
    // The activation still runs: the started program says why it filters nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const QString& line : log())
            if (line.startsWith(QStringLiteral("filter: request failed")) && line.contains(QStringLiteral("The filter blocks nothing")))
                return true;
        return false;
    }, 15000)) << log().join(u'\n').toStdString();
    settle();

    QQuickItem* root = delegate->onboardingWindow().root();
    const auto text = [root](const char* name) {
        QQuickItem* item = findItem(root, QString::fromLatin1(name));
        return item && item->isVisible() ? item->property("text").toString() : QString();
    };
    EXPECT_EQ(text("title"), QStringLiteral("Website blocking can't be set up here"));
    EXPECT_EQ(text("instruction"),
              QStringLiteral("Blocking websites needs Mivo's filter service, and this computer doesn't run systemd to start it."));
    EXPECT_EQ(text("detail"), QStringLiteral("The rest of Mivo works without it."));
    EXPECT_EQ(text("eyebrow"), QString());
    EXPECT_FALSE(findItem(root, QStringLiteral("openSystemSettings")));
    QQuickItem* waiting = findItem(root, QStringLiteral("waiting"));
    EXPECT_TRUE(!waiting || !waiting->isVisible());
    for (const bool dark : {false, true}) {
        Theme::instance().setDark(dark);
        settle();
        const QImage image = setupWindow()->grabWindow();
        ASSERT_FALSE(image.isNull());
        expectLaidOutWhole(*root, setupWindow()->size());
        EXPECT_TRUE(writePng(image, QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/setup-window-no-filter") +
                                        (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"))));
    }
    Theme::instance().setDark(false);

    // The page stays the same once the prompt watch gives up waiting for a prompt.
    time.advance(6s);
    settle();
    EXPECT_EQ(text("title"), QStringLiteral("Website blocking can't be set up here"));

    // "Continue", clicked in the window, goes on to the block list; the rest of setup follows.
    QQuickItem* go = findItem(root, QStringLiteral("continueWithoutFilter"));
    ASSERT_TRUE(go);
    ASSERT_TRUE(go->isVisible());
    EXPECT_EQ(go->property("text").toString(), QStringLiteral("Continue"));
    QTest::mouseClick(setupWindow(), Qt::LeftButton, {},
                      go->mapToScene(QPointF(go->width() / 2, go->height() / 2)).toPoint());
    ASSERT_EQ(model().step(), Step::blockList);
    EXPECT_THAT(log(), ::testing::Contains(QStringLiteral("setup: going on without the filter")));
    // The block list's page does not say that the websites are blocked.
    settle();
    EXPECT_EQ(text("title"), QStringLiteral("Choose what to block"));
    EXPECT_EQ(text("instruction"),
              QStringLiteral("Apps on this list are quit during every focus session; websites can't be blocked here."));
    finishFromTheBlockList();
    EXPECT_EQ(delegate->session().phase(), SessionController::Phase::active);
}

TEST_F(Onboarding, SetupWindowRendersInLightAndDark)
{
    launchedBound();
    time.advance(1200ms);
    for (const bool dark : {false, true}) {
        Theme::instance().setDark(dark);
        settle();
        const QImage image = setupWindow()->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(380, 560));
        expectLaidOutWhole(*delegate->onboardingWindow().root(), setupWindow()->size());
        // The page sits on the window background of the appearance.
        EXPECT_EQ(image.pixelColor(2, image.height() - 3), Theme::windowBackgroundColor(dark));
        EXPECT_TRUE(writePng(image, QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/setup-window") +
                                        (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"))));
    }
}

} // namespace
} // namespace mivo::test
