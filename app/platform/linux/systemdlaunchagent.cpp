#include "platform/linux/systemdlaunchagent.h"

#include "platform/processrunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace mivo {

SystemdLaunchAgent::SystemdLaunchAgent(QString program) : program_(std::move(program)) {}

QString SystemdLaunchAgent::program() const
{
    return program_.isEmpty() ? QCoreApplication::applicationFilePath() : program_;
}

QString SystemdLaunchAgent::unitFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/systemd/user");
}

QString SystemdLaunchAgent::unitPath()
{
    return unitFolder() + QLatin1Char('/') + QLatin1String(kUnitName);
}

QString SystemdLaunchAgent::loginItemPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + QLatin1String(kLoginItemName);
}

QString SystemdLaunchAgent::quoteExecArgument(const QString& argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%'); // systemd's specifier escape
        if (c == QLatin1Char('$'))
            quoted += QLatin1Char('$'); // no variable expansion
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString SystemdLaunchAgent::unitText(const QString& program)
{
    return QStringLiteral(
               "[Unit]\n"
               "Description=Mivo, the always-running copy\n"
               "After=graphical-session.target\n"
               "PartOf=graphical-session.target\n"
               "\n"
               "[Service]\n"
               "Type=simple\n"
               "Environment=MIVO_AGENT=1\n"
               "ExecStart=%1\n"
               "Restart=always\n"
               "RestartSec=2\n"
               "\n"
               "[Install]\n"
               "WantedBy=graphical-session.target\n")
        .arg(quoteExecArgument(program));
}

int SystemdLaunchAgent::systemctl(const QStringList& arguments, QByteArray* output)
{
    const ProcessResult result =
        processRunner().run(QLatin1String(kSystemctl), QStringList{QStringLiteral("--user")} + arguments);
    if (output)
        *output = result.output;
    return result.status;
}

bool SystemdLaunchAgent::hasUserManager()
{
    return systemctl({QStringLiteral("show-environment")}) == 0;
}

AgentStatus SystemdLaunchAgent::status()
{
    if (!hasUserManager())
        return AgentStatus::notFound;
    if (!QFileInfo::exists(unitPath()))
        return AgentStatus::notRegistered;
    QByteArray output;
    systemctl({QStringLiteral("is-enabled"), QLatin1String(kUnitName)}, &output);
    const QByteArray state = output.trimmed();
    if (state == "enabled")
        return AgentStatus::enabled;
    // Masked by the user: only they can allow it again.
    if (state.startsWith("masked"))
        return AgentStatus::requiresApproval;
    return AgentStatus::notRegistered;
}

std::optional<QString> SystemdLaunchAgent::registerAgent()
{
    if (!hasUserManager())
        return QStringLiteral("no systemd user instance is running for this user");
    if (!QDir().mkpath(unitFolder()))
        return QStringLiteral("cannot create the unit folder %1").arg(unitFolder());
    QSaveFile file(unitPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(unitText(program()).toUtf8()) < 0 || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(unitPath(), file.errorString());
    systemctl({QStringLiteral("daemon-reload")});
    const int status = systemctl({QStringLiteral("enable"), QLatin1String(kUnitName)});
    if (status != 0)
        return QStringLiteral("systemctl enable failed (exit status %1)").arg(status);
    return std::nullopt;
}

std::optional<QString> SystemdLaunchAgent::unregisterAgent()
{
    if (!hasUserManager())
        return QStringLiteral("no systemd user instance is running for this user");
    const int status = systemctl({QStringLiteral("disable"), QLatin1String(kUnitName)});
    if (QFileInfo::exists(unitPath()) && !QFile::remove(unitPath()))
        return QStringLiteral("cannot remove %1").arg(unitPath());
    systemctl({QStringLiteral("daemon-reload")});
    if (status != 0)
        return QStringLiteral("systemctl disable failed (exit status %1)").arg(status);
    return std::nullopt;
}

bool SystemdLaunchAgent::kickstart()
{
    // The user manager may have been started before the desktop: hand it the display this copy
    // runs on, so that the agent copy reaches the same desktop.
    QStringList names;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                             "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"})
        if (qEnvironmentVariableIsSet(name))
            names << QLatin1String(name);
    if (!names.isEmpty())
        systemctl(QStringList{QStringLiteral("import-environment")} + names);
    return systemctl({QStringLiteral("start"), QLatin1String(kUnitName)}) == 0;
}

AgentStatus SystemdLaunchAgent::loginItemStatus()
{
    return QFileInfo::exists(loginItemPath()) ? AgentStatus::enabled : AgentStatus::notRegistered;
}

std::optional<QString> SystemdLaunchAgent::unregisterLoginItem()
{
    if (QFileInfo::exists(loginItemPath()) && !QFile::remove(loginItemPath()))
        return QStringLiteral("cannot remove %1").arg(loginItemPath());
    return std::nullopt;
}

SystemdLaunchAgent& systemdLaunchAgent()
{
    static SystemdLaunchAgent agent;
    return agent;
}

} // namespace mivo
