#include "platform/linux/desktopworkspace.h"

#include "platform/linux/qprocessrunner.h"
#include "platform/scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>

#include <csignal>
#include <map>
#include <set>

namespace mivo {

namespace {

constexpr auto kLaunchPollInterval = std::chrono::milliseconds(1000);

// The desktop entries that stand for Google Chrome (and Chromium, which takes Chrome's place on
// Linux) carry Chrome's bundle identifier, so that code looking for Chrome finds them.
const QSet<QString>& chromeEntryIds()
{
    static const QSet<QString> ids{
        QStringLiteral("google-chrome.desktop"),        QStringLiteral("google-chrome-stable.desktop"),
        QStringLiteral("google-chrome-beta.desktop"),   QStringLiteral("google-chrome-unstable.desktop"),
        QStringLiteral("com.google.Chrome.desktop"),    QStringLiteral("chromium.desktop"),
        QStringLiteral("chromium-browser.desktop"),     QStringLiteral("org.chromium.Chromium.desktop"),
    };
    return ids;
}

// The bundle identifier of the application of a desktop entry: its desktop file id without
// ".desktop", except that every Chrome and Chromium entry is Chrome.
QString bundleIdentifierOf(const QString& id)
{
    if (chromeEntryIds().contains(id))
        return QStringLiteral("com.google.Chrome");
    return id.endsWith(QStringLiteral(".desktop")) ? id.chopped(8) : id;
}

// Runs a completion with its result on the main thread's next turn.
void completeLater(Workspace::OpenCompletion completion, std::optional<QString> error)
{
    if (!completion)
        return;
    QObject* context = QCoreApplication::instance();
    if (!context) {
        completion(error);
        return;
    }
    QMetaObject::invokeMethod(
        context, [completion = std::move(completion), error] { completion(error); }, Qt::QueuedConnection);
}

bool startsWithShebang(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(2) == "#!";
}

} // namespace

DesktopWorkspace::DesktopWorkspace() = default;
DesktopWorkspace::~DesktopWorkspace() = default;

std::vector<DesktopEntry> DesktopWorkspace::entries()
{
    const auto current = installed_.programs();
    std::vector<DesktopEntry> result;
    for (const InstalledProgram& program : current)
        result.push_back(program.entry);
    return result;
}

const DesktopEntry* DesktopWorkspace::entryFor(const ScannedProcess& process,
                                             const std::vector<InstalledProgram>& programs) const
{
    // Some applications ship a second entry for the same program that menus do not show (a URL
    // handler, say); the application is the entry that is shown.
    const DesktopEntry* hidden = nullptr;
    for (const InstalledProgram& program : programs) {
        const bool sameExecutable = !program.resolved.isEmpty() && process.executable == program.resolved;
        const bool sameCommand = process.argument0 == program.written ||
                                 (!program.resolved.isEmpty() && process.argument0Path == program.resolved);
        // A script runs as its interpreter, with the script as the first argument.
        // (Whether the program is a script is only asked of the rare process that runs it so.)
        const bool sameScript = !program.resolved.isEmpty() && process.argument1Path == program.resolved &&
                                startsWithShebang(program.resolved);
        if (!sameExecutable && !sameCommand && !sameScript)
            continue;
        // An entry that hands a file to a shared program (an interpreter and its script) is only
        // that program when it runs that file: otherwise every Python process would be the first
        // Python tool's application.
        if (!program.fileArgument.isEmpty() && !process.arguments.contains(program.fileArgument))
            continue;
        if (program.entry.shownInMenus)
            return &program.entry;
        if (!hidden)
            hidden = &program.entry;
    }
    return hidden;
}

bool DesktopWorkspace::isHelper(const ScannedProcess& process, const DesktopEntry& entry,
                                const DesktopEntry* parentEntry)
{
    std::lock_guard lock(helpersMutex_);
    if (parentEntry && parentEntry->id == entry.id) {
        helpers_[process.pid] = Helper{entry.id, process.startTime};
        return true;
    }
    // A helper stays one when the instance that started it ends and it is re-parented.
    const auto known = helpers_.find(process.pid);
    if (known == helpers_.end())
        return false;
    if (known->second.entryId == entry.id && known->second.startTime == process.startTime)
        return true;
    helpers_.erase(known); // the process id was reused
    return false;
}

RunningApplication DesktopWorkspace::applicationFor(const ScannedProcess& process,
                                                    const DesktopEntry& entry) const
{
    RunningApplication application;
    application.processIdentifier = process.pid;
    application.bundlePath = entry.path;
    QString id = entry.id;
    application.bundleIdentifier = bundleIdentifierOf(id);
    if (!entry.name.isEmpty())
        application.localizedName = entry.name;
    application.activationPolicy = entry.shownInMenus ? ActivationPolicy::Regular : ActivationPolicy::Accessory;
    return application;
}

std::vector<RunningApplication> DesktopWorkspace::runningApplications()
{
    const std::vector<InstalledProgram> current = installed_.programs();
    const std::vector<ScannedProcess> processes = ownProcesses();
    std::map<qint32, const DesktopEntry*> matched;
    for (const ScannedProcess& process : processes)
        if (const DesktopEntry* entry = entryFor(process, current))
            matched[process.pid] = entry;

    std::vector<RunningApplication> applications;
    for (const ScannedProcess& process : processes) {
        const auto it = matched.find(process.pid);
        if (it == matched.end())
            continue;
        // The helper processes an application starts are part of it, not applications.
        const auto parent = matched.find(process.parent);
        if (isHelper(process, *it->second, parent != matched.end() ? parent->second : nullptr))
            continue;
        applications.push_back(applicationFor(process, *it->second));
    }
    forgetEndedHelpers(processes);
    return applications;
}

std::vector<InstalledApplication> DesktopWorkspace::installedApplications()
{
    std::vector<InstalledApplication> applications;
    for (const InstalledProgram& program : installed_.programs()) {
        InstalledApplication application;
        application.bundlePath = program.entry.path;
        if (!program.entry.name.isEmpty())
            application.localizedName = program.entry.name;
        application.activationPolicy =
            program.entry.shownInMenus ? ActivationPolicy::Regular : ActivationPolicy::Accessory;
        applications.push_back(std::move(application));
    }
    return applications;
}

std::optional<RunningApplication> DesktopWorkspace::runningApplication(qint32 processIdentifier)
{
    const std::vector<InstalledProgram> current = installed_.programs();
    CanonicalPaths canonicalPath;
    const auto process = readProcess(processIdentifier, canonicalPath);
    if (!process)
        return std::nullopt;
    const DesktopEntry* entry = entryFor(*process, current);
    if (!entry)
        return std::nullopt;
    const auto parent = readProcess(process->parent, canonicalPath);
    if (isHelper(*process, *entry, parent ? entryFor(*parent, current) : nullptr))
        return std::nullopt;
    return applicationFor(*process, *entry);
}

void DesktopWorkspace::forgetEndedHelpers(const std::vector<ScannedProcess>& processes)
{
    std::set<std::pair<qint32, QByteArray>> running;
    for (const ScannedProcess& process : processes)
        running.emplace(process.pid, process.startTime);
    std::lock_guard lock(helpersMutex_);
    std::erase_if(helpers_, [&](const auto& helper) {
        return !running.count({helper.first, helper.second.startTime});
    });
}

namespace {

class LaunchPoll final : public WorkspaceObservation {
public:
    LaunchPoll(DesktopWorkspace& workspace, Workspace::LaunchHandler handler)
        : workspace_(workspace), handler_(std::move(handler)), alive_(std::make_shared<bool>(true))
    {
        known_ = keys(workspace_.runningApplications());
        timer_ = scheduler().start(kLaunchPollInterval, true, [this] { poll(); });
    }
    ~LaunchPoll() override { *alive_ = false; }

private:
    static QString key(const RunningApplication& application)
    {
        return QString::number(application.processIdentifier) + QLatin1Char(' ') +
               application.bundlePath.value_or(QString());
    }
    static std::set<QString> keys(const std::vector<RunningApplication>& applications)
    {
        std::set<QString> result;
        for (const auto& application : applications)
            result.insert(key(application));
        return result;
    }
    void poll()
    {
        const auto applications = workspace_.runningApplications();
        std::vector<RunningApplication> launched;
        for (const auto& application : applications)
            if (!known_.count(key(application)))
                launched.push_back(application);
        known_ = keys(applications);
        // The handler may end this observation; stop delivering once it has.
        const auto alive = alive_;
        for (const auto& application : launched) {
            if (!*alive)
                return;
            handler_(application);
        }
    }

    DesktopWorkspace& workspace_;
    Workspace::LaunchHandler handler_;
    std::shared_ptr<bool> alive_;
    std::set<QString> known_;
    std::unique_ptr<TimerHandle> timer_;
};

} // namespace

std::unique_ptr<WorkspaceObservation> DesktopWorkspace::observeLaunches(LaunchHandler handler)
{
    return std::make_unique<LaunchPoll>(*this, std::move(handler));
}

bool DesktopWorkspace::terminate(const RunningApplication& application)
{
    return signalOwnProcess(application.processIdentifier, SIGTERM);
}

bool DesktopWorkspace::forceTerminate(const RunningApplication& application)
{
    return signalOwnProcess(application.processIdentifier, SIGKILL);
}

void DesktopWorkspace::openApplication(const QString& bundlePath, OpenCompletion completion)
{
    std::optional<QString> error;
    const QString id = QFileInfo(bundlePath).fileName();
    const auto entry = readDesktopEntry(bundlePath, id, QLocale::system().name());
    if (!entry) {
        error = QStringLiteral("The application \u201C%1\u201D could not be opened: it is not a valid "
                               "application entry.")
                    .arg(id);
    } else {
        // The command runs as written, without a shell, so nothing in the entry is interpreted.
        QProcess process;
        process.setProgram(entry->command.first());
        process.setArguments(entry->command.mid(1));
        if (!entry->workingFolder.isEmpty())
            process.setWorkingDirectory(entry->workingFolder);
        // Without an activation token the window manager has no reason to raise the window.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        if (!process.startDetached())
            error = QStringLiteral("The application \u201C%1\u201D could not be opened: %2.")
                        .arg(id, process.errorString());
    }
    completeLater(std::move(completion), error);
}

std::optional<QString> DesktopWorkspace::applicationPath(const QString& bundleIdentifier)
{
    for (const DesktopEntry& entry : entries())
        if (bundleIdentifierOf(entry.id) == bundleIdentifier)
            return entry.path;
    return std::nullopt;
}

void DesktopWorkspace::openNewInstance(const QString& bundlePath, OpenCompletion completion)
{
    const QFileInfo bundle(bundlePath);
    QString name = bundle.fileName();
    if (name.endsWith(QStringLiteral(".app")))
        name.chop(4);
    const QString program = bundle.absoluteFilePath() + QStringLiteral("/Contents/MacOS/") + name;
    std::optional<QString> error;
    if (name.isEmpty() || !QFileInfo(program).isExecutable()) {
        error = QStringLiteral("The application \u201C%1\u201D could not be opened: it has no program.")
                    .arg(bundle.fileName());
    } else {
        // Started directly, never through a shell, so no character of the path is interpreted.
        QProcess process;
        process.setProgram(program);
        process.setWorkingDirectory(QDir::homePath());
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        if (!process.startDetached())
            error = QStringLiteral("The application \u201C%1\u201D could not be opened: %2.")
                        .arg(bundle.fileName(), process.errorString());
    }
    completeLater(std::move(completion), error);
}

DesktopWorkspace& desktopWorkspace()
{
    static DesktopWorkspace workspace;
    return workspace;
}

} // namespace mivo
