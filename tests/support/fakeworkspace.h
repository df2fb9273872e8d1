#pragma once

#include "platform/workspace.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace mivo::test {

// Running applications played by the test, installed process-wide for the life of the object.
// A terminate request quits the application unless it ignores quit requests; a force-terminate
// always does. Launch handlers and open completions run at once, on the calling thread.
class FakeWorkspace final : public Workspace {
public:
    FakeWorkspace();
    ~FakeWorkspace() override;

    // A regular application with a bundle at "/Applications/<name>.app".
    static RunningApplication app(qint32 pid, const QString& name,
                                  ActivationPolicy policy = ActivationPolicy::Regular);

    std::vector<RunningApplication> runningApplications() override;
    std::vector<InstalledApplication> installedApplications() override;
    std::optional<RunningApplication> runningApplication(qint32 processIdentifier) override;
    std::unique_ptr<WorkspaceObservation> observeLaunches(LaunchHandler handler) override;
    bool terminate(const RunningApplication& application) override;
    bool forceTerminate(const RunningApplication& application) override;
    void openApplication(const QString& bundlePath, OpenCompletion completion) override;
    std::optional<QString> applicationPath(const QString& bundleIdentifier) override;
    void openNewInstance(const QString& bundlePath, OpenCompletion completion) override;

    // Adds an application that is running already (no notification).
    void add(const RunningApplication& application);
    // Starts an application (replacing one with the same process identifier) and notifies the
    // launch observers.
    void launch(const RunningApplication& application);
    // Notifies the launch observers of a launch that carries no application.
    void launchWithoutApplication();
    void remove(qint32 pid);

    // What installedApplications() lists; see installedApp().
    std::vector<InstalledApplication> installed;
    // A regular application installed at "<folder>/<name>.app".
    static InstalledApplication installedApp(const QString& name, const QString& folder = QStringLiteral("/Applications"),
                                             ActivationPolicy policy = ActivationPolicy::Regular);

    // Processes that ignore terminate requests.
    QSet<qint32> ignoresQuit;
    // Paths whose opening fails, with the error description.
    std::map<QString, QString> openErrors;

    std::vector<qint32> terminated;       // every terminate request, in order
    std::vector<qint32> forceTerminated;  // every force-terminate request, in order
    QStringList opened;                   // every open request, in order
    QStringList openedInstances;          // every new-instance request, in order
    // Installed applications by bundle identifier: their bundle paths.
    std::map<QString, QString> installedPaths;
    int runningQueries = 0;               // calls of runningApplications()
    int observerCount() const { return int(observers_.size()); }

private:
    class Observation;
    std::vector<RunningApplication> apps_;
    std::map<int, LaunchHandler> observers_;
    int nextObserver_ = 0;
};

} // namespace mivo::test
