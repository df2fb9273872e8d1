#include "fakeworkspace.h"

#include <algorithm>

namespace mivo::test {

class FakeWorkspace::Observation final : public WorkspaceObservation {
public:
    Observation(FakeWorkspace& owner, int id) : owner_(owner), id_(id) {}
    ~Observation() override { owner_.observers_.erase(id_); }

private:
    FakeWorkspace& owner_;
    int id_;
};

FakeWorkspace::FakeWorkspace()
{
    setWorkspace(this);
}

FakeWorkspace::~FakeWorkspace()
{
    setWorkspace(nullptr);
}

RunningApplication FakeWorkspace::app(qint32 pid, const QString& name, ActivationPolicy policy)
{
    RunningApplication application;
    application.processIdentifier = pid;
    application.bundlePath = QStringLiteral("/Applications/") + name + QStringLiteral(".app");
    application.bundleIdentifier = QStringLiteral("com.example.") + name;
    application.localizedName = name;
    application.activationPolicy = policy;
    return application;
}

std::vector<RunningApplication> FakeWorkspace::runningApplications()
{
    ++runningQueries;
    return apps_;
}

std::vector<InstalledApplication> FakeWorkspace::installedApplications()
{
    return installed;
}

InstalledApplication FakeWorkspace::installedApp(const QString& name, const QString& folder, ActivationPolicy policy)
{
    InstalledApplication application;
    application.bundlePath = folder + QLatin1Char('/') + name + QStringLiteral(".app");
    application.localizedName = name;
    application.activationPolicy = policy;
    return application;
}

std::optional<RunningApplication> FakeWorkspace::runningApplication(qint32 processIdentifier)
{
    for (const auto& application : apps_)
        if (application.processIdentifier == processIdentifier)
            return application;
    return std::nullopt;
}

std::unique_ptr<WorkspaceObservation> FakeWorkspace::observeLaunches(LaunchHandler handler)
{
    const int id = nextObserver_++;
    observers_[id] = std::move(handler);
    return std::make_unique<Observation>(*this, id);
}

bool FakeWorkspace::terminate(const RunningApplication& application)
{
    terminated.push_back(application.processIdentifier);
    if (!ignoresQuit.contains(application.processIdentifier))
        remove(application.processIdentifier);
    return true;
}

bool FakeWorkspace::forceTerminate(const RunningApplication& application)
{
    forceTerminated.push_back(application.processIdentifier);
    remove(application.processIdentifier);
    return true;
}

void FakeWorkspace::openApplication(const QString& bundlePath, OpenCompletion completion)
{
    opened << bundlePath;
    std::optional<QString> error;
    if (const auto it = openErrors.find(bundlePath); it != openErrors.end())
        error = it->second;
    if (completion)
        completion(error);
}

std::optional<QString> FakeWorkspace::applicationPath(const QString& bundleIdentifier)
{
    if (const auto it = installedPaths.find(bundleIdentifier); it != installedPaths.end())
        return it->second;
    return std::nullopt;
}

void FakeWorkspace::openNewInstance(const QString& bundlePath, OpenCompletion completion)
{
    openedInstances << bundlePath;
    std::optional<QString> error;
    if (const auto it = openErrors.find(bundlePath); it != openErrors.end())
        error = it->second;
    if (completion)
        completion(error);
}

void FakeWorkspace::add(const RunningApplication& application)
{
    apps_.push_back(application);
}

void FakeWorkspace::launch(const RunningApplication& application)
{
    remove(application.processIdentifier);
    apps_.push_back(application);
    const auto handlers = observers_;
    for (const auto& [id, handler] : handlers)
        handler(application);
}

void FakeWorkspace::launchWithoutApplication()
{
    const auto handlers = observers_;
    for (const auto& [id, handler] : handlers)
        handler(std::nullopt);
}

void FakeWorkspace::remove(qint32 pid)
{
    std::erase_if(apps_, [pid](const RunningApplication& a) { return a.processIdentifier == pid; });
}

} // namespace mivo::test
