#pragma once

#include "platform/secretstore.h"

#include <QMap>
#include <QPair>
#include <QString>

#include <condition_variable>
#include <mutex>

namespace mivo::test {

// The user's keyring kept in memory, installed process-wide for the life of the object. It can
// play a machine without a keyring (reads give nothing, changes fail with SecretNoKeyring) and a
// keyring that refuses new items. Safe to use from the keyring worker while the test reads it.
class FakeSecretStore final : public SecretStore {
public:
    struct Item {
        QString label;
        QByteArray secret;
    };

    FakeSecretStore();
    ~FakeSecretStore() override;

    int readItem(const QString& service, const QString& account, QByteArray& secret) override;
    int remove(const QString& service, const QString& account) override;
    int add(const QString& service, const QString& account, const QString& label,
            const QByteArray& secret) override;
    int check(const QString& service) override;

    // False: no keyring answers.
    void setAvailable(bool available);
    // True: every call waits (as for a keyring that asks the user to unlock it) until false again.
    void setStalled(bool stalled);
    // Calls waiting now.
    int stalledCalls() const;
    // Non-zero: every call fails with this status, as a keyring that did not answer in time does
    // with SecretTimedOut; zero: the keyring answers again.
    void setFailStatus(int status);
    // Non-zero: every add() fails with this status.
    void setAddStatus(int status);
    // Puts an item in place directly (for example, one whose bytes are not UTF-8).
    void put(const QString& service, const QString& account, const QByteArray& secret,
             const QString& label = {});

    std::optional<Item> item(const QString& service, const QString& account) const;
    int itemCount() const;
    int reads() const;
    int adds() const;
    int removes() const;
    int checks() const;

private:
    void waitWhileStalled(std::unique_lock<std::mutex>& lock);
    mutable std::mutex mutex_;
    std::condition_variable resumed_;
    bool stalled_ = false;
    int waiting_ = 0;
    QMap<QPair<QString, QString>, Item> items_;
    bool available_ = true;
    int addStatus_ = SecretOk;
    int failStatus_ = SecretOk;
    int reads_ = 0;
    int adds_ = 0;
    int removes_ = 0;
    int checks_ = 0;
};

} // namespace mivo::test
