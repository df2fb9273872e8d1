#include "core/filtercontrol.h"

#include "core/applog.h"
#include "platform/systemprompt.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <algorithm>

namespace mivo {

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// Forwards the activation request's delegate calls; the request holds it weakly, so calls that
// arrive after the control is gone are dropped.
class FilterControl::Delegate final : public SystemExtensionRequestDelegate {
public:
    explicit Delegate(FilterControl* control) : control_(control) {}
    ReplacementAction actionForReplacingExtension(const QString& existingVersion,
                                                  const QString& newVersion) override
    {
        return control_->actionForReplacingExtension(existingVersion, newVersion);
    }
    // The system's prompt is on screen from the request for approval until the request ends.
    void requestNeedsUserApproval() override
    {
        setExtensionPromptShown(true);
        control_->requestNeedsUserApproval();
    }
    void requestDidFinishWithResult(qint64 result) override
    {
        setExtensionPromptShown(false);
        control_->requestDidFinishWithResult(result);
    }
    void requestDidFailWithError(const PlatformError& error) override
    {
        setExtensionPromptShown(false);
        control_->requestDidFailWithError(error);
    }

private:
    FilterControl* control_;
};

FilterControl::FilterControl(FilterManager* manager, SystemExtensionManager* extensions)
    : manager_(manager ? *manager : sharedFilterManager()),
      extensions_(extensions ? *extensions : sharedSystemExtensionManager()),
      delegate_(std::make_shared<Delegate>(this)),
      self_(this)
{
    // The filter program ended or came back: what the status says may no longer hold.
    extensions_.setFilterChangeHandler([weak = self_.ref()] {
        if (weak)
            weak->loadAndRefresh();
    });
}

FilterControl::~FilterControl()
{
    self_.clear();
    // Applies whose write never started: their callers still hear back exactly once, later, as
    // from a write that was abandoned.
    for (Completion& completion : waiting_) {
        if (completion) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [completion = std::move(completion)] { completion(std::nullopt); },
                Qt::QueuedConnection);
        }
    }
}

QString FilterControl::approvalText()
{
    return QStringLiteral("approve Mivo in System Settings → General → Login Items & Extensions");
}

void FilterControl::onMain(std::function<void()> work)
{
    const WeakRef<FilterControl> weak = self_.ref();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, work = std::move(work)] {
            if (weak)
                work();
        },
        Qt::QueuedConnection);
}

void FilterControl::loadAndRefresh()
{
    const WeakRef<FilterControl> weak = self_.ref();
    manager_.loadFromPreferences([weak](const std::optional<PlatformError>& error) {
        if (weak)
            weak->refreshStatus(error);
    });
}

void FilterControl::activate()
{
    approvalAsked_ = false;
    extensions_.submitActivationRequest(filterExtensionIdentifier(), delegate_);
    ++requestsUnanswered_;
    appLog(QStringLiteral("filter: activation requested"));
}

ReplacementAction FilterControl::actionForReplacingExtension(const QString& existingVersion,
                                                             const QString& newVersion)
{
    appLog(QStringLiteral("filter: replacing ") + existingVersion + QStringLiteral(" with ")
           + newVersion);
    return ReplacementAction::Replace;
}

void FilterControl::requestNeedsUserApproval()
{
    appLog(QStringLiteral("filter: waiting for approval in System Settings"));
    approvalAsked_ = true;
    if (onStatus)
        onStatus(approvalText());
    if (onNeedsApproval)
        onNeedsApproval();
}

void FilterControl::requestDidFinishWithResult(qint64 result)
{
    appLog(QStringLiteral("filter: activation finished (") + QString::number(result)
           + QLatin1Char(')'));
    retries_ = 0;
    sessionRetries_ = 0;
    activated_ = true;
    requestsUnanswered_ = std::max(requestsUnanswered_ - 1, 0);
    activationAnswered_ = true;
    activationFailure_.clear();
    if (onActivated)
        onActivated();
    const WeakRef<FilterControl> weak = self_.ref();
    manager_.loadFromPreferences([weak, this](const std::optional<PlatformError>&) {
        // The load error is not looked at: the status refresh that follows shows the outcome.
        if (weak)
            ensureEnabled(manager_);
    });
}

void FilterControl::ensureEnabled(FilterManager& manager)
{
    if (!manager.providerConfiguration) {
        // Nothing stored yet. A configuration asked for earlier (a resumed session's, whose
        // write may have been lost or may still be under way) wins over the inactive one.
        if (wanted_)
            writeWanted([](const std::optional<PlatformError>&) {});
        else
            apply(false, std::nullopt, {}, QString(), true, [](const std::optional<PlatformError>&) {});
        return;
    }
    if (manager.enabled) {
        onMain([this] { loadAndRefresh(); });
        return;
    }
    // Saved in its turn from a load of its own: what this load found may already be older than
    // a write that finished meanwhile.
    enableDue_ = true;
    nextStoreOperation();
}

void FilterControl::requestDidFailWithError(const PlatformError& error)
{
    appLog(QStringLiteral("filter: request failed ") + error.domain + QLatin1Char(' ')
           + QString::number(error.code) + QLatin1Char(' ') + error.localizedDescription);
    if (onStatus)
        onStatus(QStringLiteral("filter error ") + QString::number(error.code));
    requestsUnanswered_ = std::max(requestsUnanswered_ - 1, 0);
    activationAnswered_ = true;
    activationFailure_ = error.localizedDescription;
    // A status held at "checking" for this answer shows what there is now.
    if (statusWaitsForActivation_)
        onMain([this] { loadAndRefresh(); });
    const bool retryable =
        error.domain == QLatin1String(systemExtensionErrorDomain)
        && std::find(retryableActivationErrors.begin(), retryableActivationErrors.end(), error.code)
               != retryableActivationErrors.end();
    lastFailureRetryable_ = retryable;
    if (!retryable)
        return;
    if (retries_ < maxRetries) {
        ++retries_;
        scheduleRetry(retries_ * 5, false);
    } else if (sessionNeedsFilter() && !approvalAsked_) {
        // The retries are used up, but a session relies on the filter: it is tried on, at the
        // longest wait between two tries (never a try that asked for approval, which would ask
        // the user again each time).
        ++sessionRetries_;
        scheduleRetry(sessionRetryDelay.count(), true);
    }
}

void FilterControl::scheduleRetry(qint64 delaySeconds, bool forSession)
{
    appLog(QStringLiteral("filter: trying again in ") + QString::number(delaySeconds)
           + QStringLiteral(" s (attempt ") + QString::number(retries_ + sessionRetries_ + 1) + QLatin1Char(')'));
    // The timers belong to this object, so they cannot fire once the object is gone.
    auto timer = scheduler().start(std::chrono::seconds(delaySeconds), false, [this] { activate(); });
    if (forSession) {
        // Kept apart: it is no longer due once the session has ended.
        sessionRetry_ = std::move(timer);
        return;
    }
    std::erase_if(retryTimers_, [](const auto& timer) { return !timer->isActive(); });
    retryTimers_.push_back(std::move(timer));
}

bool FilterControl::sessionNeedsFilter() const
{
    return wanted_ && wanted_->active;
}

bool FilterControl::retryPending() const
{
    return (sessionRetry_ && sessionRetry_->isActive())
           || std::any_of(retryTimers_.begin(), retryTimers_.end(), [](const auto& timer) { return timer->isActive(); });
}

void FilterControl::apply(bool active, const std::optional<QDateTime>& endsAt,
                          const QStringList& domains, const QString& sessionID, bool enable,
                          Completion completion)
{
    const double endsAtSeconds =
        endsAt && endsAt->isValid() ? double(endsAt->toMSecsSinceEpoch()) / 1000.0 : 0.0;
    const qint64 generation = wanted_ ? wanted_->generation + 1 : 1;
    wanted_ = Wanted{active, endsAtSeconds, domains, sessionID, enable, generation};
    // A session that starts after the last try failed (and no more were due) needs the filter:
    // trying starts again.
    if (active && activationAnswered_ && !activationFailure_.isEmpty() && lastFailureRetryable_
        && requestsUnanswered_ == 0 && !retryPending()) {
        ++sessionRetries_;
        scheduleRetry(0, true);
    }
    // The try kept on for a session that has ended is not made (one under way is let finish).
    if (!active)
        sessionRetry_.reset();
    // A retry of an older configuration is no longer wanted.
    writeRetry_.reset();
    writeAttempts_ = 0;
    writeWanted(std::move(completion));
}

std::chrono::seconds FilterControl::writeRetryDelay(qint64 attempt)
{
    qint64 seconds = 5;
    for (qint64 i = 1; i < attempt && seconds < 60; ++i)
        seconds *= 2;
    return std::chrono::seconds(std::min<qint64>(seconds, 60));
}

void FilterControl::writeWanted(Completion completion)
{
    if (completion)
        waiting_.push_back(std::move(completion));
    writeDue_ = true;
    nextStoreOperation();
}

void FilterControl::nextStoreOperation()
{
    if (storeBusy_)
        return;
    if (writeDue_ && wanted_)
        startWrite();
    else if (enableDue_)
        startEnable();
}

void FilterControl::startWrite()
{
    storeBusy_ = true;
    writeDue_ = false;
    const Wanted wanted = *wanted_;
    // The write leaves the filter enabled or not as asked: an enabling that was due is part of it.
    if (wanted.enable)
        enableDue_ = false;
    std::vector<Completion> completions = std::move(waiting_);
    waiting_.clear();
    const WeakRef<FilterControl> weak = self_.ref();
    // Each caller hears back once; a failure of the configuration still wanted is tried again;
    // the next operation starts only once this one is finished.
    Completion done = [weak, this, generation = wanted.generation,
                       completions = std::move(completions)](const std::optional<PlatformError>& error) {
        if (weak) {
            storeBusy_ = false;
            if (error)
                scheduleWriteRetry(generation);
            else if (wanted_ && wanted_->generation == generation)
                writeAttempts_ = 0;
        }
        for (const Completion& completion : completions) {
            if (completion)
                completion(error);
        }
        if (weak)
            nextStoreOperation();
    };
    manager_.loadFromPreferences([weak, this, wanted, done = std::move(done)](
                                     const std::optional<PlatformError>& error) mutable {
        if (weak) {
            writeConfiguration(error, manager_, wanted.active, wanted.endsAtSeconds, wanted.domains,
                               wanted.sessionID, wanted.enable, std::move(done));
        } else if (done) {
            // The write is abandoned, but its callers still hear back exactly once.
            done(error);
        }
    });
}

void FilterControl::startEnable()
{
    storeBusy_ = true;
    enableDue_ = false;
    const WeakRef<FilterControl> weak = self_.ref();
    manager_.loadFromPreferences([weak, this](const std::optional<PlatformError>& error) {
        if (!weak)
            return;
        if (error || !manager_.providerConfiguration || manager_.enabled) {
            // Nothing to enable (or nothing known): the status shows what there is.
            storeBusy_ = false;
            refreshStatus(error);
            nextStoreOperation();
            return;
        }
        manager_.enabled = true;
        manager_.saveToPreferences([weak, this](const std::optional<PlatformError>&) {
            if (!weak)
                return;
            onMain([this] {
                storeBusy_ = false;
                loadAndRefresh();
                nextStoreOperation();
            });
        });
    });
}

void FilterControl::scheduleWriteRetry(qint64 generation)
{
    if (!wanted_ || wanted_->generation != generation || writeRetryPending())
        return;
    ++writeAttempts_;
    // The timer belongs to this object, so it cannot fire once the object is gone.
    writeRetry_ = scheduler().start(writeRetryDelay(writeAttempts_), false, [this, generation] {
        if (wanted_ && wanted_->generation == generation)
            writeWanted({});
    });
}

void FilterControl::writeConfiguration(const std::optional<PlatformError>& loadError,
                                       FilterManager& manager, bool active, double endsAtSeconds,
                                       const QStringList& domains, const QString& sessionID,
                                       bool enable, Completion completion)
{
    if (loadError) {
        appLog(QStringLiteral("filter: load failed ") + loadError->localizedDescription);
        if (completion)
            completion(loadError);
        return;
    }
    FilterProviderConfiguration configuration =
        manager.providerConfiguration.value_or(FilterProviderConfiguration{});
    configuration.filterSockets = true;
    configuration.filterPackets = false;
    QJsonObject vendor;
    vendor.insert(QStringLiteral("active"), active);
    vendor.insert(QStringLiteral("endsAt"), endsAtSeconds);
    vendor.insert(QStringLiteral("domains"), QJsonArray::fromStringList(domains));
    vendor.insert(QStringLiteral("sessionID"), sessionID);
    configuration.vendorConfiguration = vendor;
    manager.providerConfiguration = configuration;
    manager.localizedDescription = QStringLiteral("Mivo");
    manager.enabled = enable;

    const qsizetype domainCount = domains.size();
    const WeakRef<FilterControl> weak = self_.ref();
    manager.saveToPreferences([weak, this, active, domainCount, enable,
                               completion = std::move(completion)](
                                  const std::optional<PlatformError>& error) mutable {
        // Save completions arrive on the main thread already; the hop keeps the order of the
        // log line, the status load and the completion independent of the manager.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, this, error, active, domainCount, enable,
             completion = std::move(completion)]() mutable {
                if (!weak) {
                    // The control is gone: its caller still hears back exactly once.
                    if (completion)
                        completion(error);
                    return;
                }
                if (error)
                    appLog(QStringLiteral("filter: save failed ") + error->localizedDescription);
                else
                    appLog(QStringLiteral("filter: configured active=") + boolText(active)
                           + QStringLiteral(" domains=") + QString::number(domainCount)
                           + QStringLiteral(" enabled=") + boolText(enable));
                loadAndRefresh();
                if (completion)
                    completion(error);
            },
            Qt::QueuedConnection);
    });
}

void FilterControl::resetIfConfigured(std::optional<qint64> appliesWhenAsked)
{
    // A session started or ended (or any configuration asked for) after the caller's load was
    // requested is newer than this reset.
    if (appliesWhenAsked && applies() != *appliesWhenAsked)
        return;
    if (!manager_.providerConfiguration) {
        appLog(QStringLiteral("filter: not set up yet; leaving it alone"));
        return;
    }
    apply(false, std::nullopt, {}, QString(), true, [](const std::optional<PlatformError>&) {});
}

void FilterControl::refreshStatus(const std::optional<PlatformError>& error)
{
    onMain([this, error] { applyStatus(error); });
}

void FilterControl::applyStatus(const std::optional<PlatformError>& error)
{
    QString text;
    if (error)
        text = QStringLiteral("error: ") + error->localizedDescription;
    else if (!manager_.providerConfiguration)
        text = QStringLiteral("not set up");
    else if (manager_.enabled && !manager_.notFilteringReason.isEmpty())
        // Switched on, but the running filter decides nothing: never shown as "on".
        text = QStringLiteral("error: ") + manager_.notFilteringReason;
    else if (manager_.enabled && manager_.noFilterAnswered)
        // Switched on, but no filter answers: still checking while the first activation is
        // under way, an error once activation has answered.
        text = !activationAnswered_ && requestsUnanswered_ > 0
                   ? QStringLiteral("checking")
                   : QStringLiteral("error: ")
                         + (activationFailure_.isEmpty() ? QStringLiteral("no filter program answers")
                                                         : activationFailure_);
    else
        text = manager_.enabled ? QStringLiteral("on") : QStringLiteral("off");
    if (!error && manager_.notFilteringReason != notFilteringReason_) {
        notFilteringReason_ = manager_.notFilteringReason;
        if (!notFilteringReason_.isEmpty())
            appLog(QStringLiteral("filter: not filtering: ") + notFilteringReason_);
    }
    statusWaitsForActivation_ = !error && text == QStringLiteral("checking");
    stateText_ = text;
    if (onStatus)
        onStatus(text);
}

} // namespace mivo
