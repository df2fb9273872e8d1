#include "setup/installer.h"

#include "core/applog.h"
#include "platform/bundle.h"
#include "platform/volumes.h"
#include "platform/workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>
#include <QStandardPaths>
#include <QUuid>

#include <unistd.h>

namespace mivo {

namespace {

QString quoted(const QString& name)
{
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

// What a symbolic link holds, as written (a relative link stays relative).
std::optional<QString> linkText(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(encoded.constData(), buffer.data(), size_t(buffer.size()));
    if (length < 0 || length >= buffer.size())
        return std::nullopt;
    return QFile::decodeName(buffer.left(length));
}

// Copies the folder `from` to the new folder `to` with everything inside: files with their
// permissions, symbolic links as links, empty folders. The description of the first failure.
std::optional<QString> copyTree(const QString& from, const QString& to)
{
    const QDir source(from);
    if (!QDir().mkdir(to))
        return QStringLiteral("The folder %1 could not be created.").arg(quoted(to));
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        const QString target = to + u'/' + source.relativeFilePath(entry.filePath());
        if (entry.isSymLink()) {
            const std::optional<QString> link = linkText(entry.filePath());
            if (!link || !QFile::link(*link, target))
                return QStringLiteral("The link %1 could not be copied.").arg(quoted(entry.fileName()));
        } else if (entry.isDir()) {
            if (!QDir().mkpath(target))
                return QStringLiteral("The folder %1 could not be created.").arg(quoted(target));
        } else {
            QFile file(entry.filePath());
            if (!file.copy(target))
                return QStringLiteral("%1 could not be copied: %2.").arg(quoted(entry.fileName()), file.errorString());
        }
    }
    return std::nullopt;
}

// Moves a file or folder to the user's trash. The description of the failure, if it failed.
std::optional<QString> moveToTrash(const QString& path)
{
    // Qt falls back to the user's trash when the item's own volume has none; when that one cannot
    // be set up either, it reports success after putting the item under the working folder
    // instead. So the user's trash is made sure of first.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/Trash");
    if (!QDir().mkpath(trash + QStringLiteral("/files")) || !QDir().mkpath(trash + QStringLiteral("/info")))
        return QStringLiteral("The Trash could not be set up.");
    QFile file(path);
    if (!file.moveToTrash())
        return file.errorString().isEmpty() ? QStringLiteral("The Trash could not be used.") : file.errorString() + u'.';
    return std::nullopt;
}

// The hidden name under which a copy is built: "." + the bundle's name + "." + 32 hex digits.
QString unfinishedCopyName()
{
    return QStringLiteral(".") + QLatin1String(kBundleName) + u'.' + QUuid::createUuid().toString(QUuid::Id128);
}

// Copies that a crash or a power cut left unfinished in the folder: only names of the form
// unfinishedCopyName() makes, so nothing else is ever touched.
void removeUnfinishedCopies(const QString& folder)
{
    static const QRegularExpression unfinished(QStringLiteral("^\\.") +
                                               QRegularExpression::escape(QLatin1String(kBundleName)) +
                                               QStringLiteral("\\.[0-9a-f]{32}$"));
    const QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System |
                                                     QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!unfinished.match(name).hasMatch())
            continue;
        const QString path = folder + u'/' + name;
        const bool removed = QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
        appLog((removed ? QStringLiteral("setup: removed the unfinished copy ")
                        : QStringLiteral("setup: couldn't remove the unfinished copy ")) + path);
    }
}

// A path for a shell command line: in single quotes, each single quote written as '\''.
QString shellQuoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

bool mayChangeApplicationsFolder()
{
    // The folder, or where it would be made.
    QString folder = applicationsFolder();
    while (!QFileInfo(folder).exists() && QFileInfo(folder).path() != folder)
        folder = QFileInfo(folder).path();
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

QString administratorMoveCommand()
{
    const std::optional<QString> bundle = bundlePath();
    const QString source = bundle ? QFileInfo(*bundle).absoluteFilePath() : QLatin1String(kBundleName);
    return QStringLiteral("pkexec cp -R -T ") + shellQuoted(source) + u' ' + shellQuoted(installedBundlePath());
}

void quitApplication()
{
    QCoreApplication::quit();
}

std::optional<QString> moveToApplications(std::function<void()> terminate)
{
    const std::optional<QString> bundle = bundlePath();
    if (!bundle || !QFileInfo(*bundle).isDir())
        return QStringLiteral("Mivo is not running from its application bundle.");
    const QString source = QFileInfo(*bundle).absoluteFilePath();
    const QString target = installedBundlePath();
    const QString folder = applicationsFolder();

    // The running bundle must not be the target (the folder reached through another path) nor
    // hold it: trashing or copying it would take the running copy away.
    const QString canonicalSource = QFileInfo(source).canonicalFilePath();
    const QString canonicalTarget = QFileInfo(target).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if ((!canonicalTarget.isEmpty() && canonicalTarget == canonicalSource)
        || (!canonicalFolder.isEmpty() && (canonicalFolder + u'/').startsWith(canonicalSource + u'/')))
        return QStringLiteral("Mivo is already in the Applications folder.");

    // A folder only an administrator may change (as scripts/run.sh leaves /Applications): nothing
    // is tried, the alert names the command that works.
    if (!mayChangeApplicationsFolder())
        return QStringLiteral("You may not change the folder %1.").arg(quoted(folder));

    const QFileInfo targetInfo(target);
    if (targetInfo.exists() || targetInfo.isSymLink()) {
        if (auto error = moveToTrash(target))
            return QStringLiteral("The earlier copy %1 could not be moved to the Trash: %2")
                .arg(quoted(target), *error);
    }

    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return QStringLiteral("The Applications folder %1 could not be created.").arg(quoted(folder));
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("%1 is not a folder.").arg(quoted(folder));
    removeUnfinishedCopies(folder);

    // Built under a hidden name, so that the target is either the whole bundle or nothing.
    const QString partial = folder + u'/' + unfinishedCopyName();
    if (auto error = copyTree(source, partial)) {
        QDir(partial).removeRecursively();
        return QStringLiteral("%1 could not be copied to %2. %3").arg(quoted(QLatin1String(kBundleName)), quoted(folder), *error);
    }
    if (QFileInfo::exists(target) || !QDir().rename(partial, target)) {
        QDir(partial).removeRecursively();
        return QStringLiteral("%1 could not be put into %2.").arg(quoted(QLatin1String(kBundleName)), quoted(folder));
    }

    workspace().openNewInstance(target, [terminate = std::move(terminate)](const std::optional<QString>& error) {
        if (error)
            appLog(QStringLiteral("setup: couldn't open the moved copy: ") + *error);
        // The running copy quits whatever the outcome: the moved copy stays for the user.
        QObject* context = QCoreApplication::instance();
        if (!context) {
            if (terminate)
                terminate();
            return;
        }
        QMetaObject::invokeMethod(
            context, [terminate] { if (terminate) terminate(); }, Qt::QueuedConnection);
    });
    return std::nullopt;
}

namespace {

// The ejects run one after the other on a thread of their own: the disk manager may take seconds.
QThreadPool& ejectThread()
{
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        return threads;
    }();
    return *pool;
}

void ejectInstallerVolumesNow(const QStringList& folders)
{
    for (const MountedVolume& volume : volumes().mountedVolumes()) {
        if (volume.hidden)
            continue;
        const QString withSlash = volume.path + u'/';
        bool underMedia = false;
        for (const QString& folder : folders)
            underMedia = underMedia || (withSlash.startsWith(folder) && withSlash != folder);
        if (!underMedia)
            continue;
        if (!QFileInfo::exists(volume.path + u'/' + QLatin1String(kBundleName)))
            continue;
        if (const auto error = volumes().unmountAndEject(volume))
            appLog(QStringLiteral("couldn't eject ") + volume.path + QStringLiteral(": ") + *error);
        else
            appLog(QStringLiteral("ejected ") + volume.path);
    }
}

} // namespace

void ejectInstallerVolume()
{
    const QStringList folders = removableMediaFolders();
    ejectThread().start([folders] { ejectInstallerVolumesNow(folders); });
}

bool waitForInstallerEjects(int milliseconds)
{
    return ejectThread().waitForDone(milliseconds);
}

MoveToApplicationsModel::MoveToApplicationsModel(QObject* parent) : QObject(parent)
{
    move = [this] {
        if (const auto error = moveToApplications())
            showFailure(*error);
    };
    quit = quitApplication;
}

void MoveToApplicationsModel::setError(const QString& error)
{
    if (error_ == error)
        return;
    error_ = error;
    emit errorChanged();
}

void MoveToApplicationsModel::showFailure(const QString& description)
{
    setError(mayChangeApplicationsFolder() ? failureText(description) : administratorFailureText(description));
}

QString MoveToApplicationsModel::failureText(const QString& description)
{
    return QStringLiteral("Drag Mivo into your Applications folder yourself, then open it from there.") +
           QStringLiteral("\n\n") + description;
}

QString MoveToApplicationsModel::administratorFailureText(const QString& description)
{
    return QStringLiteral("Only an administrator can put Mivo into your Applications folder. Run this in a "
                          "terminal, then open Mivo from there:") +
           QStringLiteral("\n\n") + administratorMoveCommand() + QStringLiteral("\n\n") + description;
}

void MoveToApplicationsModel::pressMove()
{
    if (move)
        move();
}

void MoveToApplicationsModel::pressQuit()
{
    if (quit)
        quit();
}

void MoveToApplicationsModel::dismissError()
{
    setError(QString());
}

} // namespace mivo
