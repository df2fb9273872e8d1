#include "platform/linux/filterprogramwatch.h"

#include "platform/logging.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <utility>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mivo {

namespace {

// How long a child may take to end once the application object goes.
constexpr int childEndMs = 3000;
// The first wait before a restart, the longest, and how long a program must have run for its end
// to start the waits over.
constexpr int firstRestartMs = 500;
constexpr int longestRestartMs = 30000;
constexpr qint64 steadyRunMs = 60000;
// Where a process cannot be watched through a descriptor, how often it is looked at.
constexpr int lookMs = 250;
// How often a watched program is asked for its status once it answered, and how often its
// silence is looked at.
constexpr qint64 askEveryMs = 2000;
constexpr int askLookMs = 500;

int restarts = 0;

// The application object's child that holds what lives as long as it: the started programs and
// the watch.
template <class T>
T& applicationChild()
{
    static QPointer<T> instance;
    if (!instance) {
        instance = new T;
        instance->setParent(QCoreApplication::instance());
    }
    return *instance;
}

class StartedPrograms final : public QObject {
public:
    ~StartedPrograms() override
    {
        const QList<QProcess*> running = findChildren<QProcess*>(Qt::FindDirectChildrenOnly);
        for (QProcess* process : running)
            process->terminate();
        for (QProcess* process : running)
            process->waitForFinished(childEndMs);
    }

    bool started(pid_t pid) const
    {
        for (QProcess* running : findChildren<QProcess*>(Qt::FindDirectChildrenOnly))
            if (running->state() == QProcess::Running && pid_t(running->processId()) == pid)
                return !processEnded(pid);
        return false;
    }

    bool start(const QString& program, const QStringList& arguments)
    {
        // One at a time: requests that meet (a restart and an activation) share the program.
        for (QProcess* running : findChildren<QProcess*>(Qt::FindDirectChildrenOnly))
            if (running->state() == QProcess::Running && !processEnded(pid_t(running->processId())))
                return true;
        auto* process = new QProcess(this);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->setStandardInputFile(QProcess::nullDevice());
        const pid_t parent = ::getpid();
        process->setChildProcessModifier([parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // This process may have ended between the fork and the call above.
            if (::getppid() != parent)
                ::_exit(127);
        });
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        process->start(program, arguments);
        if (!process->waitForStarted()) {
            delete process;
            return false;
        }
        return true;
    }
};

} // namespace

bool processEnded(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "<pid> (<name>) <state> ...": the name may hold anything, the state follows its last ')'.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) == 'Z';
}

namespace {

class Watch final : public QObject {
public:
    Watch()
    {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            quitting_ = true;
            stopWatching();
            restartTimer_.stop();
        });
        restartTimer_.setSingleShot(true);
        connect(&restartTimer_, &QTimer::timeout, this, [this] { restartNow(); });
        look_.setInterval(lookMs);
        connect(&look_, &QTimer::timeout, this, [this] {
            if (processEnded(program_.pid))
                ended();
        });
        ask_.setInterval(askLookMs);
        connect(&ask_, &QTimer::timeout, this, [this] { lookAtAnswers(); });
    }
    ~Watch() override { stopWatching(); }

    void watch(const WatchedFilterProgram& program, FilterRestart restart, std::function<void()> changed)
    {
        if (quitting_ || program.pid <= 0)
            return;
        restart_ = std::move(restart);
        changed_ = std::move(changed);
        if (program.pid == program_.pid && (notifier_ || look_.isActive())) {
            program_ = program;
            return;
        }
        stopWatching();
        program_ = program;
        running_.start();
        const int fd = int(::syscall(SYS_pidfd_open, program.pid, 0));
        if (fd >= 0) {
            fd_ = fd;
            notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ended(); });
        } else if (errno == ESRCH) {
            QMetaObject::invokeMethod(this, [this] { ended(); }, Qt::QueuedConnection);
            return;
        } else {
            look_.start();
        }
        ask_.start();
        lookAtAnswers();
    }

private:
    void stopWatching()
    {
        notifier_.reset();
        look_.stop();
        ask_.stop();
        dropQuestion();
        asked_.invalidate();
        answered_.invalidate();
        silent_ = false;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    void dropQuestion()
    {
        if (question_) {
            question_->abort();
            question_->deleteLater();
            question_ = nullptr;
        }
    }

    // Asks the program for its status every few seconds, one question at a time; a question
    // stays open until it is answered (or the connection is gone, when the next one is asked).
    // The silence counts from the first question that is still unanswered.
    void lookAtAnswers()
    {
        if (question_ && question_->state() == QLocalSocket::UnconnectedState)
            dropQuestion();
        const bool due = !answered_.isValid() || answered_.elapsed() >= askEveryMs;
        if (!question_ && due && !program_.socketPath.isEmpty()) {
            if (!asked_.isValid())
                asked_.start();
            auto* socket = question_ = new QLocalSocket(this);
            connect(socket, &QLocalSocket::connected, socket, [socket] { socket->write("status\n"); });
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine() || socket != question_)
                    return;
                // Whatever it says, it answers.
                dropQuestion();
                answeredNow();
            });
            socket->connectToServer(program_.socketPath);
        }
        if (!asked_.isValid())
            return;
        const qint64 silence = asked_.elapsed();
        const pid_t pid = program_.pid;
        if (!silent_ && silence >= program_.answerMs) {
            silent_ = true;
            platformLog(QStringLiteral("filter: the filter program (process %1) does not answer").arg(pid));
            if (changed_)
                changed_();
        }
        if (silent_ && program_.startedHere && silence >= program_.endMs && startedFilterProgram(pid)) {
            platformLog(QStringLiteral("filter: the filter program (process %1) has not answered for %2 s; ending it")
                            .arg(pid)
                            .arg(silence / 1000));
            ask_.stop();
            dropQuestion();
            // Held or hung, it may not heed anything else. Its end starts it again.
            ::kill(pid, SIGKILL);
        }
    }

    void answeredNow()
    {
        asked_.invalidate();
        answered_.start();
        if (!silent_)
            return;
        silent_ = false;
        platformLog(QStringLiteral("filter: the filter program (process %1) answers again").arg(program_.pid));
        if (changed_)
            changed_();
    }

    void ended()
    {
        if (quitting_ || program_.pid <= 0)
            return;
        stopWatching();
        const pid_t pid = std::exchange(program_.pid, 0);
        // A program that ran for a while starts the waits over.
        if (running_.isValid() && running_.elapsed() >= steadyRunMs)
            quickEnds_ = 0;
        restartTimer_.start(filterRestartDelayMs(quickEnds_++));
        platformLog(QStringLiteral("filter: the filter program (process %1) ended; starting it again in %2 s")
                        .arg(pid)
                        .arg(restartTimer_.interval() / 1000.0));
        if (changed_)
            changed_();
    }

    void restartNow()
    {
        if (quitting_ || !restart_)
            return;
        ++restarts;
        running_.start();
        const QPointer<Watch> self(this);
        restart_([self](bool running) {
            if (!self || self->quitting_)
                return;
            if (running) {
                platformLog(QStringLiteral("filter: the filter program runs again"));
            } else if (!self->restartTimer_.isActive() && self->program_.pid <= 0) {
                // Not back: another try, after a longer wait.
                self->restartTimer_.start(filterRestartDelayMs(self->quickEnds_++));
                platformLog(QStringLiteral("filter: the filter program is not back; next try in %1 s")
                                .arg(self->restartTimer_.interval() / 1000.0));
            }
            if (self->changed_)
                self->changed_();
        });
    }

    WatchedFilterProgram program_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer look_;
    QTimer restartTimer_;
    QElapsedTimer running_;
    int quickEnds_ = 0;
    bool quitting_ = false;
    // The status question: the one under way, since when the program has left questions
    // unanswered, when it last answered, and whether it counts as not answering.
    QTimer ask_;
    QLocalSocket* question_ = nullptr;
    QElapsedTimer asked_;
    QElapsedTimer answered_;
    bool silent_ = false;
    FilterRestart restart_;
    std::function<void()> changed_;
};

} // namespace

bool startFilterProgram(const QString& program, const QStringList& arguments)
{
    return applicationChild<StartedPrograms>().start(program, arguments);
}

void watchFilterProgram(const WatchedFilterProgram& program, FilterRestart restart, std::function<void()> changed)
{
    applicationChild<Watch>().watch(program, std::move(restart), std::move(changed));
}

bool startedFilterProgram(pid_t pid)
{
    return pid > 0 && applicationChild<StartedPrograms>().started(pid);
}

int filterRestartDelayMs(int quickEnds)
{
    qint64 ms = firstRestartMs;
    for (int i = 0; i < quickEnds && ms < longestRestartMs; ++i)
        ms *= 2;
    return int(std::min<qint64>(ms, longestRestartMs));
}

int filterProgramRestarts()
{
    return restarts;
}

} // namespace mivo
