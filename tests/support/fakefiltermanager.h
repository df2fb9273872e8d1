#pragma once

#include "platform/filtermanager.h"

#include <optional>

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

    void loadFromPreferences(Completion completion) override;
    void saveToPreferences(Completion completion) override;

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
