#include "fakesecretstore.h"

namespace mivo::test {

FakeSecretStore::FakeSecretStore()
{
    setSecretStore(this);
}

FakeSecretStore::~FakeSecretStore()
{
    setSecretStore(nullptr);
}

std::optional<QByteArray> FakeSecretStore::read(const QString& service, const QString& account)
{
    ++reads_;
    if (!available_)
        return std::nullopt;
    const auto it = items_.constFind({service, account});
    if (it == items_.constEnd())
        return std::nullopt;
    return it->secret;
}

int FakeSecretStore::remove(const QString& service, const QString& account)
{
    ++removes_;
    if (!available_)
        return SecretNoKeyring;
    return items_.remove({service, account}) > 0 ? SecretOk : SecretNotFound;
}

int FakeSecretStore::add(const QString& service, const QString& account, const QString& label,
                         const QByteArray& secret)
{
    ++adds_;
    if (!available_)
        return SecretNoKeyring;
    if (addStatus_ != SecretOk)
        return addStatus_;
    items_.insert({service, account}, Item{label, secret});
    return SecretOk;
}

int FakeSecretStore::check(const QString&)
{
    ++checks_;
    return available_ ? SecretOk : SecretNoKeyring;
}

void FakeSecretStore::setAvailable(bool available)
{
    available_ = available;
}

void FakeSecretStore::setAddStatus(int status)
{
    addStatus_ = status;
}

void FakeSecretStore::put(const QString& service, const QString& account, const QByteArray& secret,
                          const QString& label)
{
    items_.insert({service, account}, Item{label, secret});
}

std::optional<FakeSecretStore::Item> FakeSecretStore::item(const QString& service,
                                                           const QString& account) const
{
    const auto it = items_.constFind({service, account});
    if (it == items_.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace mivo::test
