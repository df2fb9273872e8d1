#include "platform/linux/filterprogramlauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

#include <algorithm>

namespace mivo {

namespace {

// How long the running program may take to tell whether it decides the machine's connections.
constexpr int statusTimeoutMs = 1000;
// The first look for the started program's socket; each later one waits twice as long.
constexpr int firstProbeMs = 100;

int probes = 0;

bool answers(const QString& socketPath)
{
    ++probes;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // A local connect either succeeds or fails at once; the wait only covers a busy server.
    const bool connected = socket.waitForConnected(50);
    socket.abort();
    return connected;
}

// One activation request, run step by step on the main thread; deletes itself when done.
class ActivationRequest final : public QObject {
public:
    ActivationRequest(QString identifier, std::weak_ptr<SystemExtensionRequestDelegate> delegate,
                      FilterActivationEnvironment environment)
        : identifier_(std::move(identifier)), delegate_(std::move(delegate)),
          environment_(std::move(environment))
    {
        setParent(QCoreApplication::instance());
    }

    void run()
    {
        program_ = bundledFilterProgram(identifier_);
        if (program_.isEmpty())
            return fail(SystemExtensionExtensionNotFound,
                        QStringLiteral("The extension %1 was not found in the application bundle.")
                            .arg(identifier_));
        if (runningSocket())
            return checkStatus();
        if (!QFileInfo::exists(environment_.systemdRunDirectory))
            return startDirectly();
        if (QFileInfo::exists(unitFile()))
            return startUnit();
        install();
    }

private:
    QString unitFile() const
    {
        return environment_.unitDirectory + QLatin1Char('/') + identifier_ + QStringLiteral(".service");
    }

    bool runningSocket()
    {
        for (const QString& path : filterSocketCandidates(identifier_))
            if (answers(path)) {
                socketPath_ = path;
                return true;
            }
        return false;
    }

    // A running program that decides none of the machine's connections (no kernel flow source,
    // or rules that cannot be installed) is not an activated filter: it fails with its reason.
    // One that does not tell (an older program) counts as activated.
    void checkStatus()
    {
        auto* socket = new QLocalSocket(this);
        auto* timer = new QTimer(socket);
        auto done = std::make_shared<bool>(false);
        auto conclude = [this, socket, done](const QByteArray& answer) {
            if (*done)
                return;
            *done = true;
            socket->abort();
            socket->deleteLater();
            static const QByteArray notFiltering = "status not filtering: ";
            if (answer.startsWith(notFiltering))
                return fail(SystemExtensionUnknown, QStringLiteral("The filter blocks nothing: %1")
                                                        .arg(QString::fromUtf8(answer.mid(notFiltering.size()))));
            finish();
        };
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [conclude] { conclude({}); });
        connect(socket, &QLocalSocket::connected, socket, [socket] { socket->write("status\n"); });
        connect(socket, &QLocalSocket::readyRead, socket, [socket, conclude] {
            if (socket->canReadLine())
                conclude(socket->readLine().trimmed());
        });
        connect(socket, &QLocalSocket::errorOccurred, socket,
                [conclude](QLocalSocket::LocalSocketError) { conclude({}); });
        timer->start(statusTimeoutMs);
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
        if (!QProcess::startDetached(program_, arguments))
            return fail(SystemExtensionUnknown,
                        QStringLiteral("The filter program %1 could not be started.").arg(program_));
        waitForAnswer();
    }

    // Waits for the program to answer on its socket: the socket's folders are watched, so a
    // socket that appears is seen at once; a few looks with growing gaps cover a folder that did
    // not exist yet. Nothing runs between them, however long the program takes.
    void waitForAnswer()
    {
        auto* watcher = new QFileSystemWatcher(this);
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
        if (auto delegate = delegate_.lock())
            delegate->requestDidFinishWithResult(0);
        deleteLater();
    }

    void fail(qint64 code, const QString& description)
    {
        if (auto delegate = delegate_.lock())
            delegate->requestDidFailWithError(
                PlatformError{QString::fromLatin1(systemExtensionErrorDomain), code, description});
        deleteLater();
    }

    QString identifier_;
    std::weak_ptr<SystemExtensionRequestDelegate> delegate_;
    FilterActivationEnvironment environment_;
    QString program_;
    QString socketPath_;
    QElapsedTimer waited_;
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

void LinuxSystemExtensionManager::submitActivationRequest(
    const QString& extensionIdentifier, std::weak_ptr<SystemExtensionRequestDelegate> delegate)
{
    auto* request = new ActivationRequest(extensionIdentifier, std::move(delegate), environment_);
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
