#include "platform/systemsettings.h"

#include "platform/processrunner.h"

#include <QSet>
#include <QStandardPaths>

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

bool openSystemSettings(const QString& link)
{
    const std::optional<SettingsCommand> command =
        settingsCommandFor(link, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    if (!command)
        return false;
    const QString program = QStandardPaths::findExecutable(command->program);
    if (program.isEmpty())
        return false;
    return processRunner().startDetached(program, command->arguments);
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
