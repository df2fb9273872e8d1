#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mivo {

// The application's icon in the desktop's status area (the system tray).
class StatusItem {
public:
    virtual ~StatusItem() = default;
    // Called on the main thread when the user clicks the icon.
    std::function<void()> onActivated;
    // Called on the main thread once the icon is in the status area, for an item that was not
    // there yet when it was made (a tray takes an icon in when it gets to it).
    std::function<void()> onShown;

    // Whether the icon is in the status area.
    virtual bool isShown() const { return true; }

    // A template image is a mask: the status area tints it to suit its background.
    virtual void setImage(const QImage& image, bool isTemplate) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // Where the icon is on screen, when the status area says.
    virtual std::optional<QRect> geometry() const = 0;
};

// The desktop's status area.
class StatusBar {
public:
    virtual ~StatusBar() = default;
    // Whether the desktop has a status area (a system tray) now.
    virtual bool isAvailable() = 0;
    // Makes an item, shown in the status area. None without a status area.
    virtual std::unique_ptr<StatusItem> makeItem() = 0;
};

// The process-wide status bar: the desktop's (StatusNotifier items, or the X11 system tray) unless a
// test installed another one.
StatusBar& statusBar();
void setStatusBar(StatusBar* bar);

} // namespace mivo
