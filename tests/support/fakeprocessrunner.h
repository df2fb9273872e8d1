#pragma once

#include "platform/processrunner.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace mivo::test {

// Child processes played by the test, installed process-wide for the life of the object. Each run
// is answered by `onRun` (default: the program cannot be launched, status -1). Signals are only
// recorded. Thread-safe: the browser guard runs its scripts on its own queue.
class FakeProcessRunner final : public ProcessRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
    };

    FakeProcessRunner();
    ~FakeProcessRunner() override;

    ProcessResult run(const QString& program, const QStringList& arguments,
                      bool forwardStandardError = false) override;
    // Recorded like a run (in calls()) and answered by `onRun`: started when its status is 0.
    bool startDetached(const QString& program, const QStringList& arguments) override;
    bool terminateProcess(qint64 processIdentifier) override;

    // Answers a run; called on the running thread.
    void setOnRun(std::function<ProcessResult(const QString&, const QStringList&)> onRun);
    // Makes every run wait in the runner until release() (a slow child).
    void hold();
    void release();
    // Waits until a run is waiting in hold().
    void waitUntilHeld();

    std::vector<Call> calls() const;
    std::vector<qint64> signalled() const;
    // Processes whose signal fails (they ended on their own).
    void failSignalsTo(qint64 processIdentifier);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::function<ProcessResult(const QString&, const QStringList&)> onRun_;
    std::vector<Call> calls_;
    std::vector<qint64> signalled_;
    QSet<qint64> failing_;
    bool holding_ = false;
    int held_ = 0;
};

// Google Chrome as the tab scripts see it, played through a FakeProcessRunner: the list script
// returns the tabs, the set script changes the URLs it names. Thread-safe.
class FakeChrome {
public:
    struct Tab {
        QString id;
        QString url;
    };

    explicit FakeChrome(FakeProcessRunner& runner);

    void setTabs(std::vector<Tab> tabs);
    std::vector<Tab> tabs() const;
    // When false, every script fails as without automation permission (status 1).
    void setScriptable(bool scriptable);
    // When true, the set script fails and changes nothing.
    void setRefusesChanges(bool refuses);
    // Raw output of the list script instead of the tabs.
    void setListOutput(const QByteArray& output);

    int listRuns() const;
    int setRuns() const;
    QString lastSetScript() const;

private:
    ProcessResult answer(const QString& program, const QStringList& arguments);

    mutable std::mutex mutex_;
    std::vector<Tab> tabs_;
    bool scriptable_ = true;
    bool refuses_ = false;
    std::optional<QByteArray> listOutput_;
    int listRuns_ = 0;
    int setRuns_ = 0;
    QString lastSetScript_;
};

} // namespace mivo::test
