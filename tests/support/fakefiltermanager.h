#pragma once

#include "platform/filtermanager.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace mivo::test {

// An in-memory filter configuration store. Loads copy the stored state into the manager's
// properties, saves copy them back; both complete on the main thread after the call returned,
// as the real one does. Failures are scripted per call.
class FakeFilterManager final : public FilterManager {
public:
    struct Stored {
        std::optional<FilterProviderConfiguration> providerConfiguration;
        bool enabled = false;
        QString localizedDescription;
    };
    // What the running filter says of itself at every load (not stored by saves).
    QString notFilteringReasonAtLoad;
    // Whether no running filter answers at every load.
    bool noFilterAnsweredAtLoad = false;

    void loadFromPreferences(Completion completion) override;
    void saveToPreferences(Completion completion) override;

    // While true, loads and saves do not complete by themselves: each one waits in `held` until
    // the test completes it (complete()), in any order, as a store that answers late and out of
    // order does. A held load reads the store when it completes; a held save stores what the
    // properties held when it was called, when it completes.
    bool holdCompletions = false;
    struct Held {
        bool save = false;
        Stored saved;  // what a save stores
        std::optional<PlatformError> failure;
        Completion completion;
    };
    std::vector<Held> held;
    // Completes the held operation at that index (its completion runs now, on the main thread).
    void complete(std::size_t index);

    // What the "system" keeps.
    Stored stored;
    // The next loads / saves fail with these errors (one per call, in order).
    std::vector<PlatformError> loadFailures;
    std::vector<PlatformError> saveFailures;
    int loads = 0;
    int saves = 0;

    static PlatformError error(const QString& description, qint64 code = 6);
};

} // namespace mivo::test
