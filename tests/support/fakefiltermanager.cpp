/*
 * Plays the system's filter configuration store in memory: a load copies `stored` into the
 * manager's properties and a save copies the properties back. Each call takes its scripted failure
 * at once, then either queues its completion on the event loop or, with holdCompletions on, waits
 * in `held` for complete(). An operation that fails copies nothing but still hands the error to
 * its completion.
 */
#include "fakefiltermanager.h"

#include <QCoreApplication>

namespace mivo::test {

namespace {

void later(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

std::optional<PlatformError> takeFailure(std::vector<PlatformError>& failures)
{
    if (failures.empty())
        return std::nullopt;
    PlatformError error = failures.front();
    failures.erase(failures.begin());
    return error;
}

} // namespace

PlatformError FakeFilterManager::error(const QString& description, qint64 code)
{
    return PlatformError{QStringLiteral("NEFilterErrorDomain"), code, description};
}

void FakeFilterManager::complete(std::size_t index)
{
    // Taken out of `held` before the completion runs, because that completion may start another
    // load or save and grow the vector. Later operations move down one place: after complete(0),
    // the former index 1 is index 0.
    Held operation = std::move(held.at(index));
    held.erase(held.begin() + qsizetype(index));
    if (operation.save) {
        if (!operation.failure)
            stored = operation.saved;
    } else if (!operation.failure) {
        providerConfiguration = stored.providerConfiguration;
        enabled = stored.enabled;
        localizedDescription = stored.localizedDescription;
        notFilteringReason = notFilteringReasonAtLoad;
        noFilterAnswered = noFilterAnsweredAtLoad;
    }
    if (operation.completion)
        operation.completion(operation.failure);
}

void FakeFilterManager::loadFromPreferences(Completion completion)
{
    ++loads;
    const auto failure = takeFailure(loadFailures);
    if (holdCompletions) {
        held.push_back(Held{false, {}, failure, std::move(completion)});
        return;
    }
    later([this, failure, completion = std::move(completion)] {
        if (!failure) {
            providerConfiguration = stored.providerConfiguration;
            enabled = stored.enabled;
            localizedDescription = stored.localizedDescription;
            notFilteringReason = notFilteringReasonAtLoad;
            noFilterAnswered = noFilterAnsweredAtLoad;
        }
        if (completion)
            completion(failure);
    });
}

void FakeFilterManager::saveToPreferences(Completion completion)
{
    ++saves;
    const auto failure = takeFailure(saveFailures);
    if (holdCompletions) {
        held.push_back(Held{true, Stored{providerConfiguration, enabled, localizedDescription}, failure,
                            std::move(completion)});
        return;
    }
    // The store changes during the call, not with the queued completion, so a load still waiting
    // in the event queue reads these new values.
    if (!failure)
        stored = Stored{providerConfiguration, enabled, localizedDescription};
    later([failure, completion = std::move(completion)] {
        if (completion)
            completion(failure);
    });
}

} // namespace mivo::test
