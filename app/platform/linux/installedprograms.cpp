// The installed applications: the desktop entries of the application folders, each with the
// program it runs worked out, read again only when a folder changes.
#include "platform/linux/installedprograms.h"

#include "platform/linux/processscan.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace mivo {

namespace {

// canonicalFilePath() of a program: the programs of many entries share a few folders, so each
// folder is resolved once and a program that is not a symbolic link itself costs one lstat.
QString canonicalProgram(const QString& path, CanonicalPaths& canonicalPath)
{
    if (path.isEmpty())
        return {};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path || name.isEmpty())
        return canonicalFilePath(path);
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    if (S_ISLNK(info.st_mode))
        return canonicalFilePath(path);
    const QString folder = canonicalPath(slash == 0 ? QStringLiteral("/") : path.left(slash));
    if (folder.isEmpty())
        return {};
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

// QStandardPaths::findExecutable() for the programs of many entries at once: each folder of PATH
// is listed once, so that a program costs one hash lookup per folder and one check of the file it
// finds instead of a file check in every folder.
class PathPrograms {
public:
    PathPrograms()
    {
        const QString path = QString::fromLocal8Bit(qgetenv("PATH"));
        for (const QString& folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (!QDir::isAbsolutePath(folder))
                continue;
            folders_.push_back({QDir::cleanPath(folder), {}, false});
        }
    }

    // The canonical path of the first executable file named `name` in PATH's folders; empty
    // when there is none.
    QString find(const QString& name, CanonicalPaths& canonicalPath)
    {
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            return {};
        for (Folder& folder : folders_) {
            if (!folder.listed)
                list(folder);
            if (!folder.names.contains(name))
                continue;
            const QString candidate = folder.path + QLatin1Char('/') + name;
            const QByteArray encoded = QFile::encodeName(candidate);
            struct stat info {};
            if (::lstat(encoded.constData(), &info) != 0)
                continue;
            if (S_ISLNK(info.st_mode) && ::stat(encoded.constData(), &info) != 0)
                continue;
            if (!S_ISREG(info.st_mode) || (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
                continue;
            return canonicalProgram(candidate, canonicalPath);
        }
        return {};
    }

private:
    struct Folder {
        QString path;
        QSet<QString> names;
        bool listed;
    };

    static void list(Folder& folder)
    {
        folder.listed = true;
        DIR* dir = ::opendir(QFile::encodeName(folder.path).constData());
        if (!dir)
            return;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_type == DT_DIR)
                continue;
            folder.names.insert(QFile::decodeName(entry->d_name));
        }
        ::closedir(dir);
    }

    std::vector<Folder> folders_;
};


// The fingerprint of the application folders' state: each folder and subfolder with its change
// time. Adding, removing or renaming an entry changes it.
// The folders with their change times. `newest` is the latest change time seen, in ms.
QString folderSignature(const QStringList& folders, qint64& newest)
{
    QString signature;
    newest = 0;
    const auto add = [&](const QString& path, const QFileInfo& info) {
        const qint64 modified = info.lastModified().toMSecsSinceEpoch();
        newest = std::max(newest, modified);
        signature += path + QString::number(modified) + QLatin1Char('\n');
    };
    for (const QString& folder : folders) {
        const QFileInfo info(folder);
        if (!info.isDir())
            continue;
        add(folder, info);
        QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            add(it.filePath(), it.fileInfo());
        }
    }
    return signature;
}

// File systems stamp change times with a coarse clock: a folder changed again within the same
// tick keeps its time. Entries read while a folder's time is this recent are read again next time.
constexpr qint64 kRacyChangeWindowMs = 2000;

} // namespace

std::vector<InstalledProgram> InstalledPrograms::programs()
{
    const QStringList folders = applicationFolders();
    qint64 newest = 0;
    const QString signature =
        folders.join(QLatin1Char(':')) + QLatin1Char('\n') + folderSignature(folders, newest);
    const bool racy = newest > QDateTime::currentMSecsSinceEpoch() - kRacyChangeWindowMs;
    std::lock_guard lock(mutex_);
    if (programs_ && signature == signature_)
        return *programs_;

    const QString locale = QLocale::system().name();
    PathPrograms pathPrograms;
    CanonicalPaths canonicalPath;
    auto fresh = std::make_shared<std::vector<InstalledProgram>>();
    QSet<QString> seen;
    for (const QString& folder : folders) {
        QStringList files;
        const QString folderPrefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString& file : files) {
            // The desktop file id: the path below the folder with "/" replaced by "-".
            QString id = file.startsWith(folderPrefix) ? file.mid(folderPrefix.size())
                                                       : QDir(folder).relativeFilePath(file);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue;
            auto entry = readDesktopEntry(file, id, locale);
            if (!entry)
                continue;
            seen.insert(id);

            InstalledProgram program;
            program.entry = std::move(*entry);
            // "env NAME=value program ..." runs the program.
            QStringList command = program.entry.command;
            if (!command.isEmpty() && QFileInfo(command.first()).fileName() == QStringLiteral("env")) {
                static const QRegularExpression assignment(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
                command.removeFirst();
                while (!command.isEmpty() && assignment.match(command.first()).hasMatch())
                    command.removeFirst();
            }
            if (command.isEmpty())
                continue;
            program.written = command.first();
            program.resolved = program.written.contains(QLatin1Char('/'))
                                   ? canonicalProgram(program.written, canonicalPath)
                                   : pathPrograms.find(program.written, canonicalPath);
            for (qsizetype i = 1; i < command.size(); ++i) {
                if (command[i].startsWith(QLatin1Char('/')) && QFileInfo(command[i]).isFile()) {
                    program.fileArgument = QFile::encodeName(command[i]);
                    break;
                }
            }
            fresh->push_back(std::move(program));
        }
    }
    signature_ = racy ? QString() : signature;
    programs_ = fresh;
    return *programs_;
}

} // namespace mivo
