#include "platform/linux/filterprogramlauncher.h"

#include "platform/linux/filterprogramwatch.h"
#include "platform/linux/socketpeer.h"
#include "platform/logging.h"
#include "platform/netext/localsocketprobe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace mivo {

namespace {

// The first look for the started program's socket; each later one waits twice as long.
constexpr int firstProbeMs = 100;

// How long a filter program of an older install may take to end once asked to.
constexpr int staleEndMs = 3000;
// How often a program that has not answered its status yet is looked at (has it ended?).
constexpr int silentLookMs = 100;
// How many times one request starts over (a program that ended before it answered, one of an
// older install) before it gives up.
constexpr int maxRounds = 8;

int probes = 0;

// Who listens on a filter socket: nobody, a program that takes no connections now (its queue of
// waiting connections is full: busy or hung, but there), or one that may or may not be believed.
struct Listener {
    enum Kind { none, busy, trusted, untrusted } kind = none;
    SocketPeer peer;
    QString untrustedReason;
};

Listener listener(const QString& socketPath)
{
    ++probes;
    const LocalSocketProbe probe = probeLocalSocket(socketPath);
    Listener found;
    if (probe.kind == LocalSocketProbe::nobody)
        return found;
    if (probe.kind == LocalSocketProbe::busy) {
        found.kind = Listener::busy;
        if (const std::optional<SocketPeer> peer = listeningProcess(socketPath)) {
            found.peer = *peer;
            // Busy or not, another user's program is not waited for: it is not believed.
            found.untrustedReason = untrustedFilterPeerReason(peer, socketPath);
            if (!found.untrustedReason.isEmpty())
                found.kind = Listener::untrusted;
        }
        return found;
    }
    const std::optional<SocketPeer> peer =
        probe.pid > 0 ? std::optional<SocketPeer>(SocketPeer{probe.pid, probe.uid}) : std::nullopt;
    found.untrustedReason = untrustedFilterPeerReason(peer, socketPath);
    found.kind = found.untrustedReason.isEmpty() ? Listener::trusted : Listener::untrusted;
    if (peer)
        found.peer = *peer;
    return found;
}

// The inode of the socket file at path; none when there is none.
std::optional<ino_t> socketFile(const QString& path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info.st_ino;
}

// Whether a program of this user that runs the given process is not the bundle's filter program:
// a copy of an older install, whose file was replaced or deleted since, or one of another bundle.
// Unknown counts as not stale, and so does this very process.
bool runsOtherProgram(pid_t pid, const QString& program)
{
    if (pid <= 0 || pid == ::getpid())
        return false;
    struct stat running{};
    struct stat bundled{};
    const QByteArray exe = "/proc/" + QByteArray::number(pid) + "/exe";
    if (::stat(exe.constData(), &running) != 0 || ::stat(QFile::encodeName(program).constData(), &bundled) != 0)
        return false;
    return running.st_dev != bundled.st_dev || running.st_ino != bundled.st_ino;
}

// One activation request, run step by step on the main thread; deletes itself when done.
class ActivationRequest final : public QObject {
public:
    ActivationRequest(QString identifier, std::weak_ptr<SystemExtensionRequestDelegate> delegate,
                      FilterActivationEnvironment environment, std::function<void()> changed)
        : identifier_(std::move(identifier)), delegate_(std::move(delegate)),
          environment_(std::move(environment)), changed_(std::move(changed))
    {
        setParent(QCoreApplication::instance());
    }

    // A request of this process's own that brings the filter program back once it ended; done
    // hears whether a filter answers again.
    static void restart(const QString& identifier, const FilterActivationEnvironment& environment,
                        const std::function<void()>& changed, std::function<void(bool)> done)
    {
        auto delegate = std::make_shared<RestartDelegate>(std::move(done));
        auto* request = new ActivationRequest(identifier, delegate, environment, changed);
        request->ownDelegate_ = delegate;
        QMetaObject::invokeMethod(request, [request] { request->run(); }, Qt::QueuedConnection);
    }

    void run()
    {
        if (++rounds_ > maxRounds)
            return fail(SystemExtensionUnknown,
                        QStringLiteral("The filter program on %1 keeps ending before it answers.").arg(socketPath_));
        program_ = bundledFilterProgram(identifier_);
        if (program_.isEmpty())
            return fail(SystemExtensionExtensionNotFound,
                        QStringLiteral("The extension %1 was not found in the application bundle.")
                            .arg(identifier_));
        if (runningSocket())
            return checkStatus();
        if (stale_.pid > 0)
            return endStale();
        if (!QFileInfo::exists(environment_.systemdRunDirectory)) {
            // A program of another user holds the socket this user's program would listen on.
            if (!untrusted_.isEmpty())
                return fail(SystemExtensionUnknown,
                            QStringLiteral("The filter program cannot be reached: %1.").arg(untrusted_));
            return startDirectly();
        }
        if (QFileInfo::exists(unitFile()))
            return startUnit();
        install();
    }

private:
    QString unitFile() const
    {
        return environment_.unitDirectory + QLatin1Char('/') + identifier_ + QStringLiteral(".service");
    }

    // Finds the socket of a running filter program that may be believed: one of root or of this
    // user, and of the programs this application starts itself (all of them without systemd, else
    // those on this user's own socket) only the bundle's. Another user's program, or a program of
    // an older install, is remembered instead.
    bool runningSocket()
    {
        untrusted_.clear();
        stale_ = {};
        const QString service = filterServiceSocketPath(identifier_);
        const bool systemd = QFileInfo::exists(environment_.systemdRunDirectory);
        for (const QString& path : filterSocketCandidates(identifier_)) {
            const Listener found = listener(path);
            if (found.kind == Listener::untrusted && untrusted_.isEmpty())
                untrusted_ = found.untrustedReason;
            if (found.kind == Listener::busy) {
                // Busy is not gone: it is waited for like a program that does not answer.
                socketPath_ = path;
                listenerPid_ = found.peer.pid;
                return true;
            }
            if (found.kind != Listener::trusted)
                continue;
            const bool startedByApplication = !systemd || path != service;
            if (startedByApplication && found.peer.uid == ::geteuid()
                && runsOtherProgram(found.peer.pid, program_)) {
                stale_ = {found.peer.pid, path};
                continue;
            }
            socketPath_ = path;
            listenerPid_ = found.peer.pid;
            return true;
        }
        return false;
    }

    // Ends the filter program of an older install that holds this user's socket, then starts
    // over once it is gone.
    void endStale()
    {
        if (staleEnded_)
            return fail(SystemExtensionUnknown,
                        QStringLiteral("An older filter program (process %1) keeps %2.").arg(stale_.pid).arg(stale_.path));
        staleEnded_ = true;
        platformLog(QStringLiteral("filter: ending the filter program of an older install, process %1").arg(stale_.pid));
        ::kill(stale_.pid, SIGTERM);
        auto* timer = new QTimer(this);
        auto waited = std::make_shared<QElapsedTimer>();
        waited->start();
        const QString path = stale_.path;
        connect(timer, &QTimer::timeout, this, [this, timer, waited, path] {
            if (listener(path).kind != Listener::none && waited->elapsed() < staleEndMs)
                return;
            timer->stop();
            timer->deleteLater();
            run();
        });
        timer->start(50);
    }

    // Only a running program that answers that it decides the machine's connections is an
    // activated filter. One that decides none of them (no kernel flow source, or rules that
    // cannot be installed) fails with its reason, and so does one that answers something else.
    // One that does not answer may be ending (the program of a copy of this application that has
    // just ended, or a service being stopped), starting or busy: it is waited for, never ended.
    void checkStatus()
    {
        if (!asking_.isValid())
            asking_.start();
        // A program that ends takes its socket file with it (or leaves a new program's in its
        // place): the file is looked at while the answer is awaited.
        const std::optional<ino_t> file = socketFile(socketPath_);
        auto* socket = new QLocalSocket(this);
        auto* look = new QTimer(socket);
        auto done = std::make_shared<bool>(false);
        const auto stop = [socket, done] {
            *done = true;
            socket->abort();
            socket->deleteLater();
        };
        const auto conclude = [this, stop, done](const QByteArray& answer) {
            if (*done)
                return;
            stop();
            asking_.invalidate();
            static const QByteArray notFiltering = "status not filtering: ";
            if (answer == "status filtering")
                return finish();
            if (answer.startsWith(notFiltering))
                return fail(SystemExtensionUnknown, QStringLiteral("The filter blocks nothing: %1")
                                                        .arg(QString::fromUtf8(answer.mid(notFiltering.size()))));
            fail(SystemExtensionUnknown,
                 QStringLiteral("The filter program on %1 does not say whether it filters (it answered \"%2\").")
                     .arg(socketPath_, QString::fromUtf8(answer.left(100))));
        };
        // While no answer has come: a program that has ended (or no longer listens) makes the
        // request start over; one that runs is waited for, and asked again when it closed the
        // connection without an answer, until the answer time is up.
        const auto silent = [this, stop, done, file](bool closed) {
            if (*done)
                return;
            closed = closed || socketFile(socketPath_) != file;
            // A program that stops listening is not gone yet: on its way out it still removes
            // its socket's file, and were the next program started before that, the file it
            // removed would be the new program's, which then could never be reached. So it has
            // gone once its process has ended, or once it no longer listens and its file is gone.
            const bool ended = (listenerPid_ > 0 && processEnded(listenerPid_))
                               || (closed && !socketFile(socketPath_) && listener(socketPath_).kind == Listener::none);
            if (ended) {
                stop();
                asking_.invalidate();
                platformLog(QStringLiteral("filter: the filter program on %1 ended without answering; starting over")
                                .arg(socketPath_));
                return run();
            }
            if (asking_.elapsed() >= environment_.answerTimeoutMs) {
                stop();
                asking_.invalidate();
                // Not ended here: it is watched, so that one this process started is ended once
                // its silence has lasted too long, and whichever it is, its end brings this
                // process's own program.
                watch();
                return fail(SystemExtensionUnknown, QStringLiteral("The filter program (process %1) does not answer on %2.")
                                                        .arg(listenerPid_)
                                                        .arg(socketPath_));
            }
            if (closed) {
                stop();
                QTimer::singleShot(silentLookMs, this, [this] { checkStatus(); });
            }
        };
        // A connection the program's full queue let time out is closed without an error.
        connect(look, &QTimer::timeout, socket,
                [silent, socket] { silent(socket->state() == QLocalSocket::UnconnectedState); });
        connect(socket, &QLocalSocket::connected, this, [this, socket, stop] {
            // The listener may have changed since it was looked at: its answer is believed only
            // from a program of root or of this user.
            const QString untrusted = untrustedFilterPeerReason(*socket, socketPath_);
            if (untrusted.isEmpty())
                return void(socket->write("status\n"));
            stop();
            asking_.invalidate();
            fail(SystemExtensionUnknown, QStringLiteral("The filter program cannot be reached: %1.").arg(untrusted));
        });
        connect(socket, &QLocalSocket::readyRead, socket, [socket, conclude] {
            if (socket->canReadLine())
                conclude(socket->readLine().trimmed());
        });
        connect(socket, &QLocalSocket::errorOccurred, socket, [this, silent](QLocalSocket::LocalSocketError) {
            // Later, outside the socket's own signal.
            QTimer::singleShot(0, this, [silent] { silent(true); });
        });
        look->start(silentLookMs);
        socket->connectToServer(socketPath_);
    }

    // Runs a program; done gets whether it started and its exit status.
    void runProgram(const QString& program, const QStringList& arguments,
                    std::function<void(bool started, int status)> done)
    {
        auto* process = new QProcess(this);
        connect(process, &QProcess::finished, this,
                [process, done](int code, QProcess::ExitStatus status) {
                    process->deleteLater();
                    done(true, status == QProcess::NormalExit ? code : -1);
                });
        connect(process, &QProcess::errorOccurred, this, [process, done](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                process->deleteLater();
                done(false, -1);
            }
        });
        process->start(program, arguments);
    }

    void startUnit()
    {
        runProgram(environment_.systemctl,
                   {QStringLiteral("start"), QStringLiteral("--no-ask-password"),
                    identifier_ + QStringLiteral(".service")},
                   [this](bool, int status) {
                       if (status == 0)
                           return waitForAnswer();
                       // Not allowed to start it, or it does not start: installing it again
                       // (with an administrator's approval) starts it.
                       install();
                   });
    }

    void install()
    {
        const QString installer = filterServiceInstaller(program_);
        if (!QFileInfo(installer).isExecutable())
            return fail(SystemExtensionExtensionNotFound,
                        QStringLiteral("The filter service installer %1 was not found.").arg(installer));
        if (environment_.root) {
            return runProgram(installer, {}, [this, installer](bool, int status) {
                if (status == 0)
                    return waitForAnswer();
                fail(SystemExtensionUnknown,
                     QStringLiteral("Installing the filter service failed (%1 exited with %2).")
                         .arg(installer)
                         .arg(status));
            });
        }
        // An administrator approves through polkit; the prompt is open while pkexec runs.
        if (auto delegate = delegate_.lock())
            delegate->requestNeedsUserApproval();
        runProgram(environment_.pkexec, {installer}, [this](bool started, int status) {
            if (!started)
                return fail(SystemExtensionAuthorizationRequired,
                            QStringLiteral("Installing the filter service needs an administrator, "
                                           "and pkexec is not available."));
            if (status == 0)
                return waitForAnswer();
            // 126: the prompt was dismissed or the password was wrong; 127: not authorized.
            if (status == 126 || status == 127)
                return fail(SystemExtensionAuthorizationRequired,
                            QStringLiteral("An administrator did not approve the filter service."));
            fail(SystemExtensionUnknown,
                 QStringLiteral("Installing the filter service failed (status %1).").arg(status));
        });
    }

    void startDirectly()
    {
        QStringList arguments{
            QStringLiteral("--config-dir"), defaultFilterConfigurationDirectory(),
            QStringLiteral("--socket"), defaultFilterSocketPath(identifier_),
            QStringLiteral("--identifier"), identifier_};
        // Only root may install the queue rules that feed the program the machine's connections.
        if (environment_.root)
            arguments.append(QStringLiteral("--kernel"));
        if (!startFilterProgram(program_, arguments))
            return fail(SystemExtensionUnknown,
                        QStringLiteral("The filter program %1 could not be started.").arg(program_));
        waitForAnswer();
    }

    // Waits for the program to answer on its socket: the socket's folders are watched, so a
    // socket that appears is seen at once; a few looks with growing gaps cover a folder that did
    // not exist yet. Nothing runs between them, however long the program takes.
    void waitForAnswer()
    {
        // A request that starts over waits afresh.
        delete watcher_;
        delete probeTimer_;
        done_ = false;
        auto* watcher = watcher_ = new QFileSystemWatcher(this);
        for (const QString& socket : filterSocketCandidates(identifier_)) {
            const QString folder = QFileInfo(socket).absolutePath();
            if (QFileInfo(folder).isDir() && !watcher->directories().contains(folder))
                watcher->addPath(folder);
        }
        connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] { lookForAnswer(); });
        waited_.start();
        probeTimer_ = new QTimer(this);
        probeTimer_->setSingleShot(true);
        connect(probeTimer_, &QTimer::timeout, this, [this] {
            if (!lookForAnswer())
                return;
            nextProbeMs_ *= 2;
            probeTimer_->start(int(std::min<qint64>(nextProbeMs_, environment_.answerTimeoutMs - waited_.elapsed())));
        });
        nextProbeMs_ = firstProbeMs;
        probeTimer_->start(std::min(firstProbeMs, environment_.answerTimeoutMs));
    }

    // Finishes when the program answers, fails once the time is up; true while still waiting.
    bool lookForAnswer()
    {
        if (done_)
            return false;
        if (runningSocket()) {
            done_ = true;
            probeTimer_->stop();
            checkStatus();
            return false;
        }
        if (waited_.elapsed() >= environment_.answerTimeoutMs) {
            done_ = true;
            probeTimer_->stop();
            fail(SystemExtensionUnknown, QStringLiteral("The filter program %1 did not start.").arg(program_));
            return false;
        }
        return true;
    }

    void finish()
    {
        watch();
        if (auto delegate = delegate_.lock())
            delegate->requestDidFinishWithResult(0);
        deleteLater();
    }

    // Without a service manager to restart it, this process keeps the filter it relies on
    // running: the program on the socket is watched.
    void watch()
    {
        if (QFileInfo::exists(environment_.systemdRunDirectory) || listenerPid_ <= 0 || listenerPid_ == ::getpid())
            return;
        const QString identifier = identifier_;
        const FilterActivationEnvironment environment = environment_;
        const std::function<void()> changed = changed_;
        WatchedFilterProgram program;
        program.pid = listenerPid_;
        program.socketPath = socketPath_;
        program.startedHere = startedFilterProgram(listenerPid_);
        program.answerMs = environment_.answerTimeoutMs;
        program.endMs = environment_.silentEndMs;
        watchFilterProgram(
            program,
            [identifier, environment, changed](std::function<void(bool)> done) {
                restart(identifier, environment, changed, std::move(done));
            },
            changed);
    }

    void fail(qint64 code, const QString& description)
    {
        if (auto delegate = delegate_.lock())
            delegate->requestDidFailWithError(
                PlatformError{QString::fromLatin1(systemExtensionErrorDomain), code, description});
        deleteLater();
    }

    // Hears the answer of a restart: whether a filter answers again.
    class RestartDelegate final : public SystemExtensionRequestDelegate {
    public:
        explicit RestartDelegate(std::function<void(bool)> done) : done_(std::move(done)) {}
        ReplacementAction actionForReplacingExtension(const QString&, const QString&) override
        {
            return ReplacementAction::Replace;
        }
        void requestNeedsUserApproval() override {}
        void requestDidFinishWithResult(qint64) override { done_(true); }
        void requestDidFailWithError(const PlatformError& error) override
        {
            platformLog(QStringLiteral("filter: the filter program did not come back: ") + error.localizedDescription);
            done_(false);
        }

    private:
        std::function<void(bool)> done_;
    };

    QString identifier_;
    std::weak_ptr<SystemExtensionRequestDelegate> delegate_;
    std::shared_ptr<SystemExtensionRequestDelegate> ownDelegate_;
    FilterActivationEnvironment environment_;
    std::function<void()> changed_;
    QString program_;
    QString socketPath_;
    pid_t listenerPid_ = 0;
    int rounds_ = 0;
    // Since when the program on socketPath_ has been asked for its status without an answer.
    QElapsedTimer asking_;
    // Another user's program on a filter socket, why it is not believed; a program of an older
    // install on this user's socket, and whether it was asked to end already.
    QString untrusted_;
    struct Stale {
        pid_t pid = 0;
        QString path;
    } stale_;
    bool staleEnded_ = false;
    QElapsedTimer waited_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* probeTimer_ = nullptr;
    int nextProbeMs_ = firstProbeMs;
    bool done_ = false;
};

} // namespace

int filterSocketProbes()
{
    return probes;
}

FilterActivationEnvironment FilterActivationEnvironment::system()
{
    FilterActivationEnvironment environment;
    environment.root = ::geteuid() == 0;
    return environment;
}

LinuxSystemExtensionManager::LinuxSystemExtensionManager(FilterActivationEnvironment environment)
    : environment_(std::move(environment))
{
}

void LinuxSystemExtensionManager::setFilterChangeHandler(std::function<void()> handler)
{
    // Requests and watches made from now on call it; it must be safe to call at any later time.
    changed_ = std::move(handler);
}

bool LinuxSystemExtensionManager::activationPossible() const
{
    return environment_.root || QFileInfo::exists(environment_.systemdRunDirectory);
}

void LinuxSystemExtensionManager::submitActivationRequest(
    const QString& extensionIdentifier, std::weak_ptr<SystemExtensionRequestDelegate> delegate)
{
    auto* request = new ActivationRequest(extensionIdentifier, std::move(delegate), environment_, changed_);
    // The delegate hears nothing before the submit call has returned.
    QMetaObject::invokeMethod(request, [request] { request->run(); }, Qt::QueuedConnection);
}

QString bundledFilterProgram(const QString& extensionIdentifier)
{
    const QString overridden = qEnvironmentVariable("MIVO_FILTER_PROGRAM");
    if (!overridden.isEmpty())
        return QFileInfo(overridden).isExecutable() ? overridden : QString();
    const QString here = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        here + QStringLiteral("/../Library/SystemExtensions/") + extensionIdentifier,
        here + QLatin1Char('/') + extensionIdentifier,
    };
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

QString filterServiceInstaller(const QString& filterProgram)
{
    // <bundle>/Contents/Library/SystemExtensions/<id> -> <bundle>/Contents/Resources/...
    QDir folder(QFileInfo(filterProgram).absolutePath());
    while (folder.dirName() != QLatin1String("Contents"))
        if (!folder.cdUp())
            return QFileInfo(filterProgram).absolutePath() + QStringLiteral("/install-filter-service");
    return folder.absolutePath() + QStringLiteral("/Resources/install-filter-service");
}

QStringList filterSocketCandidates(const QString& extensionIdentifier)
{
    QStringList candidates{filterServiceSocketPath(extensionIdentifier)};
    const QString own = defaultFilterSocketPath(extensionIdentifier);
    if (!candidates.contains(own))
        candidates.append(own);
    return candidates;
}

} // namespace mivo
