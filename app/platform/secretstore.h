#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QObject;

namespace mivo {

// Status codes of a change to the user's keyring. Zero is success; every other value says why the
// change did not happen. Logged as signed decimals.
enum SecretStatus : int {
    SecretOk = 0,
    SecretNotFound = 1,         // no such item
    SecretCouldNotDelete = 2,   // the item exists but could not be removed
    SecretDeniedByUser = 3,     // the user refused access (a prompt was cancelled)
    SecretAccessDenied = 4,     // the keyring refused access (for example, it stays locked)
    SecretNoKeyring = 5,        // no keyring service answers (no session bus, no daemon)
    SecretNotImplemented = 6,
    SecretOtherError = 7,
    SecretTimedOut = 8,         // the keyring did not answer in time
};

// Generic password items in the user's keyring: one secret per service and account. Secrets are
// never written anywhere else as a fallback: when no keyring answers, reads give nothing and
// changes fail. Implementations never log secrets. Synchronous; main thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Reads the item: SecretOk with its secret in `secret`; SecretNotFound when the keyring answered
    // that there is no such item; any other status when the keyring could not be asked (no
    // keyring, a refusal, SecretTimedOut), which says nothing about whether the item exists.
    virtual int readItem(const QString& service, const QString& account, QByteArray& secret) = 0;
    // The secret of the item, or none when there is no such item or the keyring cannot be asked.
    std::optional<QByteArray> read(const QString& service, const QString& account);
    // Deletes the item. When there was none: SecretNotFound, or SecretOk from keyrings that do not
    // tell the two apart (the Secret Service).
    virtual int remove(const QString& service, const QString& account) = 0;
    // Adds an item with this label (shown by keyring managers) and secret.
    virtual int add(const QString& service, const QString& account, const QString& label,
                    const QByteArray& secret) = 0;
    // Whether a keyring answers now: SecretOk, or why not (SecretNoKeyring, SecretTimedOut, a
    // refusal, ...). Asks the keyring for an item of `service` that need not exist; changes
    // nothing.
    virtual int check(const QString& service) = 0;
};

// The process-wide store: the keyring on the session bus unless a test installed another one.
SecretStore& secretStore();
void setSecretStore(SecretStore* store);
// Goes up each time another store is installed: what was read from the old one is stale.
int secretStoreGeneration();

// Keyring work that must not hold up the main thread (a keyring may wait for the user to unlock
// it): `work` runs on the worker queue "mivo.keyring.calls", one item at a time in the order they
// were queued, and the function it returns then runs on the main thread, unless `context` was
// destroyed meanwhile. Returns at once.
void offMainThread(QObject* context, std::function<std::function<void()>()> work);
// Blocks until the keyring work queued so far has run on the worker (its main-thread parts are
// posted, not run). For tests and the end of the process; never from the worker.
void drainKeyringCalls();
// The same, waiting at most `within` (the end of the process, which a keyring that does not answer
// must not hold up): whether that work has run. Work that has not is never run once the process
// ends, and what it would have changed in the keyring stays unchanged.
bool drainKeyringCalls(std::chrono::milliseconds within);

} // namespace mivo
