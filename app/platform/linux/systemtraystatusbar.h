#pragma once

#include "platform/statusbar.h"

#include <QColor>
#include <QImage>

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

// The picture the tray shows for a status item's image. The panel's own colour is unknown (a
// desktop may pair a dark panel with a light application palette, or the other way round), so the
// picture holds up on both: a template image is drawn in the desktop's text colour, and every
// picture gets a thin outline of the opposite lightness around its shape.
QImage trayPicture(const QImage& image, bool isTemplate, const QColor& textColour);

} // namespace mivo
