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

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QTimer>
#include <QVariant>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mivo {

namespace {

const QUrl panelView(QStringLiteral("qrc:/qt/qml/Mivo/Panel/PanelView.qml"));
const QUrl mainView(QStringLiteral("qrc:/qt/qml/Mivo/MainWindow/MainView.qml"));

QString statusNumber(AgentStatus status)
{
    return QString::number(int(status));
}

std::optional<qint64> fileNumber(const QString& path)
{
    struct stat info{};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.st_ino);
}

// Runs work on the main thread after the current step, as a task on the main actor would.
void later(QObject* context, std::function<void()> work)
{
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

} // namespace

AppDelegate::AppDelegate(QQmlEngine& engine, QStringList arguments, SessionControllerLayers layers)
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

// ----- Launch -----

bool AppDelegate::isAgentCopy()
{
    return qEnvironmentVariable("MIVO_AGENT") == QStringLiteral("1");
}

bool AppDelegate::kickstartAgent()
{
    return launchAgent().kickstart();
}

std::vector<AppDelegate::OtherCopy> AppDelegate::otherCopies() const
{
    const QString identifier = infoDictionary().string(QStringLiteral("CFBundleIdentifier")).value_or(QString());
    const qint32 own = qint32(QCoreApplication::applicationPid());
    std::vector<OtherCopy> others;
    if (identifier.isEmpty())
        return others;
    for (const RunningApplication& app : workspace().runningApplications())
        if (app.bundleIdentifier == identifier && app.processIdentifier != own)
            others.push_back({app.processIdentifier});
    return others;
}

bool AppDelegate::othersTerminated(const std::vector<OtherCopy>& others) const
{
    return std::all_of(others.begin(), others.end(),
                       [](const OtherCopy& other) { return !workspace().runningApplication(other.pid); });
}

void AppDelegate::launch()
{
    // A. Snapshot run.
    const qsizetype snapshot = arguments_.indexOf(QStringLiteral("--snapshot"));
    if (snapshot >= 0) {
        role_ = Role::snapshot;
        std::optional<QString> prefix;
        if (snapshot + 1 < arguments_.size())
            prefix = arguments_.at(snapshot + 1);
        const MivoPrefs prefs = loadPrefs();
        if (renderSnapshots)
            renderSnapshots(prefs.sites, prefs.apps, nullptr, prefix);
        exitProcess(0);
        return;
    }

    // B. Location: outside the Applications folder only the move window shows. (A desktop gives
    // every application with a window a task-bar entry, so there is no policy to change.)
    const QString bundle = bundlePath().value_or(QString());
    if (!bundle.startsWith(QLatin1String(kApplicationsFolder) + QLatin1Char('/'))) {
        role_ = Role::moveToApplications;
        if (showMoveToApplications)
            showMoveToApplications(*mainWindow_);
        return;
    }

    // C. Other copies.
    const std::vector<OtherCopy> others = otherCopies();

    // D. The agent copy waits for copies that are quitting.
    if (isAgentCopy()) {
        if (!others.empty()) {
            const QDateTime deadline = now().addMSecs(agentWait.count());
            do {
                if (othersTerminated(others))
                    break;
                runLoopFor(agentWaitSlice);
            } while (now() < deadline);
        }
        mainSetUp();
        return;
    }

    // E. A copy opened by hand.
    registerAgent();
    LaunchAgent& agent = launchAgent();
    if (agent.status() != AgentStatus::enabled) {
        appLog(QStringLiteral("background agent not enabled (") + statusNumber(agent.status()) +
               QStringLiteral("); running as a normal app"));
        mainSetUp();
        return;
    }
    if (!others.empty() || kickstartAgent()) {
        handOver(others.size());
        return;
    }
    appLog(QStringLiteral("background agent registered but not loaded; registering it again"));
    agent.unregisterAgent();
    if (const auto error = agent.registerAgent())
        appLog(QStringLiteral("background agent: ") + *error);
    if (agent.status() == AgentStatus::enabled && kickstartAgent()) {
        handOver(others.size());
        return;
    }
    appLog(QStringLiteral("background agent not enabled (") + statusNumber(agent.status()) +
           QStringLiteral("); running as a normal app"));
    mainSetUp();
}

void AppDelegate::handOver(size_t othersRunning)
{
    role_ = Role::handOver;
    appLog(QStringLiteral("opened by hand; the always-running copy takes over (others running: ") +
           QString::number(othersRunning) + QStringLiteral(")"));
    handOverTimer_ = scheduler().start(handOverDelay, false, weakly([](AppDelegate& self) { self.postShowAndQuit(); }));
}

void AppDelegate::registerAgent()
{
    LaunchAgent& agent = launchAgent();
    if (agent.loginItemStatus() == AgentStatus::enabled) {
        agent.unregisterLoginItem();
        appLog(QStringLiteral("old login item removed"));
    }
    if (agent.status() != AgentStatus::enabled) {
        if (const auto error = agent.registerAgent())
            appLog(QStringLiteral("background agent: ") + *error + QStringLiteral(" (status ") +
                   statusNumber(agent.status()) + QStringLiteral(")"));
        else
            appLog(QStringLiteral("background agent registered (status ") + statusNumber(agent.status()) +
                   QStringLiteral(")"));
    }
}

void AppDelegate::postShowAndQuit()
{
    if (!handOverDeadline_)
        handOverDeadline_ = now().addMSecs(handOverTimeout.count());
    InstanceChannel& channel = instanceChannel();
    if (!showDelivered_)
        showDelivered_ = channel.postShow();
    // The URL this copy was opened with goes to the running copy too, after the show request,
    // so that the page it asks for is the one left on screen.
    if (showDelivered_ && openedWithURL_ && channel.sendURL(*openedWithURL_))
        openedWithURL_.reset();
    const bool delivered = showDelivered_ && !openedWithURL_;
    if (!delivered && now() < *handOverDeadline_) {
        // The running copy may still be starting: an agent copy started a moment ago listens only
        // once its set-up runs.
        handOverTimer_ =
            scheduler().start(handOverRetry, false, weakly([](AppDelegate& self) { self.postShowAndQuit(); }));
        return;
    }
    if (!delivered)
        appLog(QStringLiteral("hand-over: no running copy answered within ") +
               QString::number(handOverTimeout.count() / 1000) + QStringLiteral(" s; ") +
               (showDelivered_ ? QStringLiteral("the URL was not delivered")
                : openedWithURL_ ? QStringLiteral("the show request and the URL were not delivered")
                                 : QStringLiteral("the show request was not delivered")));
    terminate();
}

AppDelegate::Claim AppDelegate::claimInstance()
{
    // The data folder first: a copy that holds it owns the session kept there, even when it
    // could not open the channel (or listens on another one).
    if (instanceLock_->tryLock() == InstanceLock::Claim::heldByAnother)
        return Claim::otherCopy;
    InstanceChannel& channel = instanceChannel();
    if (channel.listen())
        return Claim::owner;
    if (channel.otherCopyAnswers()) {
        instanceLock_->unlock();
        return Claim::otherCopy;
    }
    return Claim::ownerWithoutChannel;
}

void AppDelegate::standBy()
{
    // The launch service starts the agent copy again whenever it ends, so it does not quit: it
    // runs once the other copy has ended.
    role_ = Role::standby;
    appLog(QStringLiteral("another copy of Mivo is running; this one takes over when it ends"));
    standbyTimer_ = scheduler().start(standbyInterval, true, weakly([](AppDelegate& self) {
        if (self.claimInstance() == Claim::otherCopy)
            return;
        self.standbyTimer_->stop();
        self.mainSetUp();
    }));
}

void AppDelegate::handOverToRunningCopy()
{
    role_ = Role::handOver;
    appLog(QStringLiteral("another copy of Mivo is running; this one hands over to it and quits"));
    postShowAndQuit();
}

const std::optional<AppDelegate::LaunchedExecutable>& AppDelegate::launchedExecutable()
{
    if (!launchedExecutable_) {
        const QString path = executablePath ? executablePath() : QCoreApplication::applicationFilePath();
        const auto inode = fileNumber(path);
        launchedExecutable_ = inode ? std::optional<LaunchedExecutable>(LaunchedExecutable{path, *inode})
                                    : std::optional<LaunchedExecutable>();
    }
    return *launchedExecutable_;
}

void AppDelegate::checkReplacedOnDisk(const QString& path, qint64 inode)
{
    const auto current = fileNumber(path);
    if (current && *current != inode) {
        appLog(QStringLiteral("Mivo was replaced on disk; restarting to run the new copy"));
        exitProcess(0);
    }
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
    channel.onShow = weakly([](AppDelegate& self) { self.openMainWindow(); });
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
        if (AppDelegate* self = weak.get())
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
            self->handleURL(url);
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
        if (AppDelegate* self = weak.get())
            self->refreshStatus();
    };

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
    if (m.temptations() != int(temptations.size()))
        m.setTemptations(int(temptations.size()));
    const QMap<QString, double> byHour = r ? r->activeByHourOrEmpty() : QMap<QString, double>{};
    if (m.activeByHour() != byHour)
        m.setActiveByHour(byHour);
    // Compared by length only: a list is only ever appended to during a session.
    if (m.temptationLog().size() != temptations.size())
        m.setTemptationLog(temptations);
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
    const std::optional<CommandURL> url = parseCommandURL(text);
    if (!url)
        return;
    if (!url->host) {
        appLog(QStringLiteral("ignored URL ") + urlForLog(text));
        return;
    }
    const QString& host = *url->host;
    if (host == QStringLiteral("test")) {
        const TestCommand command = testCommand(url->query);
        if (session_->phase() == SessionController::Phase::active)
            return;
        session_->start(command.sites, command.apps, command.minutes, false, std::nullopt, false, false);
    } else if (host == QStringLiteral("test-end")) {
        if (session_->current() && session_->current()->test)
            session_->end(QStringLiteral("test ended"));
    } else if (host == QStringLiteral("snapshot")) {
        if (renderSnapshots)
            renderSnapshots(session_->prefs().sites, session_->prefs().apps, status_.get(), std::nullopt);
    } else if (host == QStringLiteral("join")) {
        const QString code = joinCode(url->query);
        if (!code.isEmpty() && leagueSetPendingCode)
            leagueSetPendingCode(code);
        status_->open(MivoSection::leagues);
    } else if (host == QStringLiteral("check-updates")) {
        updates->checkNow();
    } else if (host == QStringLiteral("cloud-signin")) {
        finishCloudSignIn(url->query);
    } else {
        appLog(QStringLiteral("ignored URL ") + urlForLog(text));
    }
}

// ----- The cloud account of phone sync -----

void AppDelegate::startCloudSignIn()
{
    cloudSignInStarted_ = now();
    cloudDatabase().signInAddress([weak = self_.ref()](const std::optional<QUrl>& address,
                                                       const std::optional<CloudError>& error) {
        AppDelegate* self = weak.get();
        if (!self)
            return;
        if (!address) {
            appLog(QStringLiteral("iPhone sync: couldn't start the iCloud sign-in (") +
                   (error ? error->localizedDescription() : QString()) + QLatin1Char(')'));
            return;
        }
        if (self->openInBrowser)
            self->openInBrowser(*address);
    });
}

void AppDelegate::finishCloudSignIn(const QMap<QString, QString>& query)
{
    // Taken only as the answer to a sign-in started here a short while ago: a link elsewhere must
    // not sign this computer in to someone else's account. The token is never logged.
    const bool expected = cloudSignInStarted_ && now() < cloudSignInStarted_->addSecs(
                                                             std::chrono::seconds(cloudSignInWindow).count());
    const std::optional<QString> token = cloudSignInToken(query);
    if (!expected || !token) {
        appLog(QStringLiteral("iPhone sync: ignored an iCloud sign-in that wasn't started here"));
        return;
    }
    cloudSignInStarted_.reset();
    cloudDatabase().signIn(*token);
    appLog(QStringLiteral("iPhone sync: signed in to iCloud"));
    if (phone.schedulePoll)
        phone.schedulePoll();
}

void AppDelegate::signOutOfCloud()
{
    cloudDatabase().signOut();
    status_->setCloudSignedIn(false);
    appLog(QStringLiteral("iPhone sync: signed out of iCloud"));
    if (phone.schedulePoll)
        phone.schedulePoll();
}

} // namespace mivo
