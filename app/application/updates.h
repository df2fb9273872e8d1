#pragma once

#include "platform/updater.h"

#include <functional>
#include <memory>
#include <optional>

namespace mivo {

// The application's side of the updater: creates it once, answers its questions, and logs what it
// reports and tells the user (the updater has no window of its own here). The user default
// "MivoTestFeedURL" overrides the bundle's feed address.
class Updates final : public UpdaterDelegate {
public:
    static constexpr char kTestFeedKey[] = "MivoTestFeedURL";

    // The single instance, made on first use.
    static Updates& shared();

    Updates() = default;
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    // Creates and starts the updater once; later calls do nothing.
    void start();
    // A check the user asked for: start, bring the application forward, check.
    void checkNow();

    UpdateController* controller() const { return controller_.get(); }

    // Shows the outcome of a check to the user (the running copy's toast); none until set.
    std::function<void(const QString& title, const QString& detail)> notify;

    std::optional<QString> feedAddress() override;
    void didAbort(const QString& errorDescription) override;
    void willInstall(const QString& displayVersion) override;
    void didFindUpdate(const QString& displayVersion) override;
    void didNotFindUpdate() override;

    // The feed address as the start line shows it.
    static QString feedForLog();

private:
    std::unique_ptr<UpdateController> controller_;
};

} // namespace mivo
