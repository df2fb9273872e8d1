#include "platform/systemsettings.h"

#include "platform/processrunner.h"

#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace mivo {

std::optional<SettingsCommand> settingsCommandFor(const QString& link, const QString& currentDesktop)
{
    if (!link.startsWith(QLatin1String("x-apple.systempreferences:")))
        return std::nullopt;
    // Both links point into privacy and security; the desktops have at most one panel for that.
    const QStringList desktops = currentDesktop.split(u':', Qt::SkipEmptyParts);
    for (const QString& raw : desktops) {
        const QString desktop = raw.trimmed().toUpper();
        if (desktop == QLatin1String("GNOME") || desktop == QLatin1String("UNITY"))
            return SettingsCommand{QStringLiteral("gnome-control-center"), {QStringLiteral("privacy")}};
        if (desktop == QLatin1String("KDE"))
            return SettingsCommand{QStringLiteral("systemsettings"), {}};
        if (desktop == QLatin1String("XFCE"))
            return SettingsCommand{QStringLiteral("xfce4-settings-manager"), {}};
    }
    return std::nullopt;
}

std::vector<SettingsCommand> settingsCommandsToTry(const QString& link, const QString& currentDesktop)
{
    std::vector<SettingsCommand> commands;
    if (!link.startsWith(QLatin1String("x-apple.systempreferences:")))
        return commands;
    if (const std::optional<SettingsCommand> own = settingsCommandFor(link, currentDesktop))
        commands.push_back(*own);
    // Any desktop's settings program that is installed still helps more than nothing.
    const std::vector<SettingsCommand> others{
        {QStringLiteral("gnome-control-center"), {QStringLiteral("privacy")}},
        {QStringLiteral("systemsettings"), {}},
        {QStringLiteral("xfce4-settings-manager"), {}},
        {QStringLiteral("cinnamon-settings"), {}},
        {QStringLiteral("mate-control-center"), {}},
        {QStringLiteral("lxqt-config"), {}},
    };
    for (const SettingsCommand& other : others)
        if (std::find(commands.begin(), commands.end(), other) == commands.end())
            commands.push_back(other);
    return commands;
}

bool openSystemSettings(const QString& link)
{
    for (const SettingsCommand& command :
         settingsCommandsToTry(link, qEnvironmentVariable("XDG_CURRENT_DESKTOP"))) {
        const QString program = QStandardPaths::findExecutable(command.program);
        if (!program.isEmpty() && processRunner().startDetached(program, command.arguments))
            return true;
    }
    return false;
}

bool isSystemSettingsApplication(const QString& bundleIdentifier)
{
    // The entries of the programs settingsCommandFor starts, under the names their versions gave
    // them.
    static const QSet<QString> identifiers{
        QStringLiteral("org.gnome.Settings"),     QStringLiteral("gnome-control-center"),
        QStringLiteral("unity-control-center"),   QStringLiteral("org.kde.systemsettings"),
        QStringLiteral("systemsettings"),         QStringLiteral("kdesystemsettings"),
        QStringLiteral("xfce-settings-manager"),  QStringLiteral("org.xfce.settings.manager"),
    };
    return identifiers.contains(bundleIdentifier);
}

} // namespace mivo
