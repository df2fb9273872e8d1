#include "platform/linux/keychainsecretstore.h"

#include "platform/linux/sessionbus.h"
#include "platform/serialqueue.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <future>
#include <memory>

namespace mivo {

namespace {

SerialQueue& keyringQueue()
{
    static SerialQueue queue("mivo.keyring");
    return queue;
}

int statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError: return SecretOk;
    case QKeychain::EntryNotFound: return SecretNotFound;
    case QKeychain::CouldNotDeleteEntry: return SecretCouldNotDelete;
    case QKeychain::AccessDeniedByUser: return SecretDeniedByUser;
    case QKeychain::AccessDenied: return SecretAccessDenied;
    case QKeychain::NoBackendAvailable: return SecretNoKeyring;
    case QKeychain::NotImplemented: return SecretNotImplemented;
    case QKeychain::OtherError: break;
    }
    return SecretOtherError;
}

struct JobResult {
    int status = SecretTimedOut;
    QByteArray data;
};

// Runs one job on the keyring queue and waits for it there, at most `timeout`. `make` creates the
// job on that thread (QtKeychain's jobs belong to the thread that starts them).
JobResult runJob(std::function<QKeychain::Job*()> make, std::chrono::milliseconds timeout)
{
    // The keyring answers over the session bus; without one there is no keyring to reach.
    if (!sessionBusExpected())
        return JobResult{SecretNoKeyring, {}};
    auto promise = std::make_shared<std::promise<JobResult>>();
    std::future<JobResult> answer = promise->get_future();
    keyringQueue().async([make = std::move(make), promise, timeout] {
        QKeychain::Job* job = make();
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        JobResult result;
        bool finished = false;
        QEventLoop loop;
        QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
            finished = true;
            result.status = statusOf(done->error());
            if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                result.data = reader->binaryData();
            loop.quit();
        });
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        job->start();
        loop.exec();
        if (finished) {
            delete job;
        } else {
            // Still waiting for the keyring: let it end (and delete itself) on its own.
            QObject::disconnect(job, nullptr, &loop, nullptr);
            job->setAutoDelete(true);
        }
        promise->set_value(std::move(result));
    });
    return answer.get();
}

// Whether a locked collection of the Secret Service may hold the item. A read through libsecret of
// an item in a locked collection unlocks it with a prompt first; a prompt that the user dismissed,
// or that could not be shown, ends the read as "no such item". The service itself tells them
// apart: the item is among the locked results of a search, or the default collection (where new
// items go) is locked. A service that does not answer these questions is taken at its word.
bool lockedCollectionMayHold(const QString& service, const QString& account, std::chrono::milliseconds timeout)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
    const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
    const int ms = int(timeout.count());

    // QtKeychain's items carry the service as "server" and the account as "user".
    static const QMetaType attributesType = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(attributesType);
    QDBusMessage search = QDBusMessage::createMethodCall(secrets, servicePath, serviceInterface,
                                                         QStringLiteral("SearchItems"));
    search << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("server"), service},
                                                         {QStringLiteral("user"), account}});
    const QDBusMessage found = bus.call(search, QDBus::Block, ms);
    if (found.type() == QDBusMessage::ReplyMessage && found.arguments().size() == 2 &&
        !qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(1)).isEmpty())
        return true;

    QDBusMessage alias = QDBusMessage::createMethodCall(secrets, servicePath, serviceInterface,
                                                        QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusMessage collection = bus.call(alias, QDBus::Block, ms);
    if (collection.type() != QDBusMessage::ReplyMessage || collection.arguments().size() != 1)
        return false;
    const QString path = qdbus_cast<QDBusObjectPath>(collection.arguments().at(0)).path();
    if (path.isEmpty() || path == QLatin1String("/"))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(secrets, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage locked = bus.call(get, QDBus::Block, ms);
    if (locked.type() != QDBusMessage::ReplyMessage || locked.arguments().size() != 1)
        return false;
    return qdbus_cast<QDBusVariant>(locked.arguments().at(0)).variant().toBool();
}

} // namespace

KeychainSecretStore::KeychainSecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

int KeychainSecretStore::readItem(const QString& service, const QString& account, QByteArray& secret)
{
    JobResult result = runJob(
        [service, account]() -> QKeychain::Job* {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            return job;
        },
        timeout_);
    if (result.status == SecretOk)
        secret = std::move(result.data);
    // A locked keyring whose unlock prompt was dismissed (or could not show) says nothing about
    // whether the item is there.
    if (result.status == SecretNotFound && lockedCollectionMayHold(service, account, timeout_))
        return SecretAccessDenied;
    return result.status;
}

int KeychainSecretStore::remove(const QString& service, const QString& account)
{
    return runJob(
               [service, account]() -> QKeychain::Job* {
                   auto* job = new QKeychain::DeletePasswordJob(service);
                   job->setKey(account);
                   return job;
               },
               timeout_)
        .status;
}

int KeychainSecretStore::add(const QString& service, const QString& account, const QString&,
                             const QByteArray& secret)
{
    return runJob(
               [service, account, secret]() -> QKeychain::Job* {
                   auto* job = new QKeychain::WritePasswordJob(service);
                   job->setKey(account);
                   // Tokens are text: stored as such, so other keyring tools show them
                   // plainly; anything else goes in as bytes.
                   const QString text = QString::fromUtf8(secret);
                   if (text.toUtf8() == secret)
                       job->setTextData(text);
                   else
                       job->setBinaryData(secret);
                   return job;
               },
               timeout_)
        .status;
}

int KeychainSecretStore::check(const QString& service)
{
    const int status = runJob(
                           [service]() -> QKeychain::Job* {
                               auto* job = new QKeychain::ReadPasswordJob(service);
                               job->setKey(QStringLiteral("mivo-keyring-check"));
                               return job;
                           },
                           timeout_)
                           .status;
    // A keyring that answers "no such item" answers.
    return status == SecretNotFound ? SecretOk : status;
}

KeychainSecretStore& keychainSecretStore()
{
    static KeychainSecretStore store;
    return store;
}

} // namespace mivo
