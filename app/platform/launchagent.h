#pragma once

#include <QString>

#include <optional>

namespace mivo {

// The per-user launch agent that keeps one copy of the application running, and the older
// login item of the application itself. Status values follow the service-management convention.
enum class AgentStatus : int { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

inline constexpr char kAgentLabel[] = "com.dorvanest.mivo.agent";

class LaunchAgent {
public:
    virtual ~LaunchAgent() = default;

    virtual AgentStatus status() = 0;
    // Registers (and enables) the agent. None on success, else the error's description.
    virtual std::optional<QString> registerAgent() = 0;
    // Removes the agent's registration. None on success, else the error's description.
    virtual std::optional<QString> unregisterAgent() = 0;
    // Starts the agent now, waiting for the service manager's answer; true when it accepted.
    virtual bool kickstart() = 0;

    // The older registration of the application itself to start at login.
    virtual AgentStatus loginItemStatus() = 0;
    virtual std::optional<QString> unregisterLoginItem() = 0;
};

// The process-wide launch agent: the systemd user unit unless a test installed another one.
LaunchAgent& launchAgent();
void setLaunchAgent(LaunchAgent* agent);

} // namespace mivo
