#pragma once

#include "platform/secretstore.h"

#include <QMap>
#include <QPair>
#include <QString>

namespace mivo::test {

// The user's keyring kept in memory, installed process-wide for the life of the object. It can
// play a machine without a keyring (reads give nothing, changes fail with SecretNoKeyring) and a
// keyring that refuses new items.
class FakeSecretStore final : public SecretStore {
public:
    struct Item {
        QString label;
        QByteArray secret;
    };

    FakeSecretStore();
    ~FakeSecretStore() override;

    std::optional<QByteArray> read(const QString& service, const QString& account) override;
    int remove(const QString& service, const QString& account) override;
    int add(const QString& service, const QString& account, const QString& label,
            const QByteArray& secret) override;
    int check(const QString& service) override;

    // False: no keyring answers.
    void setAvailable(bool available);
    // Non-zero: every add() fails with this status.
    void setAddStatus(int status);
    // Puts an item in place directly (for example, one whose bytes are not UTF-8).
    void put(const QString& service, const QString& account, const QByteArray& secret,
             const QString& label = {});

    std::optional<Item> item(const QString& service, const QString& account) const;
    int itemCount() const { return int(items_.size()); }
    int reads() const { return reads_; }
    int adds() const { return adds_; }
    int removes() const { return removes_; }
    int checks() const { return checks_; }

private:
    QMap<QPair<QString, QString>, Item> items_;
    bool available_ = true;
    int addStatus_ = SecretOk;
    int reads_ = 0;
    int adds_ = 0;
    int removes_ = 0;
    int checks_ = 0;
};

} // namespace mivo::test
