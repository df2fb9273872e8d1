/*
 * Answers keyring calls from a map in memory, with switches that make them wait or fail. The four
 * keyring operations take the same route under one mutex: wait out a stall, count the call, check
 * availability, then apply the forced status before any item is touched. Waiting gives up the
 * mutex, so a test can flip switches meanwhile, and a call's outcome follows the settings in force
 * when it resumes. put() and item() skip that route and work on the map even while the keyring is
 * stalled or unavailable.
 */
#include "fakesecretstore.h"

namespace mivo::test {

FakeSecretStore::FakeSecretStore()
{
    setSecretStore(this);
}

FakeSecretStore::~FakeSecretStore()
{
    // Keyring work still queued must not reach this store once it is gone.
    setStalled(false);
    // Comes after the stall is lifted, since work blocked in a stalled call could not finish, and
    // before the store is uninstalled.
    drainKeyringCalls();
    setSecretStore(nullptr);
}

int FakeSecretStore::readItem(const QString& service, const QString& account, QByteArray& secret)
{
    std::unique_lock lock(mutex_);
    waitWhileStalled(lock);
    // Counted after the wait, so a stalled read shows in stalledCalls() first and in reads() only
    // once it resumes.
    ++reads_;
    // Unavailability outranks the forced status: with both set, the caller gets SecretNoKeyring.
    if (!available_)
        return SecretNoKeyring;
    if (failStatus_ != SecretOk)
        return failStatus_;
    const auto it = items_.constFind({service, account});
    // On this and every other failure, the caller's secret is left as it was.
    if (it == items_.constEnd())
        return SecretNotFound;
    secret = it->secret;
    return SecretOk;
}

int FakeSecretStore::remove(const QString& service, const QString& account)
{
    std::unique_lock lock(mutex_);
    waitWhileStalled(lock);
    ++removes_;
    if (!available_)
        return SecretNoKeyring;
    if (failStatus_ != SecretOk)
        return failStatus_;
    return items_.remove({service, account}) > 0 ? SecretOk : SecretNotFound;
}

int FakeSecretStore::add(const QString& service, const QString& account, const QString& label,
                         const QByteArray& secret)
{
    std::unique_lock lock(mutex_);
    waitWhileStalled(lock);
    ++adds_;
    if (!available_)
        return SecretNoKeyring;
    if (failStatus_ != SecretOk)
        return failStatus_;
    // Refuses new items only; reading and removing still work.
    if (addStatus_ != SecretOk)
        return addStatus_;
    // An existing item under the same service and account is replaced, label included, and the
    // call still succeeds.
    items_.insert({service, account}, Item{label, secret});
    return SecretOk;
}

int FakeSecretStore::check(const QString&)
{
    std::unique_lock lock(mutex_);
    waitWhileStalled(lock);
    ++checks_;
    if (!available_)
        return SecretNoKeyring;
    // This is SecretOk unless a failure was set; the service name plays no part.
    return failStatus_;
}

void FakeSecretStore::setFailStatus(int status)
{
    std::lock_guard lock(mutex_);
    failStatus_ = status;
}

void FakeSecretStore::setAvailable(bool available)
{
    std::lock_guard lock(mutex_);
    available_ = available;
}

void FakeSecretStore::setAddStatus(int status)
{
    std::lock_guard lock(mutex_);
    addStatus_ = status;
}

void FakeSecretStore::put(const QString& service, const QString& account, const QByteArray& secret,
                          const QString& label)
{
    std::lock_guard lock(mutex_);
    items_.insert({service, account}, Item{label, secret});
}

std::optional<FakeSecretStore::Item> FakeSecretStore::item(const QString& service,
                                                           const QString& account) const
{
    std::lock_guard lock(mutex_);
    const auto it = items_.constFind({service, account});
    if (it == items_.constEnd())
        return std::nullopt;
    return *it;
}

// The caller must hold the lock. A call that need not wait raises and lowers waiting_ without
// releasing the mutex, so stalledCalls() sees only calls that are really blocked.
void FakeSecretStore::waitWhileStalled(std::unique_lock<std::mutex>& lock)
{
    ++waiting_;
    resumed_.wait(lock, [this] { return !stalled_; });
    --waiting_;
}

void FakeSecretStore::setStalled(bool stalled)
{
    {
        std::lock_guard lock(mutex_);
        stalled_ = stalled;
    }
    // Also sent when a stall begins; woken calls then find stalled_ still true and go on waiting.
    resumed_.notify_all();
}

int FakeSecretStore::stalledCalls() const
{
    std::lock_guard lock(mutex_);
    return waiting_;
}

int FakeSecretStore::itemCount() const
{
    std::lock_guard lock(mutex_);
    return int(items_.size());
}

int FakeSecretStore::reads() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

int FakeSecretStore::adds() const
{
    std::lock_guard lock(mutex_);
    return adds_;
}

int FakeSecretStore::removes() const
{
    std::lock_guard lock(mutex_);
    return removes_;
}

int FakeSecretStore::checks() const
{
    std::lock_guard lock(mutex_);
    return checks_;
}

} // namespace mivo::test
