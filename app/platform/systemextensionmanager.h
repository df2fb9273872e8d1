#pragma once

#include "platform/filtermanager.h"

#include <QString>

#include <functional>
#include <memory>

namespace mivo {

// The identifier of the content-filter extension that this application activates and
// configures. The program entry sets it once at start-up (before anything asks for it); the
// default is "com.dorvanest.mivo.filter".
QString filterExtensionIdentifier();
void setFilterExtensionIdentifier(const QString& identifier);

// The error domain of failed activation requests.
inline constexpr auto systemExtensionErrorDomain = "OSSystemExtensionErrorDomain";

// Error codes of the system-extension domain.
enum SystemExtensionError : qint64 {
    SystemExtensionUnknown = 1,
    SystemExtensionMissingEntitlement = 2,
    SystemExtensionUnsupportedParentBundleLocation = 3,
    SystemExtensionExtensionNotFound = 4,
    SystemExtensionExtensionMissingIdentifier = 5,
    SystemExtensionDuplicateExtensionIdentifer = 6,
    SystemExtensionUnknownExtensionCategory = 7,
    SystemExtensionCodeSignatureInvalid = 8,
    SystemExtensionValidationFailed = 9,
    SystemExtensionForbiddenBySystemPolicy = 10,
    SystemExtensionRequestCanceled = 11,
    SystemExtensionRequestSuperseded = 12,
    SystemExtensionAuthorizationRequired = 13,
};

// The answer to the offer to replace an installed version of an extension.
enum class ReplacementAction { Cancel, Replace };

// Receives the outcome of an activation request, on the main thread.
class SystemExtensionRequestDelegate {
public:
    virtual ~SystemExtensionRequestDelegate() = default;
    virtual ReplacementAction actionForReplacingExtension(const QString& existingVersion,
                                                          const QString& newVersion) = 0;
    virtual void requestNeedsUserApproval() = 0;
    // result 0: activated; 1: activated once the computer restarts.
    virtual void requestDidFinishWithResult(qint64 result) = 0;
    virtual void requestDidFailWithError(const PlatformError& error) = 0;
};

// Activates system extensions. The delegate must outlive the request; it is called only on the
// main thread and never from inside submitActivationRequest.
class SystemExtensionManager {
public:
    virtual ~SystemExtensionManager() = default;
    virtual void submitActivationRequest(const QString& extensionIdentifier,
                                         std::weak_ptr<SystemExtensionRequestDelegate> delegate) = 0;
    // False when no activation can succeed on this system, whatever the user does (on Linux: no
    // systemd to run the filter service, and the application is not run by root).
    virtual bool activationPossible() const { return true; }
    // Called on the main thread when the filter program that an activation found running ended
    // while this process runs, and again once it was started anew or could not be: the filter's
    // state may have changed. The last handler set is the one called.
    virtual void setFilterChangeHandler(std::function<void()> handler) { (void)handler; }
};

// The process's shared manager: on Linux, activation makes sure that the filter program of the
// bundle is running, unless another manager was installed (tests).
SystemExtensionManager& sharedSystemExtensionManager();
void setSharedSystemExtensionManager(SystemExtensionManager* manager);

} // namespace mivo
