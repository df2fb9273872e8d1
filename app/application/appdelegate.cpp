#include "application/appdelegate.h"

#include "core/applog.h"
#include "core/calendar.h"
#include "core/localfiles.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/clouddatabase.h"
#include "platform/datadirectory.h"
#include "platform/infodictionary.h"
#include "platform/instancechannel.h"
#include "platform/launchagent.h"
#include "platform/pathwatch.h"
#include "platform/workspace.h"
#include "application/statusicon.h"
#include "application/updates.h"
#include "application/urlcommands.h"
#include "setup/onboardingpage.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QTimer>
#include <QVariant>


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace mivo {

namespace {

const QUrl panelView(QStringLiteral("qrc:/qt/qml/Mivo/Panel/PanelView.qml"));
const QUrl mainView(QStringLiteral("qrc:/qt/qml/Mivo/MainWindow/MainView.qml"));

// Runs work on the main thread after the current step, as a task on the main actor would.
void later(QObject* context, std::function<void()> work)
{
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

} // namespace

AppDelegate::AppDelegate(EngineRef engine, QStringList arguments, SessionControllerLayers layers)
    : engine_(engine),
      arguments_(std::move(arguments)),
      session_(std::make_unique<SessionController>(layers)),
      status_(std::make_unique<StatusModel>()),
      popover_(std::make_unique<Popover>(engine)),
      mainWindow_(std::make_unique<HostWindow>(engine)),
      toast_(std::make_unique<Toast>(engine)),
      onboardingWindow_(std::make_unique<HostWindow>(engine)),
      self_(this)
{
    updates = &Updates::shared();
    instanceLock_ = std::make_unique<InstanceLock>(dataDirectory());
    runLoopFor = [](std::chrono::milliseconds slice) {
        QEventLoop loop;
        QTimer::singleShot(slice, &loop, &QEventLoop::quit);
        loop.exec();
    };
    terminate = [] { QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection); };
    exitProcess = [](int status) {
        flushAppLog();
        std::fflush(nullptr);
        std::_Exit(status);
    };
    // A URL handed over by the desktop ("Mivo mivo://join?c=…").
    for (const QString& argument : arguments_)
        if (argument.startsWith(QStringLiteral("mivo:"), Qt::CaseInsensitive)) {
            openedWithURL_ = argument;
            break;
        }
}

AppDelegate::~AppDelegate()
{
    self_.clear();
    // The main window's view goes before the block-list model it edits.
    mainWindow_.reset();
    InstanceChannel& channel = instanceChannel();
    channel.onShow = nullptr;
    channel.onURL = nullptr;
    if (statusItem_)
        statusItem_->onActivated = nullptr;
    popover_->onClosed = nullptr;
}

std::function<void()> AppDelegate::weakly(std::function<void(AppDelegate&)> work)
{
    return [weak = self_.ref(), work = std::move(work)] { weak.with(work); };
}

// ----- Main set-up -----

void AppDelegate::mainSetUp()
{
    // One running copy per user: a copy that finds another one running neither starts nor ends
    // anything of the session.
    const Claim claim = claimInstance();
    if (claim == Claim::otherCopy) {
        if (isAgentCopy())
            standBy();
        else
            handOverToRunningCopy();
        return;
    }
    role_ = Role::running;
    InstanceChannel& channel = instanceChannel();

    // 1. The show request.
    channel.onShow = weakly([](AppDelegate& self) {
        self.onceSetUp(self.weakly([](AppDelegate& s) { s.openMainWindow(); }));
    });
    if (claim == Claim::ownerWithoutChannel) {
        appLog(QStringLiteral("instance channel: cannot listen; trying again every ") +
               QString::number(listenRetryInterval.count() / 1000) + QStringLiteral(" s"));
        listenTimer_ = scheduler().start(listenRetryInterval, true, weakly([](AppDelegate& self) {
            if (!instanceChannel().listen())
                return;
            self.listenTimer_->stop();
            appLog(QStringLiteral("instance channel: listening"));
        }));
    }

    // 2. The status icon.
    showTrayIcon();

    // 3. The panel.
    popover_->setContent(panelView, {{QStringLiteral("m"), QVariant::fromValue(status_.get())},
                                     {QStringLiteral("inWindow"), false}});
    popover_->onClosed = weakly([](AppDelegate& self) { self.popoverDidClose(); });

    // 4. The status model's actions.
    const WeakRef<AppDelegate> weak = self_.ref();
    status_->open = [weak](MivoSection section) {
        if (AppDelegate* self = weak.get()) {
            self->popover_->performClose();
            // One opening shows the section's page once: a main view that is already there (even
            // in a closed window) would switch pages before the new view replaces it, and a page
            // such as the leagues page loads each time it is shown. So that view is hidden first;
            // a hidden page does not load.
            const QPointer<QQuickItem> previous = self->mainWindow_->root();
            if (previous)
                previous->setVisible(false);
            self->status_->setSection(section);
            self->openMainWindow();
            if (previous && self->mainWindow_->root() == previous)
                previous->setVisible(true);
        }
    };
    status_->cloudSignIn = weakly([](AppDelegate& self) { self.startCloudSignIn(); });
    status_->cloudSignOut = weakly([](AppDelegate& self) { self.signOutOfCloud(); });
    status_->setUpFilter = [weak] {
        AppDelegate* self = weak.get();
        if (!self)
            return;
        if (!self->session_->filter().extensions().activationPossible()) {
            // Asking again would change nothing: say why, as setup does.
            const OnboardingPage page = onboardingPage(OnboardingModel::extAlert, false, true);
            appLog(QStringLiteral("filter: website blocking can't be set up here (no systemd to run the filter "
                                  "service)"));
            self->toast_->show(page.title, page.instruction);
            return;
        }
        self->session_->filter().activate();
    };
    status_->startSession = [weak](bool everywhere) {
        if (AppDelegate* self = weak.get()) {
            self->popover_->performClose();
            self->session_->startFromPrefs(everywhere);
            self->refreshStatus();
        }
    };
    status_->startPairing = [weak] {
        if (AppDelegate* self = weak.get(); self && self->session_->phase() != SessionController::Phase::active) {
            self->session_->pairingMode = true;
            self->session_->publish();
        }
    };
    status_->cancelPairing = [weak] {
        if (AppDelegate* self = weak.get()) {
            self->session_->pairingMode = false;
            self->session_->publish();
        }
    };
    status_->emergencyEnd = [weak] {
        AppDelegate* self = weak.get();
        if (!self)
            return false;
        const bool ended = self->session_->emergencyEnd();
        self->refreshStatus();
        return ended;
    };

    // 5. Command URLs.
    channel.onURL = [weak](const QString& url) {
        if (AppDelegate* self = weak.get())
            self->onceSetUp([weak, url] {
                if (AppDelegate* s = weak.get())
                    s->handleURL(url);
            });
    };

    // 6. The session controller's callbacks.
    session_->onChange = weakly([](AppDelegate& self) { self.refreshStatus(); });
    session_->onEvent = [weak](const QString& title, const QString& message) {
        if (AppDelegate* self = weak.get())
            self->toast_->show(title, message);
    };
    session_->onFinished = [weak, this](const SessionRecord& record, const QDateTime& endedAt, const QString& reason) {
        if (!weak)
            return;
        later(this, [weak, record, endedAt, reason] {
            AppDelegate* self = weak.get();
            if (!self)
                return;
            if (self->leagueRecordSession)
                self->leagueRecordSession(record, endedAt, reason);
            if ((self = weak.get()) && self->phoneSync_ && self->phone.sessionFinished)
                self->phone.sessionFinished(record, reason);
        });
    };
    session_->onStarted = [weak, this](const SessionRecord& record, bool everywhere) {
        if (!weak)
            return;
        later(this, [weak, record, everywhere] {
            AppDelegate* self = weak.get();
            if (!self || !self->phoneSync_ || record.test)
                return;
            later(self, [weak, record, everywhere] {
                if (AppDelegate* s = weak.get(); s && s->phone.sessionStarted)
                    s->phone.sessionStarted(record, everywhere);
            });
        });
    };
    session_->onKeyWithoutSession = [weak, this] {
        if (!weak)
            return;
        later(this, [weak] {
            if (AppDelegate* self = weak.get(); self && self->phoneSync_ && self->phone.queueEnd)
                self->phone.queueEnd(QStringLiteral("key"));
        });
    };

    // 7. The league outbox's upload timer.
    if (leagueStartTimer)
        leagueStartTimer();

    // 8. The filter state.
    session_->filter().onStatus = [weak](const QString&) {
        if (AppDelegate* self = weak.get()) {
            // status.json says what the filter's state is now (publishing refreshes the panel).
            self->session_->publishFilterState();
            self->refreshStatus();
        }
    };

    // The rest waits until the tray shows the icon: at login every program starts at once, and the
    // icon is what the user looks for first, so the session, the filter (which may start a
    // program), the agent's registration (which runs the service manager) and the rest do not
    // compete with the tray for it. A tray that has not taken the icon in within 2 s holds
    // nothing up. Show requests and command URLs that come meanwhile wait for the set-up.
    if (statusItem_ && !statusItem_->isShown()) {
        const auto finish = weakly([](AppDelegate& self) { self.finishSetUp(); });
        statusItem_->onShown = [this, finish] { later(this, finish); };
        trayWaitTimer_ = scheduler().start(trayWait, false, weakly([](AppDelegate& self) {
            appLog(QStringLiteral("status icon: the tray has not shown it within ") +
                   QString::number(trayWait.count() / 1000) + QStringLiteral(" s; going on without waiting"));
            self.finishSetUp();
        }));
        return;
    }
    finishSetUp();
}

void AppDelegate::onceSetUp(std::function<void()> work)
{
    if (setUpFinished_)
        work();
    else
        heldRequests_.push_back(std::move(work));
}

void AppDelegate::finishSetUp()
{
    if (setUpFinished_)
        return;
    setUpFinished_ = true;
    trayWaitTimer_.reset();
    const WeakRef<AppDelegate> weak = self_.ref();

    // 9. The session controller, then the filter or (on a first run without a key) the setup.
    bool showSetup = false;
    startSessionController(showSetup);

    // 10. The iPhone poller.
    createPhoneSync();

    // 11. The agent copy keeps its registration and restarts when replaced on disk. Registering
    // asks the service manager through a child process; it runs on the next turn of the event
    // loop, so that the panel is ready without waiting for it.
    if (isAgentCopy()) {
        later(this, weakly([](AppDelegate& self) { self.registerAgent(); }));
        if (const auto& launched = launchedExecutable()) {
            const LaunchedExecutable executable = *launched;
            const auto look = weakly([executable](AppDelegate& self) {
                self.checkReplacedOnDisk(executable.path, executable.inode);
            });
            // The file system says when the program or one of its folders (up to the one that
            // holds the bundle) changes; only where it cannot, a timer looks every 5 s.
            replacedWatch_ = std::make_unique<PathWatch>(executable.path, 4, [look] {
                // After the event: the new file may still be on its way in.
                QTimer::singleShot(0, look);
            });
            if (!replacedWatch_->isWatching()) {
                replacedWatch_.reset();
                replacedTimer_ = scheduler().start(replacedCheckInterval, true, look);
            }
        }
    }

    // 12, 13. Updates.
    status_->checkUpdates = [updates = updates] { updates->checkNow(); };
    updates->notify = [weak](const QString& title, const QString& detail) {
        if (AppDelegate* self = weak.get())
            self->toast_->show(title, detail);
    };
    updates->start();

    // 14, 15.
    refreshStatus();
    appLog(QStringLiteral("Mivo ") +
           infoDictionary().string(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("?")) +
           QStringLiteral(" started from ") + bundlePath().value_or(QCoreApplication::applicationDirPath()) +
           QStringLiteral("; key present=") +
           (session_->pairedKeyPresent() ? QStringLiteral("true") : QStringLiteral("false")));

    // 16.
    if (showSetup && showOnboarding)
        showOnboarding(*this);

    // Without a status icon the main window (whose home holds the panel) is the way in.
    if (!statusItem_)
        openMainWindow();
    if (openedWithURL_) {
        const QString url = *openedWithURL_;
        openedWithURL_.reset();
        handleURL(url);
    }
    // What the other copies asked for while the set-up waited, in the order they asked.
    for (std::function<void()>& request : std::exchange(heldRequests_, {}))
        request();
}

void AppDelegate::showTrayIcon()
{
    statusItem_ = statusBar().makeItem();
    if (!statusItem_) {
        appLog(QStringLiteral("no system tray on this desktop: the main window opens at launch and when "
                              "Mivo is opened again"));
        return;
    }
    statusItem_->onActivated = weakly([](AppDelegate& self) { self.togglePanel(); });
    // The icon shows at once; the end of the set-up changes it only if a session runs.
    const StatusIconImage icon = statusIcon(false, QGuiApplication::palette().color(QPalette::WindowText));
    statusItem_->setImage(icon.image, icon.isTemplate);
    statusItem_->setToolTip(QStringLiteral("Mivo"));
    shownActive_ = false;
}

void AppDelegate::startSessionController(bool& showSetup)
{
    SessionController& session = *session_;
    if (QFileInfo::exists(dataFilePath(QLatin1String(kOnboardedMarker)))) {
        session.quietLaunch = false;
        session.begin();
        session.filter().activate();
        showSetup = false;
        return;
    }
    const bool pairedBefore = session.pairedSerial().has_value();
    session.quietLaunch = !pairedBefore;
    session.begin();
    if (pairedBefore)
        session.filter().activate();
    showSetup = !pairedBefore;
}

void AppDelegate::createPhoneSync()
{
    if (!phone.create)
        return;
    const WeakRef<AppDelegate> weak = self_.ref();
    phone.create(
        *session_,
        [weak](std::optional<bool> focusing) {
            AppDelegate* self = weak.get();
            if (self && self->status_->phoneFocusing() != focusing)
                self->status_->setPhoneFocusing(focusing);
        },
        [weak](bool signedIn) {
            // A build without the container's API token offers no sign-in: it could not work.
            const bool possible =
                !infoDictionary().string(QLatin1String(kCloudAPITokenKey)).value_or(QString()).trimmed().isEmpty();
            AppDelegate* self = weak.get();
            if (self && possible)
                self->status_->setCloudSignedIn(signedIn);
        });
    phoneSync_ = true;
    phoneTimer_ = scheduler().start(phonePollInterval, true, weakly([](AppDelegate& self) {
        if (self.phone.schedulePoll)
            self.phone.schedulePoll();
    }));
    later(this, weakly([](AppDelegate& self) {
        if (self.phone.firstSync)
            self.phone.firstSync();
    }));
}

// ----- Wiring -----

void AppDelegate::refreshStatus()
{
    SessionController& c = *session_;
    StatusModel& m = *status_;
    const std::optional<SessionRecord>& r = c.current();
    const bool active = c.phase() == SessionController::Phase::active;

    if (m.phase() != c.phase())
        m.setPhase(c.phase());
    const std::optional<QDateTime> startedAt = r ? std::optional<QDateTime>(r->startedAt) : std::nullopt;
    if (m.startedAt() != startedAt)
        m.setStartedAt(startedAt);
    const QStringList sites = r ? r->sites : c.prefs().sites;
    if (m.sites() != sites)
        m.setSites(sites);
    const QStringList apps = r ? r->apps : c.prefs().apps;
    if (m.apps() != apps)
        m.setApps(apps);
    const bool test = r ? r->test : false;
    if (m.test() != test)
        m.setTest(test);
    const bool keyPresent = c.pairedKeyPresent();
    if (m.keyPresent() != keyPresent)
        m.setKeyPresent(keyPresent);
    const double seconds = r ? std::floor(r->activeSecondsOrZero()) : 0.0;
    if (m.activeSeconds() != seconds)
        m.setActiveSeconds(seconds);
    if (m.counting() != c.counting())
        m.setCounting(c.counting());
    const QList<Temptation> temptations = r ? r->temptationsOrEmpty() : QList<Temptation>{};
    const int temptationCount = r ? int(std::min<qint64>(r->temptationCount(), std::numeric_limits<int>::max())) : 0;
    if (m.temptations() != temptationCount)
        m.setTemptations(temptationCount);
    const QMap<QString, double> byHour = r ? r->activeByHourOrEmpty() : QMap<QString, double>{};
    if (m.activeByHour() != byHour)
        m.setActiveByHour(byHour);
    // Compared by length only: a list is only ever appended to during a session.
    if (m.temptationLog().size() != temptations.size())
        m.setTemptationLog(temptations);
    const QMap<QString, qint64> unlisted = r ? r->unlistedTemptationsByName() : QMap<QString, qint64>{};
    if (m.unlistedTemptations() != unlisted)
        m.setUnlistedTemptations(unlisted);
    if (m.pairingMode() != c.pairingMode)
        m.setPairingMode(c.pairingMode);
    const std::optional<QString> pairedKey =
        c.pairedSerial() ? std::optional<QString>(c.pairedSerial()->right(4)) : std::nullopt;
    if (m.pairedKey() != pairedKey)
        m.setPairedKey(pairedKey);
    const QString& filterState = c.filter().stateText();
    const bool filterOK = filterState == QStringLiteral("on") || filterState == QStringLiteral("checking");
    if (m.filterOK() != filterOK)
        m.setFilterOK(filterOK);
    if (m.lastLength() != c.lastLength())
        m.setLastLength(c.lastLength());
    const int left = std::max(0, SessionController::emergencyAllowance - emergencyEndsThisMonth());
    if (m.emergencyLeft() != left) {
        m.setEmergencyLeft(left);
        m.setEmergencyResets(startOfNextMonth(now()));
    }

    if (blockModel_ && blockList.locked && blockList.setLocked) {
        if (blockList.locked(*blockModel_) != active) {
            blockList.setLocked(*blockModel_, active);
            if (!active && blockList.reload)
                blockList.reload(*blockModel_, c.prefs().sites, c.prefs().apps);
        }
    }

    if ((!shownActive_ || *shownActive_ != active) && statusItem_) {
        const StatusIconImage icon = statusIcon(active, QGuiApplication::palette().color(QPalette::WindowText));
        statusItem_->setImage(icon.image, icon.isTemplate);
        statusItem_->setToolTip(active ? QStringLiteral("Mivo: focus session running") : QStringLiteral("Mivo"));
        shownActive_ = active;
    }
}

void AppDelegate::openMainWindow()
{
    refreshStatus();
    SessionController& c = *session_;
    // The view being replaced still edits the previous model: that model goes only once the new
    // view has taken the window.
    std::unique_ptr<QObject> previous = std::move(blockModel_);
    if (blockList.make) {
        blockModel_ = blockList.make(c.prefs().sites, c.prefs().apps, c.phase() == SessionController::Phase::active,
                                     [weak = self_.ref()](const QStringList& sites, const QStringList& apps) {
                                         AppDelegate* self = weak.get();
                                         if (!self)
                                             return;
                                         self->session_->saveBlockList(sites, apps);
                                         self->refreshStatus();
                                     });
    }
    mainWindow_->show(QStringLiteral("Mivo"), mainView,
                      {{QStringLiteral("m"), QVariant::fromValue(status_.get())},
                       {QStringLiteral("blockList"), QVariant::fromValue(blockModel_.get())}});
    // The view just replaced is deleted once back in the event loop; its model goes after it.
    if (previous)
        previous.release()->deleteLater();
}

void AppDelegate::togglePanel()
{
    if (!statusItem_)
        return;
    if (popover_->isShown()) {
        popover_->performClose();
        return;
    }
    refreshStatus();
    popover_->show(statusItem_->geometry());
}

void AppDelegate::popoverDidClose()
{
    status_->setPanelClosed(status_->panelClosed() + 1);
}

bool AppDelegate::applicationShouldHandleReopen()
{
    openMainWindow();
    return false;
}

// ----- Command URLs -----

void AppDelegate::handleURL(const QString& text)
{
    CommandHandlers handlers;
    handlers.test = [this](const TestCommand& command) {
        if (session_->phase() != SessionController::Phase::active)
            session_->start(command.sites, command.apps, command.minutes, false, std::nullopt, false, false);
    };
    handlers.testEnd = [this] {
        if (session_->current() && session_->current()->test)
            session_->end(QStringLiteral("test ended"));
    };
    handlers.snapshot = [this] {
        if (renderSnapshots)
            renderSnapshots(session_->prefs().sites, session_->prefs().apps, status_.get(), std::nullopt);
    };
    handlers.join = [this](const QString& code) {
        if (!code.isEmpty() && leagueSetPendingCode)
            leagueSetPendingCode(code);
        status_->open(MivoSection::leagues);
    };
    handlers.checkUpdates = [this] { updates->checkNow(); };
    handlers.cloudSignIn = [this](const QMap<QString, QString>& query) { finishCloudSignIn(query); };
    dispatchCommandURL(text, handlers);
}

} // namespace mivo
