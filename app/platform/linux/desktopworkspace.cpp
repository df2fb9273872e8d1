#include "platform/linux/desktopworkspace.h"

#include "platform/linux/qprocessrunner.h"
#include "platform/scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <map>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mivo {

namespace {

constexpr qint64 kMaxEntrySize = 1 << 20;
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

// The general escapes of desktop entry string values.
QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default:
            // Left for the Exec quoting rules, which have escapes of their own.
            out += c;
            out += next;
        }
    }
    return out;
}

// Removes the field codes of one Exec argument; none when the argument is a field code alone.
std::optional<QString> withoutFieldCodes(const QString& argument)
{
    if (argument.size() == 2 && argument[0] == QLatin1Char('%') && argument[1] != QLatin1Char('%'))
        return std::nullopt;
    QString out;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        if (argument[i] != QLatin1Char('%')) {
            out += argument[i];
            continue;
        }
        if (i + 1 < argument.size() && argument[i + 1] == QLatin1Char('%'))
            out += QLatin1Char('%');
        ++i; // any other code, and a lone "%" at the end, is dropped
    }
    return out;
}

// The keys of the main group that an entry is read for.
bool isKeyRead(QStringView key)
{
    static const QStringView plain[] = {u"Type", u"Exec", u"Name", u"Path", u"NoDisplay",
                                        u"Hidden", u"OnlyShowIn", u"NotShowIn"};
    for (QStringView wanted : plain)
        if (key == wanted)
            return true;
    return key.startsWith(u"Name[");
}

QStringList listValue(const QString& value)
{
    return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

bool shownInMenus(const QHash<QString, QString>& keys)
{
    if (keys.value(QStringLiteral("NoDisplay")) == QStringLiteral("true") ||
        keys.value(QStringLiteral("Hidden")) == QStringLiteral("true"))
        return false;
    const QStringList desktops =
        QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto anyListed = [&desktops](const QStringList& list) {
        return std::any_of(desktops.begin(), desktops.end(),
                           [&list](const QString& d) { return list.contains(d); });
    };
    if (keys.contains(QStringLiteral("OnlyShowIn")) &&
        !anyListed(listValue(keys.value(QStringLiteral("OnlyShowIn")))))
        return false;
    if (anyListed(listValue(keys.value(QStringLiteral("NotShowIn")))))
        return false;
    return true;
}

QString localizedValue(const QHash<QString, QString>& keys, const QString& key, const QString& locale)
{
    // lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang, then the plain key.
    QString lang = locale;
    QString modifier;
    if (const qsizetype at = lang.indexOf(QLatin1Char('@')); at >= 0) {
        modifier = lang.mid(at);
        lang = lang.left(at);
    }
    lang = lang.section(QLatin1Char('.'), 0, 0); // drop an encoding such as ".UTF-8"
    QString country;
    if (const qsizetype bar = lang.indexOf(QLatin1Char('_')); bar >= 0) {
        country = lang.mid(bar);
        lang = lang.left(bar);
    }
    QStringList candidates;
    if (!country.isEmpty() && !modifier.isEmpty())
        candidates << lang + country + modifier;
    if (!country.isEmpty())
        candidates << lang + country;
    if (!modifier.isEmpty())
        candidates << lang + modifier;
    candidates << lang;
    for (const QString& candidate : candidates) {
        const QString localized = key + QLatin1Char('[') + candidate + QLatin1Char(']');
        if (keys.contains(localized))
            return keys.value(localized);
    }
    return keys.value(key);
}

QString canonical(const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

bool startsWithShebang(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(2) == "#!";
}

// The first 64 KiB of a file. The /proc files read for every process on every scan are tiny, so
// they are read with plain system calls through a small buffer: a QFile checks each file twice
// more and the former 64 KiB allocation per file was most of the scan's memory traffic.
QByteArray readSmallFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    constexpr qsizetype limit = 1 << 16;
    QByteArray content;
    char buffer[4096];
    while (content.size() < limit) {
        const ssize_t got = ::read(fd, buffer, std::min<std::size_t>(sizeof buffer, limit - content.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        content.append(buffer, got);
    }
    ::close(fd);
    return content;
}

// A desktop entry file's content; none when it cannot be opened or read, or is larger than any
// real entry. Read with plain system calls and no size query: the entries are all read whenever
// the applications are listed, and the system calls are most of that cost. A short read of a
// regular file is its end; anything that is not a regular file (a pipe, a device behind a link)
// cannot block and ends at the size limit at the latest.
std::optional<QByteArray> readEntryFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    QByteArray data;
    std::optional<QByteArray> content;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (data.size() + n > kMaxEntrySize)
            break;
        data.append(buffer, n);
        if (n < ssize_t(sizeof buffer)) {
            content = std::move(data);
            break;
        }
    }
    ::close(fd);
    return content;
}

// canonical() remembered for the length of one scan: the processes of one application (a browser's
// renderers and helpers, a shell's children) share their executable and first arguments, and each
// lookup walks the path one symbolic-link read at a time.
class CanonicalPaths {
public:
    QString operator()(const QString& path)
    {
        const auto it = known_.constFind(path);
        if (it != known_.constEnd())
            return *it;
        const QString result = canonical(path);
        known_.insert(path, result);
        return result;
    }

private:
    QHash<QString, QString> known_;
};

// canonical() of a program: the programs of many entries share a few folders, so each folder is
// resolved once and a program that is not a symbolic link itself costs one lstat.
QString canonicalProgram(const QString& path, CanonicalPaths& canonicalPath)
{
    if (path.isEmpty())
        return {};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path || name.isEmpty())
        return canonical(path);
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    if (S_ISLNK(info.st_mode))
        return canonical(path);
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

std::optional<QStringList> parseExecLine(const QString& exec)
{
    QStringList raw;
    QString current;
    bool inQuotes = false;
    bool hasArgument = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                       QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (hasArgument)
                raw << current;
            current.clear();
            hasArgument = false;
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
            hasArgument = true;
        } else {
            current += c;
            hasArgument = true;
        }
    }
    if (inQuotes)
        return std::nullopt;
    if (hasArgument)
        raw << current;

    QStringList arguments;
    for (const QString& argument : raw)
        if (auto kept = withoutFieldCodes(argument))
            arguments << *kept;
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return std::nullopt;
    return arguments;
}

std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QString& id, const QString& locale)
{
    const std::optional<QByteArray> content = readEntryFile(path);
    if (!content)
        return std::nullopt;
    const QString text = QString::fromUtf8(*content);

    QHash<QString, QString> keys;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Everything needed is in the main group; the groups after it (actions) are not.
            if (sawMainGroup)
                break;
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            sawMainGroup = inMainGroup;
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QStringView key = line.left(equals).trimmed();
        // Translations of other keys (most of a real entry) are not read.
        if (!isKeyRead(key))
            continue;
        const QString keyText = key.toString();
        if (!keys.contains(keyText))
            keys.insert(keyText, unescapeValue(line.mid(equals + 1).trimmed().toString()));
    }
    if (!sawMainGroup || keys.value(QStringLiteral("Type")) != QStringLiteral("Application"))
        return std::nullopt;
    auto command = parseExecLine(keys.value(QStringLiteral("Exec")));
    if (!command)
        return std::nullopt;

    DesktopEntry entry;
    entry.path = path;
    entry.id = id;
    entry.name = localizedValue(keys, QStringLiteral("Name"), locale);
    entry.command = *command;
    entry.workingFolder = keys.value(QStringLiteral("Path"));
    entry.shownInMenus = shownInMenus(keys);
    return entry;
}

QStringList applicationFolders()
{
    QString home = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    QString dirs = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList folders{home + QStringLiteral("/applications")};
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << dir + QStringLiteral("/applications");
    folders.removeDuplicates();
    return folders;
}

QString desktopFileName(const QString& path, const QStringList& folders)
{
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        if (!path.startsWith(prefix) || path.size() == prefix.size())
            continue;
        QString id = path.mid(prefix.size());
        id.replace(QLatin1Char('/'), QLatin1Char('-'));
        return id.endsWith(QStringLiteral(".desktop")) ? id.chopped(8) : id;
    }
    return QFileInfo(path).completeBaseName();
}

// A desktop entry with its program worked out, ready to be matched against processes.
struct DesktopWorkspace::Program {
    DesktopEntry entry;
    QString written;   // the program as the entry writes it
    QString resolved;  // its canonical path; empty when it cannot be found
    // The first argument that names an existing file by its absolute path, as written: the script
    // of an interpreter ("python3 /usr/share/tool/tool.py"). Empty when there is none.
    QByteArray fileArgument;
};

struct DesktopWorkspace::Process {
    qint32 pid = 0;
    qint32 parent = 0;
    QByteArray startTime; // in clock ticks since boot: with the pid, names one process for good
    QString executable;  // canonical path of the running executable
    QString argument0;   // as given, and canonical when it is a path
    QString argument0Path;
    QString argument1Path;
    QList<QByteArray> arguments;  // everything after argument 0, as given
};

DesktopWorkspace::DesktopWorkspace() = default;
DesktopWorkspace::~DesktopWorkspace() = default;

std::vector<DesktopEntry> DesktopWorkspace::entries()
{
    const auto current = programs();
    std::vector<DesktopEntry> result;
    for (const Program& program : current)
        result.push_back(program.entry);
    return result;
}

std::vector<DesktopWorkspace::Program> DesktopWorkspace::programs()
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
    auto fresh = std::make_shared<std::vector<Program>>();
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

            Program program;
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

namespace {

// Reads one process of this user; none for other users' processes, kernel threads, zombies and
// processes that went away meanwhile.
template <typename Process>
std::optional<Process> readProcess(qint32 pid, CanonicalPaths& canonicalPath)
{
    if (!isOwnUsersProcess(pid))
        return std::nullopt;
    const QString base = QStringLiteral("/proc/") + QString::number(pid);
    // "pid (name) state parent ...": the name may hold spaces and parentheses, so the fields
    // are taken after the last ")".
    const QByteArray stat = readSmallFile(base + QStringLiteral("/stat"));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2 || fields[0] == "Z" || fields[0] == "X")
        return std::nullopt;
    const QByteArray commandLine = readSmallFile(base + QStringLiteral("/cmdline"));
    QString executable = QFile::symLinkTarget(base + QStringLiteral("/exe"));
    // Kernel threads have neither a command line nor an executable. A process caught just after
    // its exec can show an empty command line for a moment; its executable is already the new one.
    if (commandLine.isEmpty() && executable.isEmpty())
        return std::nullopt;
    const QList<QByteArray> arguments = commandLine.split('\0');

    Process process;
    process.pid = pid;
    process.parent = fields[1].toInt();
    process.startTime = fields.value(19);
    if (executable.endsWith(QStringLiteral(" (deleted)")))
        executable.chop(10);
    process.executable = canonicalPath(executable);
    process.argument0 = QString::fromLocal8Bit(arguments.value(0));
    if (process.argument0.startsWith(QLatin1Char('/')))
        process.argument0Path = canonicalPath(process.argument0);
    process.arguments = arguments.mid(1);
    const QString argument1 = QString::fromLocal8Bit(arguments.value(1));
    if (argument1.startsWith(QLatin1Char('/')))
        process.argument1Path = canonicalPath(argument1);
    return process;
}

} // namespace

std::vector<DesktopWorkspace::Process> DesktopWorkspace::ownProcesses()
{
    std::vector<Process> processes;
    QDir proc(QStringLiteral("/proc"));
    const QStringList names = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    CanonicalPaths canonicalPath;
    for (const QString& name : names) {
        bool ok = false;
        const qint32 pid = name.toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        if (auto process = readProcess<Process>(pid, canonicalPath))
            processes.push_back(std::move(*process));
    }
    std::sort(processes.begin(), processes.end(),
              [](const Process& a, const Process& b) { return a.pid < b.pid; });
    return processes;
}

const DesktopEntry* DesktopWorkspace::entryFor(const Process& process, const std::vector<Program>& programs) const
{
    // Some applications ship a second entry for the same program that menus do not show (a URL
    // handler, say); the application is the entry that is shown.
    const DesktopEntry* hidden = nullptr;
    for (const Program& program : programs) {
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

bool DesktopWorkspace::isHelper(const Process& process, const DesktopEntry& entry,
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

RunningApplication DesktopWorkspace::applicationFor(const Process& process, const DesktopEntry& entry) const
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
    const std::vector<Program> current = programs();
    const std::vector<Process> processes = ownProcesses();
    std::map<qint32, const DesktopEntry*> matched;
    for (const Process& process : processes)
        if (const DesktopEntry* entry = entryFor(process, current))
            matched[process.pid] = entry;

    std::vector<RunningApplication> applications;
    for (const Process& process : processes) {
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
    for (const Program& program : programs()) {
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
    const std::vector<Program> current = programs();
    CanonicalPaths canonicalPath;
    const auto process = readProcess<Process>(processIdentifier, canonicalPath);
    if (!process)
        return std::nullopt;
    const DesktopEntry* entry = entryFor(*process, current);
    if (!entry)
        return std::nullopt;
    const auto parent = readProcess<Process>(process->parent, canonicalPath);
    if (isHelper(*process, *entry, parent ? entryFor(*parent, current) : nullptr))
        return std::nullopt;
    return applicationFor(*process, *entry);
}

void DesktopWorkspace::forgetEndedHelpers(const std::vector<Process>& processes)
{
    std::set<std::pair<qint32, QByteArray>> running;
    for (const Process& process : processes)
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
