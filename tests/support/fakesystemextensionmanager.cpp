#include "fakesystemextensionmanager.h"

namespace mivo::test {

void FakeSystemExtensionManager::submitActivationRequest(
    const QString& extensionIdentifier, std::weak_ptr<SystemExtensionRequestDelegate> delegate)
{
    requests.append(extensionIdentifier);
    delegate_ = std::move(delegate);
}

bool FakeSystemExtensionManager::offerReplacement(const QString& existingVersion,
                                                  const QString& newVersion,
                                                  ReplacementAction* answer)
{
    auto delegate = delegate_.lock();
    if (!delegate)
        return false;
    const ReplacementAction action = delegate->actionForReplacingExtension(existingVersion, newVersion);
    if (answer)
        *answer = action;
    return true;
}

bool FakeSystemExtensionManager::needApproval()
{
    auto delegate = delegate_.lock();
    if (!delegate)
        return false;
    delegate->requestNeedsUserApproval();
    return true;
}

bool FakeSystemExtensionManager::finish(qint64 result)
{
    auto delegate = delegate_.lock();
    if (!delegate)
        return false;
    delegate->requestDidFinishWithResult(result);
    return true;
}

bool FakeSystemExtensionManager::fail(qint64 code, const QString& domain, const QString& description)
{
    auto delegate = delegate_.lock();
    if (!delegate)
        return false;
    delegate->requestDidFailWithError(PlatformError{domain, code, description});
    return true;
}

} // namespace mivo::test
