#include "platform/windowlevel.h"

#include <QGuiApplication>
#include <QWindow>

// Xlib comes last: its macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace mivo {

namespace {
std::optional<bool> translucencyOverride;
}

void setTranslucencyOverride(std::optional<bool> translucent)
{
    translucencyOverride = translucent;
}

bool windowsCanBeTranslucent()
{
    if (translucencyOverride)
        return *translucencyOverride;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return true;
    // A compositing manager owns the selection "_NET_WM_CM_S<screen>".
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != None;
}

void setFloatingWindowLevel(QWindow& window)
{
    window.setFlag(Qt::WindowStaysOnTopHint, true);
}

void setOnAllWorkspaces(QWindow& window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return;
    const ::Window id = ::Window(window.winId());
    // The desktop number 0xFFFFFFFF means every desktop. A window on screen asks the window
    // manager through the root window; the property answers for it where no window manager runs.
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    const unsigned long everyDesktop = 0xFFFFFFFFUL;
    XChangeProperty(display, id, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&everyDesktop), 1);
    if (window.isVisible()) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = desktop;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(everyDesktop);
        event.xclient.data.l[1] = 1; // a request of the application itself
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    }
    XFlush(display);
}

} // namespace mivo
