#include "core/appblocker.h"

#include "core/applog.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>

namespace mivo {

namespace {

constexpr auto kSweepInterval = std::chrono::milliseconds(5000);
// A process that has ignored a quit request this long is force-quit.
constexpr qint64 kForceQuitAfterMs = 4000;

} // namespace

AppBlocker::AppBlocker(Workspace& workspace) : workspace_(workspace) {}

AppBlocker::~AppBlocker()
{
    stop();
}

QString AppBlocker::appDisplayName(const RunningApplication& application)
{
    if (application.bundlePath)
        return applicationName(*application.bundlePath);
    return application.localizedName.value_or(QString());
}

bool AppBlocker::isBlocked(const RunningApplication& application) const
{
    if (names_.isEmpty())
        return false;
    if (application.processIdentifier == static_cast<qint32>(QCoreApplication::applicationPid()))
        return false;
    if (application.activationPolicy != ActivationPolicy::Regular)
        return false;
    return names_.contains(appDisplayName(application).toLower()) ||
           names_.contains(application.localizedName.value_or(QString()).toLower());
}

void AppBlocker::start(const QStringList& apps, const QStringList& quitApps)
{
    names_.clear();
    for (const QString& app : apps)
        names_.insert(app.toLower());
    quitPaths_ = quitApps;
    if (names_.isEmpty())
        return;

    for (const RunningApplication& application : workspace_.runningApplications()) {
        if (!isBlocked(application))
            continue;
        if (application.bundlePath && !quitPaths_.contains(*application.bundlePath))
            quitPaths_.append(*application.bundlePath);
        quit(application, QStringLiteral("session start"));
    }

    // Both die with this blocker (or at stop), so the callbacks never outlive it.
    observer_ = workspace_.observeLaunches(
        [this](const std::optional<RunningApplication>& launched) { handleLaunch(launched); });
    timer_ = scheduler().start(kSweepInterval, true, [this] { sweepStillRunning(); });
}

void AppBlocker::stop()
{
    observer_.reset();
    timer_.reset();
    names_.clear();
    quitPaths_.clear();
    asked_.clear();
}

void AppBlocker::relaunch(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QString fileName = QFileInfo(path).fileName();
        // The completion only logs, so it needs nothing of this blocker.
        workspace_.openApplication(path, [fileName](const std::optional<QString>& error) {
            QString line = QStringLiteral("app ") + fileName + QStringLiteral(": relaunched");
            if (error)
                line += QStringLiteral(" (error: ") + *error + QLatin1Char(')');
            appLog(line);
        });
    }
}

void AppBlocker::handleLaunch(const std::optional<RunningApplication>& launched)
{
    if (!launched || !isBlocked(*launched))
        return;
    quit(*launched, QStringLiteral("reopened during session"));
    if (onTemptation)
        onTemptation(appDisplayName(*launched));
}

void AppBlocker::sweepStillRunning()
{
    for (const RunningApplication& application : workspace_.runningApplications())
        if (isBlocked(application))
            quit(application, QStringLiteral("still running"));
}

void AppBlocker::quit(const RunningApplication& application, const QString& reason)
{
    const qint32 pid = application.processIdentifier;
    const QDateTime current = now();
    const auto it = asked_.constFind(pid);
    if (it != asked_.constEnd()) {
        const qint64 elapsedMs = it->msecsTo(current);
        if (elapsedMs >= kForceQuitAfterMs) {
            appLog(QStringLiteral("app ") + appDisplayName(application) +
                   QStringLiteral(": force quit (ignored quit for ") +
                   QString::number(elapsedMs / 1000) + QStringLiteral(" s)"));
            workspace_.forceTerminate(application);
            asked_.remove(pid);
            return;
        }
    } else {
        // Later requests keep the first time, so repeating them never delays the force-quit.
        asked_.insert(pid, current);
    }
    appLog(QStringLiteral("app ") + appDisplayName(application) + QStringLiteral(": quit (") + reason +
           QLatin1Char(')'));
    workspace_.terminate(application);

    for (auto entry = asked_.begin(); entry != asked_.end();) {
        if (workspace_.runningApplication(entry.key()))
            ++entry;
        else
            entry = asked_.erase(entry);
    }
}

} // namespace mivo
