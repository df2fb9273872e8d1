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
#include <QStandardPaths>
#include <QUuid>

#include <unistd.h>

namespace mivo {

namespace {

// A path as one line of the log: a name may hold line breaks, which would split the entry.
QString oneLine(QString text)
{
    text.replace(u'\n', QStringLiteral("\\n"));
    text.replace(u'\r', QStringLiteral("\\r"));
    return text;
}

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

} // namespace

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

    // Built under a hidden name, so that the target is either the whole bundle or nothing.
    const QString partial = folder + QStringLiteral("/.") + QLatin1String(kBundleName) + u'.' +
                            QUuid::createUuid().toString(QUuid::Id128);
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

void ejectInstallerVolume()
{
    const QStringList folders = removableMediaFolders();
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
            appLog(QStringLiteral("couldn't eject ") + oneLine(volume.path) + QStringLiteral(": ") + oneLine(*error));
        else
            appLog(QStringLiteral("ejected ") + oneLine(volume.path));
    }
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
    setError(failureText(description));
}

QString MoveToApplicationsModel::failureText(const QString& description)
{
    return QStringLiteral("Drag Mivo into your Applications folder yourself, then open it from there.") +
           QStringLiteral("\n\n") + description;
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
