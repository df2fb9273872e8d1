#include "platform/linux/servicefiltermanager.h"

#include "platform/linux/socketpeer.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTimer>

namespace mivo {

namespace {

constexpr qint64 configurationPermissionDenied = 5;
constexpr qint64 configurationInternalError = 6;
// How a request's failure begins when another user's program listens on the socket.
const QString untrustedPrefix = QStringLiteral("Not the filter: ");

PlatformError storeError(qint64 code, const QString& description)
{
    return PlatformError{QString::fromLatin1(filterConfigurationErrorDomain), code, description};
}

} // namespace

ServiceFilterManager::ServiceFilterManager(QString socketPath, QString fallbackDirectory,
                                           QString extensionIdentifier, QString userSocketPath)
    : socketPath_(std::move(socketPath)), userSocketPath_(std::move(userSocketPath)),
      file_(std::move(fallbackDirectory), std::move(extensionIdentifier))
{
}

void ServiceFilterManager::finishLoad(const std::optional<PlatformError>& error,
                                      const Completion& completion)
{
    const QString path = usesService() ? socketPath_ : userSocketPath_;
    if (error || path.isEmpty() || !QFileInfo::exists(path)) {
        if (!error) {
            notFilteringReason.clear();
            noFilterAnswered = true;
        }
        if (completion)
            completion(error);
        return;
    }
    request(path, "status", [this, completion](const std::optional<QByteArray>& answer, const QString& failure) {
        static const QByteArray notFiltering = "status not filtering: ";
        // Only a filter that says it filters counts as one: a program that does not know the
        // request, or does not answer, is no filter that answered; one of another user is no
        // filter of this user's at all.
        notFilteringReason.clear();
        noFilterAnswered = false;
        if (answer && answer->startsWith(notFiltering))
            notFilteringReason = QString::fromUtf8(answer->mid(notFiltering.size()));
        else if (!answer && failure.startsWith(untrustedPrefix))
            notFilteringReason = failure.mid(untrustedPrefix.size());
        else if (answer != QByteArray("status filtering"))
            noFilterAnswered = true;
        if (completion)
            completion(std::nullopt);
    }, statusTimeoutMs);
}

bool ServiceFilterManager::usesService() const
{
    return QFileInfo::exists(socketPath_);
}

void ServiceFilterManager::loadFromPreferences(Completion completion)
{
    if (!usesService()) {
        file_.loadFromPreferences([this, completion = std::move(completion)](const std::optional<PlatformError>& error) {
            if (!error) {
                providerConfiguration = file_.providerConfiguration;
                enabled = file_.enabled;
                localizedDescription = file_.localizedDescription;
            }
            finishLoad(error, completion);
        });
        return;
    }
    request(socketPath_, "load", [this, completion = std::move(completion)](const std::optional<QByteArray>& answer,
                                                                const QString& failure) {
        std::optional<PlatformError> error;
        if (!answer) {
            error = storeError(configurationInternalError, failure);
        } else if (!answer->startsWith("configuration ")) {
            error = storeError(configurationPermissionDenied,
                               QStringLiteral("The filter configuration could not be read (%1).")
                                   .arg(QString::fromUtf8(*answer)));
        } else {
            const QByteArray document = answer->mid(14);
            // No stored configuration, or one that is not an object, loads as none.
            readFilterManagerDocument(document == "-" ? QJsonObject()
                                                      : QJsonDocument::fromJson(document).object(),
                                      *this);
        }
        finishLoad(error, completion);
    });
}

void ServiceFilterManager::saveToPreferences(Completion completion)
{
    if (!usesService()) {
        file_.providerConfiguration = providerConfiguration;
        file_.enabled = enabled;
        file_.localizedDescription = localizedDescription;
        file_.saveToPreferences(std::move(completion));
        return;
    }
    const QByteArray line =
        "save " + QJsonDocument(filterManagerDocument(*this)).toJson(QJsonDocument::Compact);
    request(socketPath_, line, [completion = std::move(completion)](const std::optional<QByteArray>& answer,
                                                       const QString& failure) {
        std::optional<PlatformError> error;
        if (!answer)
            error = storeError(configurationInternalError, failure);
        else if (*answer != "saved")
            error = storeError(configurationPermissionDenied,
                               QStringLiteral("The filter configuration could not be saved (%1).")
                                   .arg(QString::fromUtf8(*answer)));
        if (completion)
            completion(error);
    });
}

void ServiceFilterManager::request(const QString& path, const QByteArray& line, Answer done,
                                   int timeoutMs)
{
    auto* socket = new QLocalSocket(&context_);
    auto* timer = new QTimer(socket);
    auto finished = std::make_shared<bool>(false);
    auto finish = [socket, finished, done = std::move(done)](const std::optional<QByteArray>& answer,
                                                             const QString& error) {
        if (*finished)
            return;
        *finished = true;
        socket->abort();
        socket->deleteLater();
        done(answer, error);
    };
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [finish] {
        finish(std::nullopt, QStringLiteral("The filter service did not answer."));
    });
    QObject::connect(socket, &QLocalSocket::connected, socket, [socket, line, path, finish] {
        // Nothing is sent to, or believed from, a program of another user.
        const QString untrusted = untrustedFilterPeerReason(*socket, path);
        if (!untrusted.isEmpty())
            return finish(std::nullopt, untrustedPrefix + untrusted);
        socket->write(line + '\n');
    });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, finish] {
        if (socket->canReadLine())
            finish(socket->readLine().trimmed(), QString());
    });
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [socket, finish](QLocalSocket::LocalSocketError) {
        finish(std::nullopt, QStringLiteral("The filter service could not be reached (%1).")
                                 .arg(socket->errorString()));
    });
    timer->start(timeoutMs);
    // Connecting reports its outcome through the signals, after this call has returned.
    QMetaObject::invokeMethod(socket, [socket, path] { socket->connectToServer(path); },
                              Qt::QueuedConnection);
}

} // namespace mivo
