#include "platform/linux/systemtraystatusbar.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace mivo {

namespace {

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
        QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Context && onActivated)
                onActivated();
        });
    }

    void setImage(const QImage& image, bool isTemplate) override
    {
        icon_.setIcon(QIcon(QPixmap::fromImage(
            trayPicture(image, isTemplate, QGuiApplication::palette().color(QPalette::WindowText)))));
        icon_.show(); // shown once it has its image
    }
    void setToolTip(const QString& text) override { icon_.setToolTip(text); }
    std::optional<QRect> geometry() const override
    {
        const QRect rect = icon_.geometry();
        if (!rect.isValid() || rect.isEmpty())
            return std::nullopt;
        return rect;
    }

private:
    QSystemTrayIcon icon_;
};

} // namespace

bool SystemTrayStatusBar::isAvailable()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && QSystemTrayIcon::isSystemTrayAvailable();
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
