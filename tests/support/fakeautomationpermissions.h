#pragma once

#include "platform/automationpermission.h"

#include <QString>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace mivo::test {

// Automation permissions played by the test, installed process-wide for the life of the object:
// available or not, and one status that every question gets. Thread-safe (questions come from
// background threads).
class FakeAutomationPermissions final : public AutomationPermissions {
public:
    struct Question {
        QString bundleIdentifier;
        bool ask;
    };

    explicit FakeAutomationPermissions(bool available = true, qint32 status = 0);
    ~FakeAutomationPermissions() override;

    bool available() override;
    qint32 permission(const QString& bundleIdentifier, bool ask) override;

    void setStatus(qint32 status);
    void setAvailable(bool available);
    // Makes every question wait in permission() until release() (a user who has not answered).
    void hold();
    void release();
    std::vector<Question> questions() const;

private:
    mutable std::mutex mutex_;
    bool available_;
    qint32 status_;
    std::vector<Question> questions_;
    std::condition_variable released_;
    bool holding_ = false;
};

} // namespace mivo::test
