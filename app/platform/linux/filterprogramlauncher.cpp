#include "platform/linux/filterprogramlauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

namespace mivo {

namespace {

constexpr int answerTimeoutMs = 5000;
constexpr int probeIntervalMs = 100;

bool answers(const QString& socketPath)
{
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
    ActivationRequest(QString identifier, std::weak_ptr<SystemExtensionRequestDelegate> delegate)
        : identifier_(std::move(identifier)), delegate_(std::move(delegate))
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
            return finish();
        if (QFileInfo::exists(QStringLiteral("/run/systemd/system")))
            return startUnit();
        startDirectly();
    }

private:
    bool runningSocket()
    {
        for (const QString& path : filterSocketCandidates(identifier_))
            if (answers(path))
                return true;
        return false;
    }

    void startUnit()
    {
        auto* process = new QProcess(this);
        connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
            process->deleteLater();
            if (status == QProcess::NormalExit && code == 0)
                waitForAnswer();
            else
                startDirectly();
        });
        connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                process->deleteLater();
                startDirectly();
            }
        });
        process->start(QStringLiteral("systemctl"),
                       {QStringLiteral("start"), QStringLiteral("--no-ask-password"),
                        identifier_ + QStringLiteral(".service")});
    }

    void startDirectly()
    {
        const QStringList arguments{
            QStringLiteral("--config-dir"), defaultFilterConfigurationDirectory(),
            QStringLiteral("--socket"), defaultFilterSocketPath(identifier_),
            QStringLiteral("--identifier"), identifier_};
        if (!QProcess::startDetached(program_, arguments))
            return fail(SystemExtensionUnknown,
                        QStringLiteral("The filter program %1 could not be started.").arg(program_));
        waitForAnswer();
    }

    void waitForAnswer()
    {
        auto* timer = new QTimer(this);
        timer->setInterval(probeIntervalMs);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            waited_ += probeIntervalMs;
            if (runningSocket()) {
                timer->stop();
                finish();
            } else if (waited_ >= answerTimeoutMs) {
                timer->stop();
                fail(SystemExtensionUnknown,
                     QStringLiteral("The filter program %1 did not start.").arg(program_));
            }
        });
        timer->start();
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
    QString program_;
    int waited_ = 0;
};

} // namespace

void LinuxSystemExtensionManager::submitActivationRequest(
    const QString& extensionIdentifier, std::weak_ptr<SystemExtensionRequestDelegate> delegate)
{
    auto* request = new ActivationRequest(extensionIdentifier, std::move(delegate));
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

QStringList filterSocketCandidates(const QString& extensionIdentifier)
{
    QStringList candidates{defaultFilterSocketPath(extensionIdentifier)};
    const QString system = QStringLiteral("/run/mivo/") + extensionIdentifier + QStringLiteral(".sock");
    if (!candidates.contains(system))
        candidates.append(system);
    return candidates;
}

} // namespace mivo
