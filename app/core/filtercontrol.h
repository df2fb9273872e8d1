#pragma once

#include "platform/filtermanager.h"
#include "platform/scheduler.h"
#include "platform/systemextensionmanager.h"
#include "platform/weakself.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mivo {

// The application's side of the content-filter extension: asks the system to activate the
// extension, makes sure an enabled configuration exists once it is active, writes the filter
// configuration that tells the extension what to block, and keeps a short status text.
// Use from the main thread only; every callback runs on the main thread.
class FilterControl final {
public:
    using Completion = std::function<void(const std::optional<PlatformError>& error)>;

    // Activation failures of the system-extension domain that are worth another try: unknown
    // error, extension not found, code signature invalid, validation failed.
    static constexpr std::array<qint64, 4> retryableActivationErrors{1, 4, 8, 9};
    // Automatic retries after failures, counted since the last finished activation.
    static constexpr qint64 maxRetries = 4;
    // Once they are used up, the wait between two more tries while a session needs the filter
    // (the longest wait between two restarts of the filter program).
    static constexpr std::chrono::seconds sessionRetryDelay{30};

    // The manager and extension manager default to the process's shared ones.
    explicit FilterControl(FilterManager* manager = nullptr,
                           SystemExtensionManager* extensions = nullptr);
    ~FilterControl();
    FilterControl(const FilterControl&) = delete;
    FilterControl& operator=(const FilterControl&) = delete;

    // Every new status text, including the two that are not stored in stateText.
    std::function<void(const QString& status)> onStatus;
    // The system waits for the user to approve the extension.
    std::function<void()> onNeedsApproval;
    // An activation request finished.
    std::function<void()> onActivated;

    // "checking", "on", "off", "not set up" or "error: " + description (also when the filter
    // is switched on but the running filter decides none of the machine's connections, or no
    // filter answers once activation has finished or failed). "on" only while a filter answered
    // that it decides them; while no filter answers, "checking" lasts only until the first
    // activation request has finished or failed.
    const QString& stateText() const { return stateText_; }
    // True from the first finished activation on.
    bool activated() const { return activated_; }
    // The retries of the first four (see maxRetries) used since the last finished activation.
    qint64 retries() const { return retries_; }
    // The filter manager this control writes through (the shared one unless given): callers
    // load it before resetIfConfigured and hand refreshStatus to its loads.
    FilterManager& manager() { return manager_; }
    // The extension manager this control asks for activation.
    const SystemExtensionManager& extensions() const { return extensions_; }

    // Submits an activation request for filterExtensionIdentifier().
    void activate();

    // Writes the provider configuration. The completion runs exactly once: with the load error
    // when the stored configuration could not be loaded, else with the result of the save.
    // Writes go to the store one at a time (each loads and saves before the next one starts),
    // and the configuration asked for last is the one that stays: an apply made while a write
    // is under way is written after it (several such applies as one write of the last one, whose
    // result all their completions get), a write that fails is tried again (after
    // writeRetryDelay) until it succeeds or a newer apply replaces it, and the inactive
    // configuration that a finished activation writes when it finds none gives way to it.
    void apply(bool active, const std::optional<QDateTime>& endsAt, const QStringList& domains,
               const QString& sessionID, bool enable, Completion completion);

    // The wait before the given attempt (1, 2, ...) to write a configuration again after a failed
    // write: 5 s, doubling up to a minute.
    static std::chrono::seconds writeRetryDelay(qint64 attempt);
    // Whether a failed write waits to be tried again.
    bool writeRetryPending() const { return writeRetry_ && writeRetry_->isActive(); }
    // Whether a write (or the enabling after an activation) is under way in the store.
    bool storeBusy() const { return storeBusy_; }

    // Writes the inactive configuration when one exists. The caller has loaded the shared
    // manager's preferences just before. With appliesWhenAsked (applies() when the caller asked
    // for that load), nothing is written once a configuration was asked for since: the reset
    // never overwrites a newer one, whenever the load answers.
    void resetIfConfigured(std::optional<qint64> appliesWhenAsked = std::nullopt);
    // How many configurations apply has been asked for so far.
    qint64 applies() const { return wanted_ ? wanted_->generation : 0; }

    // The completion of a preferences load that should update the status: applies the status on
    // the main thread.
    void refreshStatus(const std::optional<PlatformError>& error);

    // The delegate operations of the activation request (the system calls them on the main
    // thread).
    ReplacementAction actionForReplacingExtension(const QString& existingVersion,
                                                  const QString& newVersion);
    void requestNeedsUserApproval();
    void requestDidFinishWithResult(qint64 result);
    void requestDidFailWithError(const PlatformError& error);

    // Internal steps, public for their tests.
    void ensureEnabled(FilterManager& manager);
    void writeConfiguration(const std::optional<PlatformError>& loadError, FilterManager& manager,
                            bool active, double endsAtSeconds, const QStringList& domains,
                            const QString& sessionID, bool enable, Completion completion);
    void applyStatus(const std::optional<PlatformError>& error);

    // The status text shown while the system waits for approval.
    static QString approvalText();

private:
    class Delegate;
    // Logs and schedules another activation request after the delay; one for a session (made
    // only while a session needs the filter) is dropped when the session ends.
    void scheduleRetry(qint64 delaySeconds, bool forSession);
    // Whether a session's configuration is the one asked for last (it blocks until its end).
    bool sessionNeedsFilter() const;
    bool retryPending() const;
    // Loads the manager's preferences and hands the result to refreshStatus.
    void loadAndRefresh();
    // Runs work on the main thread later, unless this object is gone by then.
    void onMain(std::function<void()> work);
    // Asks for a write of the wanted configuration; the completion runs once it is written (or
    // a newer one that replaced it). A failure schedules another try.
    void writeWanted(Completion completion);
    void scheduleWriteRetry(qint64 generation);
    // Starts the next store operation that is due, unless one is under way: the write of the
    // wanted configuration, else the enabling of a stored one.
    void nextStoreOperation();
    // Loads the manager and writes the wanted configuration.
    void startWrite();
    // Loads the manager and saves it enabled when it holds a configuration that is not.
    void startEnable();

    // The configuration the last apply asked for, numbered so that a retry of an older one is
    // dropped.
    struct Wanted {
        bool active = false;
        double endsAtSeconds = 0.0;
        QStringList domains;
        QString sessionID;
        bool enable = true;
        qint64 generation = 0;
    };
    std::optional<Wanted> wanted_;
    std::unique_ptr<TimerHandle> writeRetry_;
    qint64 writeAttempts_ = 0;
    // One store operation (load then save) at a time: whether one is under way, and what is due
    // after it.
    bool storeBusy_ = false;
    bool writeDue_ = false;
    bool enableDue_ = false;
    // The completions of the applies whose configuration is not written yet.
    std::vector<Completion> waiting_;

    FilterManager& manager_;
    SystemExtensionManager& extensions_;
    std::shared_ptr<Delegate> delegate_;
    // Shared with queued work and completions so that they do nothing once this object is gone.
    WeakSelf<FilterControl> self_;
    // Pending retries: each failure schedules its own, so a later failure does not cancel an
    // earlier retry that is still due.
    std::vector<std::unique_ptr<TimerHandle>> retryTimers_;
    // The next try while a session needs the filter, once the retries above are used up.
    std::unique_ptr<TimerHandle> sessionRetry_;
    QString stateText_ = QStringLiteral("checking");
    // Activation requests submitted and not answered yet; whether one has finished or failed;
    // the description of the last failure since the last finished one.
    int requestsUnanswered_ = 0;
    bool activationAnswered_ = false;
    QString activationFailure_;
    // The last status shown was "checking" only because activation had not answered yet.
    bool statusWaitsForActivation_ = false;
    // The last reason the filter gave for deciding nothing, logged once when it changes.
    QString notFilteringReason_;
    bool activated_ = false;
    qint64 retries_ = 0;
    // Tries beyond those, while a session needed the filter; whether the last failure was of a
    // kind worth another try.
    qint64 sessionRetries_ = 0;
    bool lastFailureRetryable_ = false;
    // Whether the request submitted last asked for the user's (an administrator's) approval.
    bool approvalAsked_ = false;
};

} // namespace mivo
