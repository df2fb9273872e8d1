#include "platform/linux/qprocessrunner.h"

#include <QProcess>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace mivo {

ProcessResult QProcessRunner::run(const QString& program, const QStringList& arguments,
                                  bool forwardStandardError)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (forwardStandardError)
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return {-1, {}};
    // QProcess keeps reading the pipe while it waits, so a child with a lot to say never blocks.
    process.waitForFinished(-1);
    const QByteArray output = process.readAllStandardOutput();
    // A child killed by a signal reports the signal number, which is never 0.
    const int code = process.exitCode();
    if (process.exitStatus() != QProcess::NormalExit)
        return {code != 0 ? code : 255, output};
    return {code, output};
}

bool QProcessRunner::startDetached(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

bool QProcessRunner::terminateProcess(qint64 processIdentifier)
{
    return signalOwnProcess(processIdentifier, SIGTERM);
}

QProcessRunner& qProcessRunner()
{
    static QProcessRunner runner;
    return runner;
}

bool isOwnUsersProcess(qint64 processIdentifier)
{
    // Zero and negative numbers name process groups or every process: never a single process.
    if (processIdentifier <= 0 || processIdentifier > 0x7fffffff)
        return false;
    struct stat info {};
    const std::string path = "/proc/" + std::to_string(processIdentifier);
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return info.st_uid == ::getuid();
}

bool signalOwnProcess(qint64 processIdentifier, int signal)
{
    if (!isOwnUsersProcess(processIdentifier))
        return false;
    return ::kill(static_cast<pid_t>(processIdentifier), signal) == 0;
}

} // namespace mivo
