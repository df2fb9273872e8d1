#pragma once

#include <QString>

namespace mivo {

// The claim of the one running copy on a user's data folder: while a copy holds it, no other copy
// of the same user starts, resumes or ends the session kept there. The kernel drops the claim when
// the process ends, however it ends (a crash, kill -9), so nothing stale is ever left to clean up.
// An advisory lock on the folder itself: no file is added to it.
class InstanceLock {
public:
    explicit InstanceLock(QString folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    enum class Claim {
        held,            // this object holds the claim (now or already)
        heldByAnother,   // another holder has it: another process, or another lock of this one
        unavailable,     // the folder cannot be opened or locked: nobody can tell
    };
    Claim tryLock();
    bool isLocked() const { return fd_ >= 0; }
    void unlock();

private:
    QString folder_;
    int fd_ = -1;
};

} // namespace mivo
