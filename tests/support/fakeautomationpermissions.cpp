#include "support/fakeautomationpermissions.h"

namespace mivo::test {

FakeAutomationPermissions::FakeAutomationPermissions(bool available, qint32 status)
    : available_(available), status_(status)
{
    setAutomationPermissions(this);
}

FakeAutomationPermissions::~FakeAutomationPermissions()
{
    release();
    setAutomationPermissions(nullptr);
}

void FakeAutomationPermissions::hold()
{
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void FakeAutomationPermissions::release()
{
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    released_.notify_all();
}

bool FakeAutomationPermissions::available()
{
    std::lock_guard lock(mutex_);
    return available_;
}

qint32 FakeAutomationPermissions::permission(const QString& bundleIdentifier, bool ask)
{
    std::unique_lock lock(mutex_);
    questions_.push_back({bundleIdentifier, ask});
    released_.wait(lock, [this] { return !holding_; });
    return status_;
}

void FakeAutomationPermissions::setStatus(qint32 status)
{
    std::lock_guard lock(mutex_);
    status_ = status;
}

void FakeAutomationPermissions::setAvailable(bool available)
{
    std::lock_guard lock(mutex_);
    available_ = available;
}

std::vector<FakeAutomationPermissions::Question> FakeAutomationPermissions::questions() const
{
    std::lock_guard lock(mutex_);
    return questions_;
}

} // namespace mivo::test
