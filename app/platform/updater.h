#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace mivo {

// What an updater asks of and reports to the application.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    // The feed to check instead of the bundle's own; none for the bundle's.
    virtual std::optional<QString> feedAddress() = 0;
    // An update check or installation ended with an error.
    virtual void didAbort(const QString& errorDescription) = 0;
    // An update is about to be installed.
    virtual void willInstall(const QString& displayVersion) = 0;
    // A check found a newer version than the one running.
    virtual void didFindUpdate(const QString& displayVersion) = 0;
    // A check found the running version to be the newest.
    virtual void didNotFindUpdate() = 0;
};

// A started updater.
class UpdateController {
public:
    virtual ~UpdateController() = default;
    virtual bool automaticallyChecksForUpdates() const = 0;
    // A check the user asked for.
    virtual void checkForUpdates() = 0;
};

// Makes updaters.
class Updater {
public:
    virtual ~Updater() = default;
    // Creates and starts an updater that reports to the delegate (which must outlive it).
    virtual std::unique_ptr<UpdateController> startUpdater(UpdaterDelegate& delegate) = 0;
};

// The process-wide updater: the feed checker unless a test installed another one.
Updater& updater();
void setUpdater(Updater* updater);

} // namespace mivo
