// The scan of this user's processes in /proc: each one's executable, command line and parent.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace mivo {

// One process of this user as a scan of /proc sees it.
struct ScannedProcess {
    qint32 pid = 0;
    qint32 parent = 0;
    QByteArray startTime; // in clock ticks since boot: with the pid, names one process for good
    QString executable;  // canonical path of the running executable
    QString argument0;   // as given, and canonical when it is a path
    QString argument0Path;
    QString argument1Path;
    QList<QByteArray> arguments;  // everything after argument 0, as given
};

// The canonical path of a file; empty when it does not exist (or for an empty path).
QString canonicalFilePath(const QString& path);

// canonicalFilePath() remembered for the length of one scan: the processes of one application (a
// browser's renderers and helpers, a shell's children) share their executable and first arguments,
// and each lookup walks the path one symbolic-link read at a time.
class CanonicalPaths {
public:
    QString operator()(const QString& path)
    {
        const auto it = known_.constFind(path);
        if (it != known_.constEnd())
            return *it;
        const QString result = canonicalFilePath(path);
        known_.insert(path, result);
        return result;
    }

private:
    QHash<QString, QString> known_;
};

// Reads one process of this user; none for other users' processes, kernel threads, zombies and
// processes that went away meanwhile.
std::optional<ScannedProcess> readProcess(qint32 pid, CanonicalPaths& canonicalPath);

// The processes of this user now, by process id.
std::vector<ScannedProcess> ownProcesses();

} // namespace mivo
