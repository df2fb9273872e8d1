#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

namespace mivo {

// Starts the filter program as a child of this process that ends with it: the kernel sends it
// SIGTERM once the thread that started it (the main thread) is gone, however this process ended,
// and a program that finds its parent gone before that was arranged does not start; when the
// application object goes, it ends its children itself and waits for them. One at a time: while
// a program started here still runs, no other is started. False when the program did not start.
bool startFilterProgram(const QString& program, const QStringList& arguments);

// The filter program a watch keeps running.
struct WatchedFilterProgram {
    pid_t pid = 0;
    // The socket it answers "status" on.
    QString socketPath;
    // Whether this process started it (see startFilterProgram): only such a program is ever ended.
    bool startedHere = false;
    // How long it may leave a "status" unanswered before it counts as not answering, and (one
    // started here) before it is ended so that it can be started again.
    int answerMs = 5000;
    int endMs = 30000;
};

// Keeps the filter program that runs as process `program.pid` running while this process runs
// (where no service manager does): when it ends, for whatever reason, `restart` is called after a
// wait and says through its argument whether a filter answers again; a restart that did not
// bring one back is tried again. The wait is 0.5 s, doubled after each end or failed restart that
// came within a minute of the last start, up to 30 s. While it runs it is asked for its status
// every few seconds: one that leaves it unanswered for `answerMs` is logged as not answering (and
// as answering again once it does), one started here that leaves it unanswered for `endMs` is
// killed (and so started again); a busy or held program of someone else is never ended. `changed`
// is called once the program has ended, after each restart, and whenever it stops or starts
// answering. One program is watched at a time: watching another replaces the watch, watching the
// same one again keeps it (with the newer callbacks), and nothing is restarted once the
// application quits. Main thread only; needs the application object. Its lines go to the
// application's log (platformLog).
using FilterRestart = std::function<void(std::function<void(bool running)> done)>;
void watchFilterProgram(const WatchedFilterProgram& program, FilterRestart restart, std::function<void()> changed);

// Whether process pid is a filter program this process started and that has not ended yet.
bool startedFilterProgram(pid_t pid);

// The wait before the restart after `quickEnds` ends or failed restarts in a row that came
// within a minute of the last start (0, 1, 2, ...).
int filterRestartDelayMs(int quickEnds);

// Whether a process has ended: gone, or a zombie that nobody has reaped yet.
bool processEnded(pid_t pid);

// How many times a watched filter program was restarted in this process (for tests).
int filterProgramRestarts();

} // namespace mivo
