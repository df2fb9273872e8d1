#pragma once

#include "platform/launchagent.h"

#include <QString>

namespace mivo {

// The launch agent as a systemd user unit, "com.dorvanest.mivo.agent.service" in the user's unit
// folder ($XDG_CONFIG_HOME/systemd/user), started with the graphical session, with MIVO_AGENT=1
// and restarted whenever it exits. Its status is enabled only when systemd says so; without a
// systemd user instance it is notFound. The older login item is an XDG autostart entry
// "com.dorvanest.mivo.desktop". systemctl runs through the process runner.
class SystemdLaunchAgent final : public LaunchAgent {
public:
    static constexpr char kUnitName[] = "com.dorvanest.mivo.agent.service";
    static constexpr char kSystemctl[] = "/bin/systemctl";
    static constexpr char kLoginItemName[] = "com.dorvanest.mivo.desktop";

    // The program the unit starts: the given one, else this process's executable.
    explicit SystemdLaunchAgent(QString program = {});

    AgentStatus status() override;
    std::optional<QString> registerAgent() override;
    std::optional<QString> unregisterAgent() override;
    bool kickstart() override;
    AgentStatus loginItemStatus() override;
    std::optional<QString> unregisterLoginItem() override;

    static QString unitFolder();
    static QString unitPath();
    static QString loginItemPath();
    // The unit file's text for a program.
    static QString unitText(const QString& program);
    // A path as one word of a systemd command line.
    static QString quoteExecArgument(const QString& argument);

private:
    bool hasUserManager();
    int systemctl(const QStringList& arguments, QByteArray* output = nullptr);
    QString program() const;

    QString program_;
};

SystemdLaunchAgent& systemdLaunchAgent();

} // namespace mivo
