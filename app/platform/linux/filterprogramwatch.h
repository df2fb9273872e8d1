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

// Keeps the filter program that runs as process pid running while this process runs (where no
// service manager does): when it ends, for whatever reason, `restart` is called after a wait
// and says through its argument whether a filter answers again; a restart that did not bring
// one back is tried again. The wait is 0.5 s, doubled after each end or failed restart that
// came within a minute of the last start, up to 30 s. `changed` is called once the program has
// ended and after each restart. One program is watched at a time: watching another (or the
// same one again) replaces the watch, and nothing is restarted once the application quits.
// Main thread only; needs the application object.
using FilterRestart = std::function<void(std::function<void(bool running)> done)>;
void watchFilterProgram(pid_t pid, FilterRestart restart, std::function<void()> changed);

// The wait before the restart after `quickEnds` ends or failed restarts in a row that came
// within a minute of the last start (0, 1, 2, ...).
int filterRestartDelayMs(int quickEnds);

// Whether a process has ended: gone, or a zombie that nobody has reaped yet.
bool processEnded(pid_t pid);

// How many times a watched filter program was restarted in this process (for tests).
int filterProgramRestarts();

} // namespace mivo
