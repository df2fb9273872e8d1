#include "platform/linux/filterprogramwatch.h"

#include "platform/logging.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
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
            if (processEnded(pid_))
                ended();
        });
    }
    ~Watch() override { stopWatching(); }

    void watch(pid_t pid, FilterRestart restart, std::function<void()> changed)
    {
        if (quitting_ || pid <= 0)
            return;
        restart_ = std::move(restart);
        changed_ = std::move(changed);
        if (pid == pid_ && (notifier_ || look_.isActive()))
            return;
        stopWatching();
        pid_ = pid;
        running_.start();
        const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) {
            fd_ = fd;
            notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ended(); });
        } else if (errno == ESRCH) {
            QMetaObject::invokeMethod(this, [this] { ended(); }, Qt::QueuedConnection);
        } else {
            look_.start();
        }
    }

private:
    void stopWatching()
    {
        notifier_.reset();
        look_.stop();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    void ended()
    {
        if (quitting_ || pid_ <= 0)
            return;
        stopWatching();
        const pid_t pid = std::exchange(pid_, 0);
        // A program that ran for a while starts the waits over.
        if (running_.isValid() && running_.elapsed() >= steadyRunMs)
            quickEnds_ = 0;
        restartTimer_.start(filterRestartDelayMs(quickEnds_++));
        qCInfo(mivoAppLog).noquote() << QStringLiteral("filter: the filter program (process %1) ended; starting it "
                                                       "again in %2 s")
                                            .arg(pid)
                                            .arg(restartTimer_.interval() / 1000.0);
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
                qCInfo(mivoAppLog).noquote() << "filter: the filter program runs again";
            } else {
                // Not back: another try, after a longer wait.
                self->restartTimer_.start(filterRestartDelayMs(self->quickEnds_++));
                qCInfo(mivoAppLog).noquote()
                    << QStringLiteral("filter: the filter program is not back; next try in %1 s")
                           .arg(self->restartTimer_.interval() / 1000.0);
            }
            if (self->changed_)
                self->changed_();
        });
    }

    pid_t pid_ = 0;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer look_;
    QTimer restartTimer_;
    QElapsedTimer running_;
    int quickEnds_ = 0;
    bool quitting_ = false;
    FilterRestart restart_;
    std::function<void()> changed_;
};

} // namespace

bool startFilterProgram(const QString& program, const QStringList& arguments)
{
    return applicationChild<StartedPrograms>().start(program, arguments);
}

void watchFilterProgram(pid_t pid, FilterRestart restart, std::function<void()> changed)
{
    applicationChild<Watch>().watch(pid, std::move(restart), std::move(changed));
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
