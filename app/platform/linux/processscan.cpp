// The scan of this user's processes in /proc: each one's executable, command line and parent.
#include "platform/linux/processscan.h"

#include "platform/linux/qprocessrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace mivo {

namespace {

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

} // namespace

QString canonicalFilePath(const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

std::optional<ScannedProcess> readProcess(qint32 pid, CanonicalPaths& canonicalPath)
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

    ScannedProcess process;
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

std::vector<ScannedProcess> ownProcesses()
{
    std::vector<ScannedProcess> processes;
    QDir proc(QStringLiteral("/proc"));
    const QStringList names = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    CanonicalPaths canonicalPath;
    for (const QString& name : names) {
        bool ok = false;
        const qint32 pid = name.toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        if (auto process = readProcess(pid, canonicalPath))
            processes.push_back(std::move(*process));
    }
    std::sort(processes.begin(), processes.end(),
              [](const ScannedProcess& a, const ScannedProcess& b) { return a.pid < b.pid; });
    return processes;
}

} // namespace mivo
