#pragma once

#include "platform/linux/desktopentry.h"
#include "platform/linux/installedprograms.h"
#include "platform/linux/processscan.h"
#include "platform/workspace.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace mivo {

// The workspace of a Linux desktop. An application is a desktop entry of applicationFolders(); a
// running application is the topmost process of this user whose executable (or, for a script, the
// script) is the entry's program. Launches are noticed by polling /proc once a second.
class DesktopWorkspace final : public Workspace {
public:
    DesktopWorkspace();
    ~DesktopWorkspace() override;

    std::vector<RunningApplication> runningApplications() override;
    std::vector<InstalledApplication> installedApplications() override;
    std::optional<RunningApplication> runningApplication(qint32 processIdentifier) override;
    std::unique_ptr<WorkspaceObservation> observeLaunches(LaunchHandler handler) override;
    bool terminate(const RunningApplication& application) override;
    bool forceTerminate(const RunningApplication& application) override;
    void openApplication(const QString& bundlePath, OpenCompletion completion) override;
    std::optional<QString> applicationPath(const QString& bundleIdentifier) override;
    void openNewInstance(const QString& bundlePath, OpenCompletion completion) override;

    // The desktop entries found now, most important first, one per desktop file id.
    std::vector<DesktopEntry> entries();

private:
    const DesktopEntry* entryFor(const ScannedProcess& process,
                                 const std::vector<InstalledProgram>& programs) const;
    RunningApplication applicationFor(const ScannedProcess& process, const DesktopEntry& entry) const;
    // Whether the process is a helper of the application it matches rather than an instance:
    // its parent is an instance of the same application, or was one when it was last seen.
    bool isHelper(const ScannedProcess& process, const DesktopEntry& entry, const DesktopEntry* parentEntry);
    void forgetEndedHelpers(const std::vector<ScannedProcess>& processes);

    InstalledPrograms installed_;

    struct Helper {
        QString entryId;
        QByteArray startTime;
    };
    std::mutex helpersMutex_;
    std::map<qint32, Helper> helpers_; // by process id
};

DesktopWorkspace& desktopWorkspace();

} // namespace mivo
