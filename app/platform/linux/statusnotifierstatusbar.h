#pragma once

#include "platform/statusbar.h"

namespace mivo {

// The status area of desktops that host StatusNotifierItems over D-Bus (KDE Plasma, GNOME with the
// AppIndicator extension, Xfce, and Wayland sessions of those): there is one while a
// StatusNotifierWatcher is on the session bus. Each item has its own bus connection and name and
// registers with the watcher again whenever a watcher appears.
class StatusNotifierStatusBar final : public StatusBar {
public:
    bool isAvailable() override;
    std::unique_ptr<StatusItem> makeItem() override;
};

StatusNotifierStatusBar& statusNotifierStatusBar();

// The status bar to use on this desktop: StatusNotifier items while a watcher is on the session
// bus, otherwise the X11 system tray.
StatusBar& desktopStatusBar();

} // namespace mivo
