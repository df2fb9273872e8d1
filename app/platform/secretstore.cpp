#include "platform/secretstore.h"

#include "platform/linux/keychainsecretstore.h"

#include "platform/serialqueue.h"
#include "platform/serviceslot.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <atomic>

namespace mivo {

namespace {
ServiceSlot<SecretStore> slot{[]() -> SecretStore& { return keychainSecretStore(); }};
}

std::optional<QByteArray> SecretStore::read(const QString& service, const QString& account)
{
    QByteArray secret;
    if (readItem(service, account, secret) != SecretOk)
        return std::nullopt;
    return secret;
}

SecretStore& secretStore()
{
    return slot.get();
}

namespace {
std::atomic<int> generation{0};
}

void setSecretStore(SecretStore* store)
{
    slot.install(store);
    ++generation;
}

int secretStoreGeneration()
{
    return generation.load();
}

namespace {
std::atomic<bool> callQueueMade{false};

SerialQueue& callQueue()
{
    // Never destroyed: work still queued when the process ends is simply not run.
    static SerialQueue* queue = [] {
        callQueueMade = true;
        return new SerialQueue("mivo.keyring.calls");
    }();
    return *queue;
}
} // namespace

void offMainThread(QObject* context, std::function<std::function<void()>()> work)
{
    QPointer<QObject> guard = context;
    callQueue().async([guard, work = std::move(work)] {
        std::function<void()> then = work();
        if (!then)
            return;
        // The context is looked at on the main thread, where it lives and dies.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, then = std::move(then)] {
                if (guard)
                    then();
            },
            Qt::QueuedConnection);
    });
}

void drainKeyringCalls()
{
    callQueue().drain();
}

bool drainKeyringCalls(std::chrono::milliseconds within)
{
    // A process that never used the keyring has no worker to start now.
    return !callQueueMade.load() || callQueue().drain(within);
}

} // namespace mivo
