#pragma once

#include "platform/netext/netextlocations.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace mivo {

// An error reported by a platform service: its domain, its code and a readable description.
struct PlatformError {
    QString domain;
    qint64 code = 0;
    QString localizedDescription;
};

// The error domain of the filter configuration store.
inline constexpr auto filterConfigurationErrorDomain = "NEFilterErrorDomain";

// The content filter's provider configuration as the system keeps it. Properties this program
// does not know are carried along in otherProperties, so that a configuration written by someone
// else keeps them through every load and save.
struct FilterProviderConfiguration {
    bool filterSockets = false;
    bool filterPackets = false;
    // The vendor dictionary handed to the filter program as it is.
    QJsonObject vendorConfiguration;
    QJsonObject otherProperties;

    QJsonObject toJson() const;
    static FilterProviderConfiguration fromJson(const QJsonObject& object);
};

// The system's content-filter manager of this application: a loaded copy of the stored filter
// configuration that the caller changes and saves back. Use from the main thread only; the
// completions of load and save run on the main thread, after the call has returned.
class FilterManager {
public:
    using Completion = std::function<void(const std::optional<PlatformError>& error)>;

    virtual ~FilterManager() = default;

    // Replaces the properties below with the stored ones (no stored configuration: no provider
    // configuration, not enabled, empty description). On an error the properties are left as
    // they were.
    virtual void loadFromPreferences(Completion completion) = 0;
    // Stores the properties below as one whole configuration.
    virtual void saveToPreferences(Completion completion) = 0;

    std::optional<FilterProviderConfiguration> providerConfiguration;
    bool enabled = false;
    QString localizedDescription;
    // Set by a load: why the running filter decides none of the machine's connections (it runs
    // without its kernel flow source, or its rules cannot be installed), in one line; empty
    // when it does, or when no filter answered. Not stored.
    QString notFilteringReason;
    // Set by a load: true when no running filter answered whether it decides the machine's
    // connections (none runs, or it did not answer in time). Not stored.
    bool noFilterAnswered = false;
};


// The file that holds the configuration of one extension inside a configuration folder.
QString filterConfigurationFile(const QString& directory, const QString& extensionIdentifier);

// The process's shared filter manager, unless another was installed (tests): for
// filterExtensionIdentifier(), through the filter service's socket while the service runs, else
// the file in defaultFilterConfigurationDirectory() (see ServiceFilterManager).
FilterManager& sharedFilterManager();
// Installs a manager for the whole process; nullptr restores the default one.
void setSharedFilterManager(FilterManager* manager);

} // namespace mivo
