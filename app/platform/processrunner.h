#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace mivo {

// What a finished child process left behind.
struct ProcessResult {
    // The exit status; -1 when the program could not be launched, another non-zero value when it
    // did not exit normally.
    qint32 status = -1;
    // Everything the child wrote to standard output.
    QByteArray output;
};

// Runs command-line tools as child processes and signals processes.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Runs the program with these arguments (no shell is involved), reads its standard output to
    // the end and waits for it to exit. Standard error is discarded unless forwardStandardError is
    // set, in which case it goes to this process's standard error. Blocks the calling thread;
    // callable from any thread.
    virtual ProcessResult run(const QString& program, const QStringList& arguments,
                              bool forwardStandardError = false) = 0;
    // Starts the program with these arguments (no shell) as a process of its own that outlives
    // this one, without waiting for it; its input and output are the null device. Returns
    // whether it was started.
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
    // Sends the terminate signal (SIGTERM) to a process, but only to one that belongs to the
    // user running this program. Returns whether the signal was delivered.
    virtual bool terminateProcess(qint64 processIdentifier) = 0;
};

// The process-wide runner: the real one unless a test installed another one.
ProcessRunner& processRunner();
void setProcessRunner(ProcessRunner* runner);

} // namespace mivo
