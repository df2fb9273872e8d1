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

// A template image drawn in the colour of the desktop's text.
QImage tinted(const QImage& mask)
{
    QImage image = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), QGuiApplication::palette().color(QPalette::WindowText));
    painter.end();
    return image;
}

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
        icon_.setIcon(QIcon(QPixmap::fromImage(isTemplate ? tinted(image) : image)));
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
