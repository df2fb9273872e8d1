#pragma once

#include "platform/statusbar.h"

#include <QColor>
#include <QImage>

namespace mivo {

// The status area of a Linux desktop through Qt's system tray icon: a StatusNotifier item where
// the desktop offers one, else an icon in the X11 system tray. Needs a QApplication.
class SystemTrayStatusBar final : public StatusBar {
public:
    bool isAvailable() override;
    std::unique_ptr<StatusItem> makeItem() override;
};

SystemTrayStatusBar& systemTrayStatusBar();

// The picture the tray shows for a status item's image. The panel's own colour is unknown (a
// desktop may pair a dark panel with a light application palette, or the other way round), so the
// picture holds up on both: a template image is drawn in the desktop's text colour, and every
// picture gets a thin outline of the opposite lightness around its shape.
QImage trayPicture(const QImage& image, bool isTemplate, const QColor& textColour);

} // namespace mivo
