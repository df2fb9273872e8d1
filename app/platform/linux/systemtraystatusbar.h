#pragma once

#include "platform/statusbar.h"

namespace mivo {

// The status area of an X11 desktop: an icon window embedded in the system tray (the freedesktop
// system tray protocol, XEmbed), drawn and clicked through Qt GUI alone. Without an X11 display or
// without a tray there is no status area.
class SystemTrayStatusBar final : public StatusBar {
public:
    bool isAvailable() override;
    std::unique_ptr<StatusItem> makeItem() override;
};

SystemTrayStatusBar& systemTrayStatusBar();

} // namespace mivo
