#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mivo {

// How an application takes part in the desktop. Only regular applications show in the menus
// and may be blocked; accessory and prohibited ones are helpers and agents.
enum class ActivationPolicy { Regular, Accessory, Prohibited };

// An application that is running now.
struct RunningApplication {
    qint32 processIdentifier = 0;
    // Where the application lives (its bundle path); none when it has no file of its own.
    std::optional<QString> bundlePath;
    std::optional<QString> bundleIdentifier;
    // The name shown to the user in the current language, if it has one.
    std::optional<QString> localizedName;
    ActivationPolicy activationPolicy = ActivationPolicy::Regular;

    bool operator==(const RunningApplication&) const = default;
};

// An application installed for this user, whether it runs or not.
struct InstalledApplication {
    // Where the application lives (its bundle path).
    QString bundlePath;
    // The name shown to the user in the current language, if it has one.
    std::optional<QString> localizedName;
    ActivationPolicy activationPolicy = ActivationPolicy::Regular;

    bool operator==(const InstalledApplication&) const = default;
};

// Stops a workspace observation when destroyed.
class WorkspaceObservation {
public:
    virtual ~WorkspaceObservation() = default;
};

// The user's running applications and the means to launch and quit them.
class Workspace {
public:
    using LaunchHandler = std::function<void(const std::optional<RunningApplication>& launched)>;
    // Receives nothing on success, else the error's description.
    using OpenCompletion = std::function<void(const std::optional<QString>& error)>;

    virtual ~Workspace() = default;

    // The applications running now, in a stable order.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    // The applications installed in the standard application folders, each once, most important
    // folder first. Entries that cannot be read are left out.
    virtual std::vector<InstalledApplication> installedApplications() = 0;
    // The running application with this process identifier, if there is one.
    virtual std::optional<RunningApplication> runningApplication(qint32 processIdentifier) = 0;
    // Calls the handler on the main thread for every application launched from now on, until the
    // returned observation is destroyed. The launch may come without the application.
    virtual std::unique_ptr<WorkspaceObservation> observeLaunches(LaunchHandler handler) = 0;
    // Asks the application to quit. Returns whether the request was delivered.
    virtual bool terminate(const RunningApplication& application) = 0;
    // Quits the application without asking. Returns whether the request was delivered.
    virtual bool forceTerminate(const RunningApplication& application) = 0;
    // Opens the application at this bundle path in the background, without activating it. The
    // completion runs once, on the main thread, when the launch succeeded or failed.
    virtual void openApplication(const QString& bundlePath, OpenCompletion completion) = 0;
    // The installed application with this bundle identifier: its bundle path, if there is one.
    virtual std::optional<QString> applicationPath(const QString& bundleIdentifier) = 0;
    // Starts a new instance of the application bundle at this path (a "<name>.app" folder whose
    // program is Contents/MacOS/<name>), even while another instance of the same application,
    // this one included, is running. The completion runs once, on the main thread.
    virtual void openNewInstance(const QString& bundlePath, OpenCompletion completion) = 0;
};

// The name by which an application is listed, saved and matched, from its bundle path: for a
// desktop entry in an applications folder its desktop file id without ".desktop" (the path below
// the folder, subfolders joined with "-": "vendor/tool.desktop" is "vendor-tool"), else the
// file name without its extension.
QString applicationName(const QString& bundlePath);

// The process-wide workspace: the desktop-entry one unless a test installed another one.
Workspace& workspace();
void setWorkspace(Workspace* workspace);

} // namespace mivo
