#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace mivo {

// The settings links the views open. They keep the form the application uses everywhere; each
// desktop maps them onto a panel of its own settings program.
inline constexpr char privacySecurityLink[] = "x-apple.systempreferences:com.apple.preference.security";
inline constexpr char automationLink[] =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";

// A settings program and its fixed arguments.
struct SettingsCommand {
    QString program;
    QStringList arguments;
    bool operator==(const SettingsCommand&) const = default;
};

// The settings program of the desktop named by `currentDesktop` (the XDG_CURRENT_DESKTOP value,
// a colon-separated list) that shows what `link` asks for: the privacy panel of GNOME's control
// centre, KDE's and Xfce's settings. None for a desktop without one, and for a link that is not
// a settings link.
std::optional<SettingsCommand> settingsCommandFor(const QString& link, const QString& currentDesktop);

// The settings programs to try for a settings link, in order: the running desktop's own (see
// settingsCommandFor), then those of the other desktops (GNOME, KDE, Xfce, Cinnamon, MATE, LXQt),
// each once. None for a link that is not a settings link.
std::vector<SettingsCommand> settingsCommandsToTry(const QString& link, const QString& currentDesktop);

// Opens a settings link in the first of settingsCommandsToTry that is installed and starts, as a
// process of its own through the process runner (never a shell). Returns whether a program was
// started; the caller tells the user when none was.
bool openSystemSettings(const QString& link);

// Whether the application with this bundle identifier (its desktop entry's id without ".desktop")
// is the settings program of one of the desktops above: GNOME's and Unity's control centres,
// KDE's system settings or Xfce's settings manager.
bool isSystemSettingsApplication(const QString& bundleIdentifier);

} // namespace mivo
