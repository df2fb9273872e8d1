#pragma once

#include "platform/systemextensionmanager.h"

#include <QStringList>

#include <memory>

namespace mivo::test {

// A scripted system-extension manager: it records each activation request, and the test plays
// the system's answers to the last one through the four delegate operations.
class FakeSystemExtensionManager final : public SystemExtensionManager {
public:
    void submitActivationRequest(const QString& extensionIdentifier,
                                 std::weak_ptr<SystemExtensionRequestDelegate> delegate) override;

    QStringList requests;
    // What activationPossible answers: false plays a system where no activation can succeed.
    bool possible = true;
    bool activationPossible() const override { return possible; }
    void setFilterChangeHandler(std::function<void()> handler) override { filterChanged = std::move(handler); }
    // The handler the filter control set: the test calls it as the system does when the filter
    // program ended or was started again.
    std::function<void()> filterChanged;

    // The system's answers to the last request. Each returns false when its delegate is gone.
    bool offerReplacement(const QString& existingVersion, const QString& newVersion,
                          ReplacementAction* answer = nullptr);
    bool needApproval();
    bool finish(qint64 result = 0);
    bool fail(qint64 code, const QString& domain = QStringLiteral("OSSystemExtensionErrorDomain"),
              const QString& description = QStringLiteral("The operation couldn’t be completed."));

private:
    std::weak_ptr<SystemExtensionRequestDelegate> delegate_;
};

} // namespace mivo::test
