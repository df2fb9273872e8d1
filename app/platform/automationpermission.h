#pragma once

#include <QString>

namespace mivo {

// Permission for this application to automate (send scripting events to) another application.
class AutomationPermissions {
public:
    // The status of a permission that the user refused.
    static constexpr qint32 refused = -1743;
    // The status when this system has no way to automate other applications at all.
    static constexpr qint32 unavailable = -1;

    virtual ~AutomationPermissions() = default;
    // Whether this system has a way to automate other applications (a script runner). Without
    // one a permission can never be granted.
    virtual bool available() = 0;
    // The permission to automate the application with this bundle identifier for any event:
    // 0 allowed, `refused` when the user refused, other values when it cannot be told (the
    // target is not running, consent would be needed but `ask` is false, no automation here).
    // With `ask` the system may ask the user and block until they answer. Callable from any
    // thread.
    virtual qint32 permission(const QString& bundleIdentifier, bool ask) = 0;
};

// The process-wide permissions: on Linux there is no script runner for other applications, so
// automation is never available, unless a test installed a double.
AutomationPermissions& automationPermissions();
void setAutomationPermissions(AutomationPermissions* permissions);

// automationPermissions().permission(bundleIdentifier, ask).
qint32 automationPermission(const QString& bundleIdentifier, bool ask);

} // namespace mivo
