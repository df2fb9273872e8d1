#include "platform/linux/systemtraystatusbar.h"

#include <QAbstractNativeEventFilter>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
// Last: Xlib defines short macros that Qt's headers would trip over.
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace mivo {

namespace {

// The X11 system tray protocol: the tray owns the selection "_NET_SYSTEM_TRAY_S<screen>" and
// embeds the windows that ask it to (XEmbed); it announces itself with a MANAGER message on the
// root window.
constexpr quint32 kRequestDock = 0;
// XEmbed: the window asks to be shown once embedded ("_XEMBED_INFO" flags), and the embedder's
// first message tells it that it was taken in.
constexpr quint32 kXEmbedMapped = 1;
constexpr quint32 kXEmbedEmbeddedNotify = 0;
constexpr int kToolTipDelayMs = 700;
constexpr int kIconSize = 22;

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

int defaultScreen()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && x11->display() ? DefaultScreen(x11->display()) : 0;
}

xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name)
{
    const auto reply = std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)>(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, false, quint16(name.size()), name.constData()), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_atom_t traySelection(xcb_connection_t* c)
{
    return atom(c, "_NET_SYSTEM_TRAY_S" + QByteArray::number(defaultScreen()));
}

// The window of the tray that runs now, or 0.
xcb_window_t trayWindow(xcb_connection_t* c)
{
    const xcb_atom_t selection = traySelection(c);
    if (selection == XCB_ATOM_NONE)
        return 0;
    const auto reply = std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)>(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
    return reply ? reply->owner : 0;
}

// Whether the tray asks for icons with an alpha channel (its "_NET_SYSTEM_TRAY_VISUAL" is 32 bits
// deep); otherwise an icon draws on a copy of the tray's own background.
bool trayWantsAlpha(xcb_connection_t* c, xcb_window_t tray)
{
    const xcb_atom_t property = atom(c, "_NET_SYSTEM_TRAY_VISUAL");
    const auto reply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>(
        xcb_get_property_reply(c, xcb_get_property(c, false, tray, property, XCB_ATOM_VISUALID, 0, 1), nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return false;
    xcb_visualid_t visual = 0;
    std::memcpy(&visual, xcb_get_property_value(reply.get()), sizeof visual);
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem; xcb_screen_next(&screens))
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths))
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == visual)
                    return depths.data->depth == 32;
    return false;
}

// The size the window asks for (WM_NORMAL_HINTS), written before the tray first looks at it: trays
// size an icon from its minimum size when they embed it.
void writeSizeHints(xcb_connection_t* c, xcb_window_t window, const QSize& size)
{
    constexpr quint32 programSize = 8, programMinimumSize = 16;
    quint32 hints[18] = {};
    hints[0] = programSize | programMinimumSize;
    hints[3] = quint32(size.width());
    hints[4] = quint32(size.height());
    hints[5] = quint32(size.width());
    hints[6] = quint32(size.height());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
}

// The tool tip: the text on the desktop's tool-tip colours, under the pointer.
class ToolTipWindow final : public QRasterWindow {
public:
    ToolTipWindow() { setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus); }

    void showText(const QString& text, const QPoint& at)
    {
        text_ = text;
        const QFontMetrics metrics(QGuiApplication::font());
        const QSize size = metrics.size(0, text_) + QSize(12, 8);
        QPoint topLeft = at + QPoint(0, 20);
        if (const QScreen* screen = QGuiApplication::screenAt(at)) {
            const QRect area = screen->availableGeometry();
            topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - size.width())));
            if (topLeft.y() + size.height() > area.bottom())
                topLeft.setY(at.y() - 8 - size.height());
        }
        setGeometry(QRect(topLeft, size));
        show();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QPalette palette = QGuiApplication::palette();
        painter.fillRect(QRect(QPoint(0, 0), size()), palette.color(QPalette::ToolTipBase));
        painter.setPen(palette.color(QPalette::ToolTipText));
        painter.drawRect(QRect(QPoint(0, 0), size() - QSize(1, 1)));
        painter.drawText(QRect(QPoint(0, 0), size()), Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

// The icon's window, embedded in the tray.
class TrayIconWindow final : public QRasterWindow, public QAbstractNativeEventFilter {
public:
    std::function<void()> onClicked;
    // The icon is on screen: the tray has taken the window in and it has been drawn there.
    std::function<void()> onOnScreen;

    TrayIconWindow()
    {
        setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
        setTitle(QStringLiteral("Mivo status icon"));
        // The common tray size; trays read the wanted size from the minimum, and give the final one.
        setMinimumSize(QSize(kIconSize, kIconSize));
        resize(kIconSize, kIconSize);
        toolTipTimer_.setSingleShot(true);
        toolTipTimer_.setInterval(kToolTipDelayMs);
        QObject::connect(&toolTipTimer_, &QTimer::timeout, this, [this] {
            if (toolTip_.isEmpty())
                return;
            if (!toolTipWindow_)
                toolTipWindow_ = std::make_unique<ToolTipWindow>();
            toolTipWindow_->showText(toolTip_, QCursor::pos());
        });
        qGuiApp->installNativeEventFilter(this);
    }

    ~TrayIconWindow() override
    {
        if (qGuiApp)
            qGuiApp->removeNativeEventFilter(this);
    }

    void setImage(const QImage& image)
    {
        image_ = image;
        // A wide image (the mark with its dot) asks for a wider place.
        const QSizeF natural = image.deviceIndependentSize();
        const int width = natural.height() > 0
                              ? std::max(kIconSize, int(std::ceil(kIconSize * natural.width() / natural.height())))
                              : kIconSize;
        if (minimumWidth() != width) {
            setMinimumSize(QSize(width, kIconSize));
            resize(std::max(width, this->width()), height());
            if (xcb_connection_t* c = connection(); c && handle())
                writeSizeHints(c, xcb_window_t(winId()), minimumSize());
        }
        if (!docked_)
            dock();
        update();
    }

    bool isOnScreen() const { return onScreen_; }

    void setToolTip(const QString& text)
    {
        toolTip_ = text;
        if (toolTipWindow_ && toolTipWindow_->isVisible())
            toolTipWindow_->showText(toolTip_, toolTipWindow_->position() - QPoint(0, 20));
    }

    // Where the icon is on the screen: asked of the X server, since the tray moves the icon within
    // its own windows without telling it.
    std::optional<QRect> globalGeometry() const
    {
        xcb_connection_t* c = connection();
        if (!embedded_ || !isVisible() || !c || !handle())
            return std::nullopt;
        const auto window = xcb_window_t(winId());
        const auto reply = std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)>(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, rootWindow(), 0, 0), nullptr),
            &std::free);
        const auto size = std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)>(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
        if (!reply || !size || size->width <= 1 || size->height <= 1)
            return std::nullopt;
        // In the screen's device-independent pixels, as the windows that are placed by it.
        const qreal ratio = devicePixelRatio() > 0 ? devicePixelRatio() : 1;
        return QRect(QPoint(int(reply->dst_x / ratio), int(reply->dst_y / ratio)),
                     QSize(int(size->width / ratio), int(size->height / ratio)));
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const quint8 kind = event->response_type & ~0x80;
        if (kind == XCB_CLIENT_MESSAGE) {
            // A tray (re)starts: the icon goes into it.
            const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (!docked_ && !image_.isNull() && client->type == managerAtom() &&
                client->data.data32[1] == selection())
                QTimer::singleShot(0, this, [this] { dock(); });
            // The tray took the window in: it maps it itself (the window asked so in
            // "_XEMBED_INFO"), and sizes it from the window's size hints only when the window did
            // not map itself before; the window counts as shown from now on.
            if (docked_ && handle() && client->window == xcb_window_t(winId()) && client->type == xembedAtom() &&
                client->format == 32 && client->data.data32[1] == kXEmbedEmbeddedNotify) {
                embedded_ = true;
                QTimer::singleShot(0, this, [this] {
                    if (embedded_ && !isVisible())
                        show();
                    update();
                });
            }
        } else if (kind == XCB_REPARENT_NOTIFY) {
            // The tray ended: its windows go back to the root window, where the icon has no place.
            const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            if (handle() && reparent->window == xcb_window_t(winId()) && reparent->parent == rootWindow()) {
                docked_ = false;
                embedded_ = false;
                onScreen_ = false;
                QTimer::singleShot(0, this, [this] {
                    if (!docked_)
                        hide();
                });
            }
        }
        return false;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QRect rect(QPoint(0, 0), size());
        QPainter painter(this);
        if (alpha_) {
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(rect, Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            // The window's background is its parent's: the server draws it, then the icon goes on a
            // copy of it.
            if (xcb_connection_t* c = connection()) {
                xcb_clear_area(c, 0, xcb_window_t(winId()), 0, 0, 0, 0);
                xcb_flush(c);
            }
            if (QScreen* s = screen())
                painter.drawPixmap(rect, s->grabWindow(winId()));
        }
        if (image_.isNull())
            return;
        // The image keeps its proportions, centred, no larger than the tray's room.
        const QSizeF natural = image_.deviceIndependentSize();
        const double scale = std::min({1.0, rect.width() / natural.width(), rect.height() / natural.height()});
        const QSizeF drawn = natural * scale;
        const QRectF target(QPointF((rect.width() - drawn.width()) / 2, (rect.height() - drawn.height()) / 2), drawn);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image_);
        // Drawn in the tray (the tray maps the window only once it has a place for it).
        if (embedded_ && !onScreen_) {
            onScreen_ = true;
            QTimer::singleShot(0, this, [this] {
                if (onScreen_ && onOnScreen)
                    onOnScreen();
            });
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        hideToolTip();
        // The left or middle button opens what the icon stands for; the right one has no menu.
        if ((event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) && onClicked)
            onClicked();
    }

    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Enter)
            toolTipTimer_.start();
        else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide)
            hideToolTip();
        return QRasterWindow::event(event);
    }

private:
    void hideToolTip()
    {
        toolTipTimer_.stop();
        if (toolTipWindow_)
            toolTipWindow_->hide();
    }

    xcb_atom_t managerAtom()
    {
        if (!manager_)
            if (xcb_connection_t* c = connection())
                manager_ = atom(c, "MANAGER");
        return manager_;
    }
    xcb_atom_t xembedAtom()
    {
        if (!xembed_)
            if (xcb_connection_t* c = connection())
                xembed_ = atom(c, "_XEMBED");
        return xembed_;
    }
    xcb_atom_t selection()
    {
        if (!selection_)
            if (xcb_connection_t* c = connection())
                selection_ = traySelection(c);
        return selection_;
    }
    static xcb_window_t rootWindow()
    {
        xcb_connection_t* c = connection();
        if (!c)
            return 0;
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int n = defaultScreen(); n > 0 && screens.rem; --n)
            xcb_screen_next(&screens);
        return screens.rem ? screens.data->root : xcb_window_t(0);
    }

    // Asks the tray to embed the window. The window stays unmapped until then: a window that maps
    // itself before the tray takes it in is given a slot of one pixel by trays built on GtkSocket
    // (trayer), which size an icon only when they map it themselves.
    void dock()
    {
        xcb_connection_t* c = connection();
        const xcb_window_t tray = c ? trayWindow(c) : 0;
        if (!tray)
            return;
        if (!handle()) {
            alpha_ = trayWantsAlpha(c, tray);
            if (alpha_) {
                QSurfaceFormat format = requestedFormat();
                format.setAlphaBufferSize(8);
                setFormat(format);
            }
            create();
        }
        const auto window = xcb_window_t(winId());
        if (!alpha_) {
            const quint32 parentRelative = XCB_BACK_PIXMAP_PARENT_RELATIVE;
            xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, &parentRelative);
        }
        writeSizeHints(c, window, minimumSize());
        const quint32 info[] = {0, kXEmbedMapped};
        const xcb_atom_t xembedInfo = atom(c, "_XEMBED_INFO");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, xembedInfo, xembedInfo, 32, 2, info);
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = tray;
        request.type = atom(c, "_NET_SYSTEM_TRAY_OPCODE");
        request.data.data32[0] = XCB_CURRENT_TIME;
        request.data.data32[1] = kRequestDock;
        request.data.data32[2] = window;
        xcb_send_event(c, false, tray, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&request));
        xcb_flush(c);
        docked_ = true;
    }

    QImage image_;
    QString toolTip_;
    QTimer toolTipTimer_;
    std::unique_ptr<ToolTipWindow> toolTipWindow_;
    xcb_atom_t manager_ = 0;
    xcb_atom_t selection_ = 0;
    xcb_atom_t xembed_ = 0;
    bool alpha_ = false;
    // Asked the tray to take the window in; and the tray did.
    bool docked_ = false;
    bool embedded_ = false;
    bool onScreen_ = false;
};

// The outline's width in the image's pixels.
constexpr int outline = 2;

// The image in pixels, at a device pixel ratio of 1.
QImage pixels(const QImage& image)
{
    QImage copy = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    copy.setDevicePixelRatio(1);
    return copy;
}

QImage filled(const QImage& mask, const QColor& colour)
{
    QImage image = pixels(mask);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    return image;
}

} // namespace

QImage trayPicture(const QImage& image, bool isTemplate, const QColor& textColour)
{
    if (image.isNull())
        return image;
    const QImage shape = isTemplate ? filled(image, textColour) : pixels(image);
    // The outline takes the lightness opposite to the shape's main colour.
    const QColor halo = textColour.lightnessF() < 0.5 ? QColor(255, 255, 255, 230) : QColor(0, 0, 0, 230);
    const QImage haloShape = filled(shape, halo);
    QImage picture(shape.width() + 2 * outline, shape.height() + 2 * outline, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    for (int dy = -outline; dy <= outline; ++dy)
        for (int dx = -outline; dx <= outline; ++dx)
            if (dx * dx + dy * dy <= outline * outline + 1)
                painter.drawImage(QPoint(outline + dx, outline + dy), haloShape);
    painter.drawImage(QPoint(outline, outline), shape);
    painter.end();
    picture.setDevicePixelRatio(image.devicePixelRatio());
    return picture;
}

namespace {

class TrayItem final : public StatusItem {
public:
    TrayItem()
    {
        window_.onClicked = [this] {
            if (onActivated)
                onActivated();
        };
        window_.onOnScreen = [this] {
            if (onShown)
                onShown();
        };
    }

    bool isShown() const override { return window_.isOnScreen(); }

    void setImage(const QImage& image, bool isTemplate) override
    {
        window_.setImage(trayPicture(image, isTemplate, QGuiApplication::palette().color(QPalette::WindowText)));
        // shown once it has its image
    }
    void setToolTip(const QString& text) override { window_.setToolTip(text); }
    std::optional<QRect> geometry() const override { return window_.globalGeometry(); }

private:
    TrayIconWindow window_;
};

} // namespace

bool SystemTrayStatusBar::isAvailable()
{
    xcb_connection_t* c = connection();
    return c && trayWindow(c) != 0;
}

std::unique_ptr<StatusItem> SystemTrayStatusBar::makeItem()
{
    if (!isAvailable())
        return nullptr;
    return std::make_unique<TrayItem>();
}

SystemTrayStatusBar& systemTrayStatusBar()
{
    static SystemTrayStatusBar bar;
    return bar;
}

} // namespace mivo
