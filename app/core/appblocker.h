#pragma once

#include "platform/scheduler.h"
#include "platform/workspace.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace mivo {

// Quits the blocked applications during a session: the running ones when blocking starts, each
// one launched while it runs, and every 5 seconds any that is still running. An application that
// ignores a quit request for 4 seconds is force-quit. Main thread only.
class AppBlocker final {
public:
    explicit AppBlocker(Workspace& workspace = mivo::workspace());
    ~AppBlocker();
    AppBlocker(const AppBlocker&) = delete;
    AppBlocker& operator=(const AppBlocker&) = delete;

    // Receives the name of each blocked application launched while blocking runs.
    std::function<void(const QString& name)> onTemptation;

    // Begins blocking the applications named in apps (any letter case). quitApps are the bundle
    // paths already quit in this session (when it resumes after a relaunch); afterwards
    // quitPaths() holds them followed by the paths this call quit, each once.
    void start(const QStringList& apps, const QStringList& quitApps);
    // Ends blocking and forgets all state. Safe when not blocking.
    void stop();
    // Reopens the applications at these bundle paths in the background, one by one.
    void relaunch(const QStringList& paths);

    const QStringList& quitPaths() const { return quitPaths_; }
    // Whether blocking runs (a start with at least one application and no stop since).
    bool isBlocking() const { return !names_.isEmpty(); }

    // Whether the blocker would quit this application now.
    bool isBlocked(const RunningApplication& application) const;
    // The name used for an application in log lines and temptations: its bundle's file name
    // without extension, else its localized name, else "".
    static QString appDisplayName(const RunningApplication& application);

private:
    void quit(const RunningApplication& application, const QString& reason);
    void handleLaunch(const std::optional<RunningApplication>& launched);
    void sweepStillRunning();

    Workspace& workspace_;
    QSet<QString> names_;
    std::unique_ptr<WorkspaceObservation> observer_;
    std::unique_ptr<TimerHandle> timer_;
    QStringList quitPaths_;
    QHash<qint32, QDateTime> asked_;
};

} // namespace mivo
