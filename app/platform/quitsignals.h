#pragma once

#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace mivo {

// The signals that ask a program to end: SIGTERM (the service manager stopping it, `kill`),
// SIGHUP (the terminal it runs in was closed) and SIGINT (Ctrl+C in that terminal). Once caught,
// each one that arrives is written, as its number, into a pipe (about the only thing a signal
// handler may safely do), and a QuitSignalWatch reads it on the main thread, where the program
// can end as if it had been quit. Signals that arrive before the watch exists wait in the pipe.
// The first one caught gives SIGTERM and SIGINT their default effect back: a second one ends the
// program at once, whatever its end is waiting for. SIGHUP stays caught (a closing terminal sends
// it twice). A signal that was ignored when the program started (SIGHUP under `nohup`) stays
// ignored.

// Catches the signals from now on and returns the pipe's reading end; -1 (the signals keep
// their default effect) when no pipe can be made. Called once, by the program's start; the
// programs it starts get the default effects back when they are executed.
int catchQuitSignals();

// "SIGTERM", "SIGHUP", "SIGINT", or "signal <n>".
QString quitSignalName(int signal);

class QuitSignalWatch {
public:
    // Calls onSignal with each signal read from the pipe, on the thread that made the watch.
    QuitSignalWatch(int pipe, std::function<void(int signal)> onSignal);
    ~QuitSignalWatch();
    QuitSignalWatch(const QuitSignalWatch&) = delete;
    QuitSignalWatch& operator=(const QuitSignalWatch&) = delete;

private:
    void read();

    int pipe_;
    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace mivo
