#include "platform/quitsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace mivo {

namespace {

constexpr int quitSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's writing end, for the handler.
volatile sig_atomic_t signalPipe = -1;

void onQuitSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal the watch has not read: dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe, &number, 1);
    // The program is on its way out now: the next SIGTERM or SIGINT has its default effect and
    // ends it at once, whatever its end is still waiting for. SIGHUP stays caught: a terminal that
    // closes sends it twice (the shell passes its own on to its jobs, and the kernel sends the
    // foreground another as the shell ends), and that is one quit. Those ignored from the start
    // stay ignored.
    struct sigaction byDefault{};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (const int other : quitSignals) {
        struct sigaction current{};
        if (other != SIGHUP && ::sigaction(other, nullptr, &current) == 0 && current.sa_handler == onQuitSignal)
            ::sigaction(other, &byDefault, nullptr);
    }
    errno = saved;
}

} // namespace

int catchQuitSignals()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    signalPipe = fds[1];
    struct sigaction action{};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : quitSignals) {
        // A signal ignored when the program started stays ignored: under `nohup`, closing the
        // terminal does not end it.
        struct sigaction before{};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
    return fds[0];
}

QString quitSignalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGINT:
        return QStringLiteral("SIGINT");
    default:
        return QStringLiteral("signal ") + QString::number(signal);
    }
}

QuitSignalWatch::QuitSignalWatch(int pipe, std::function<void(int signal)> onSignal)
    : pipe_(pipe), onSignal_(std::move(onSignal)),
      notifier_(std::make_unique<QSocketNotifier>(pipe, QSocketNotifier::Read))
{
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { read(); });
}

QuitSignalWatch::~QuitSignalWatch() = default;

void QuitSignalWatch::read()
{
    unsigned char number = 0;
    while (::read(pipe_, &number, 1) == 1)
        if (onSignal_)
            onSignal_(number);
}

} // namespace mivo
