#pragma once

#include "platform/secretstore.h"

#include <chrono>

namespace mivo {

// The user's keyring through QtKeychain: the Secret Service (GNOME Keyring, KeePassXC, ...) when
// libsecret is there, else KWallet, over the session bus. No plain-text fallback is ever used.
//
// QtKeychain works asynchronously; its jobs run one at a time on the worker queue
// "mivo.keyring", each in its own event loop there, while the caller waits for the answer, at
// most `timeout` (a keyring that asks the user to unlock it may take a while). A job that did not
// answer in time reports SecretTimedOut and is left to finish on its own. A read that finds no item
// while a locked collection may hold it (its unlock prompt was dismissed or could not show; the
// Secret Service says so) reports SecretAccessDenied rather than SecretNotFound. QtKeychain sets the
// item's label itself (to the service); the label given to add() is not stored.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    int readItem(const QString& service, const QString& account, QByteArray& secret) override;
    int remove(const QString& service, const QString& account) override;
    int add(const QString& service, const QString& account, const QString& label,
            const QByteArray& secret) override;
    int check(const QString& service) override;

private:
    std::chrono::milliseconds timeout_;
};

KeychainSecretStore& keychainSecretStore();

} // namespace mivo
