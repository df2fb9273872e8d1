#pragma once

#include "platform/workspace.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace mivo {

// An application as the desktop knows it: one desktop entry (".desktop" file).
struct DesktopEntry {
    QString path;           // the entry's file: the application's "bundle path"
    QString id;             // the desktop file id, e.g. "org.gnome.Maps.desktop"
    QString name;           // Name in the current locale
    QStringList command;    // Exec split into program and arguments, field codes removed
    QString workingFolder;  // Path, when set
    bool shownInMenus = true;
};

// Splits an Exec value into program and arguments as the desktop entry format quotes them, with the
// field codes (%f, %U, %i, ...) removed and "%%" turned into "%". None when the value is empty or a
// quote is not closed.
std::optional<QStringList> parseExecLine(const QString& exec);

// Reads a desktop entry file. None when it is not a readable application entry with a command.
// locale is a name like "de_CH" (an optional "@modifier" is allowed).
std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QString& id, const QString& locale);

// The folders searched for desktop entries, most important first: the data home's and each data
// folder's "applications".
QStringList applicationFolders();

// The desktop file id of the entry file at `path` (the path below the first of `folders` that
// holds it, "/" replaced by "-"), without ".desktop". For a file in none of them: its file name
// without the extension.
QString desktopFileName(const QString& path, const QStringList& folders);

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
    struct Program;
    struct Process;
    std::vector<Process> ownProcesses();
    const DesktopEntry* entryFor(const Process& process, const std::vector<Program>& programs) const;
    RunningApplication applicationFor(const Process& process, const DesktopEntry& entry) const;
    std::vector<Program> programs();
    // Whether the process is a helper of the application it matches rather than an instance:
    // its parent is an instance of the same application, or was one when it was last seen.
    bool isHelper(const Process& process, const DesktopEntry& entry, const DesktopEntry* parentEntry);
    void forgetEndedHelpers(const std::vector<Process>& processes);

    std::mutex mutex_;
    QString signature_;
    std::vector<DesktopEntry> entries_;
    std::shared_ptr<std::vector<Program>> programs_;

    struct Helper {
        QString entryId;
        QByteArray startTime;
    };
    std::mutex helpersMutex_;
    std::map<qint32, Helper> helpers_; // by process id
};

DesktopWorkspace& desktopWorkspace();

} // namespace mivo
