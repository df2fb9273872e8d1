// The delegate's launch: a snapshot run, the location check, the other copies, the always-running
// (agent) copy and the copy opened by hand with its hand-over, the one-copy claim and the check
// that the program on disk is still the one running; and the running copy's end.
#include "application/appdelegate.h"

#include "application/earlyicon.h"
#include "core/applog.h"
#include "core/localfiles.h"
#include "platform/clock.h"
#include "platform/infodictionary.h"
#include "platform/instancechannel.h"
#include "platform/launchagent.h"
#include "platform/workspace.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <sys/stat.h>

#include <algorithm>

namespace mivo {

namespace {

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

} // namespace

bool AppDelegate::isAgentCopy()
{
    return mivo::isAgentCopy();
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
        // A prefix that no screen's name begins with draws nothing: said, and the run fails.
        if (renderSnapshots && !renderSnapshots(prefs.sites, prefs.apps, nullptr, prefix)) {
            QTextStream(stderr) << "Mivo: no screen's name begins with \"" << prefix.value_or(QString())
                                << "\"; no snapshots written" << Qt::endl;
            exitProcess(1);
            return;
        }
        exitProcess(0);
        return;
    }

    // B. Location: outside the Applications folder only the move window shows. (A desktop gives
    // every application with a window a task-bar entry, so there is no policy to change.)
    if (!runsFromApplicationsFolder()) {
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
    Delivery last = Delivery::delivered;
    if (!showDelivered_) {
        last = channel.postShow();
        showDelivered_ = last == Delivery::delivered;
    }
    // The URL this copy was opened with goes to the running copy too, after the show request,
    // so that the page it asks for is the one left on screen.
    if (showDelivered_ && openedWithURL_) {
        last = channel.sendURL(*openedWithURL_);
        if (last == Delivery::delivered)
            openedWithURL_.reset();
    }
    if (showDelivered_ && !openedWithURL_) {
        terminate();
        return;
    }
    // Only a copy that does not listen yet may take it later: an agent copy started a moment ago
    // listens only once its set-up runs. A copy that turned the request away, or a program of
    // another user on the channel, would do no better.
    if (last == Delivery::nobodyListens && now() < *handOverDeadline_) {
        handOverTimer_ =
            scheduler().start(handOverRetry, false, weakly([](AppDelegate& self) { self.postShowAndQuit(); }));
        return;
    }
    const QString why = last == Delivery::nobodyListens
        ? QStringLiteral("no running copy answered within ") + QString::number(handOverTimeout.count() / 1000) +
              QStringLiteral(" s")
        : undeliveredReason(last);
    reportUndelivered(QStringLiteral("hand-over: ") + why + QStringLiteral("; ") +
                      (showDelivered_ ? QStringLiteral("the URL was not delivered")
                       : openedWithURL_ ? QStringLiteral("the show request and the URL were not delivered")
                                        : QStringLiteral("the show request was not delivered")));
    exitProcess(1);
}

void AppDelegate::reportUndelivered(const QString& message)
{
    appLog(message);
    QTextStream(stderr) << "Mivo: " << message << Qt::endl;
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
        // The process ends at once, without the controller's own end.
        session_->savePendingTemptations();
        exitProcess(0);
    }
}

void AppDelegate::applicationWillTerminate()
{
    if (role_ != Role::running || !setUpFinished_ || !session_->current())
        return;
    session_->keepForNextStart();
    appLog(session_->current()->test
               ? QStringLiteral("quitting during a test session: the next start ends it")
               : QStringLiteral("quitting during a session: it is kept, and the next start resumes it"));
}

} // namespace mivo
