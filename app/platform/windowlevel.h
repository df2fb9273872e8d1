#pragma once

#include <optional>

class QWindow;

namespace mivo {

// Keeps a window above the normal windows of every application (a floating window).
void setFloatingWindowLevel(QWindow& window);

// Asks the desktop to show a window on every workspace (virtual desktop), so that it follows the
// user from one to another. X11 window managers that follow the freedesktop window-manager hints
// honour it; where the desktop offers no such request (Wayland, the offscreen platform) nothing
// happens. Above full-screen windows the window stays through its floating level. Call it once the
// window is shown: Qt sets the desktop of a window itself as it maps it.
void setOnAllWorkspaces(QWindow& window);

// Whether a window's transparent pixels show what lies behind it: true unless the desktop is an
// X11 display without a compositing manager, where they come out black.
bool windowsCanBeTranslucent();
// Tests: answers windowsCanBeTranslucent() with the value instead of asking the display (none: ask).
void setTranslucencyOverride(std::optional<bool> translucent);

} // namespace mivo
