#pragma once

#include "platform/statusbar.h"

namespace mivo {

// The status area of a Linux desktop through Qt's system tray icon: a StatusNotifier item where
// the desktop offers one, else an icon in the X11 system tray. Needs a QApplication.
class SystemTrayStatusBar final : public StatusBar {
public:
    bool isAvailable() override;
    std::unique_ptr<StatusItem> makeItem() override;
};

SystemTrayStatusBar& systemTrayStatusBar();

} // namespace mivo
