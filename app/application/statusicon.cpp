#include "application/statusicon.h"

#include "look/templateimage.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace mivo {

namespace {

constexpr int scale = 2;

// The system green of the status area's dot.
const QColor dotGreen(52, 199, 89);

const QImage& baseMark()
{
    static const QImage mark = templateImage(QStringLiteral("MivoMenuTemplate"), Qt::black, kStatusIconHeight * scale);
    return mark;
}

} // namespace

StatusIconImage statusIcon(bool active, const QColor& labelColor)
{
    const QImage& base = baseMark();
    if (base.isNull()) {
        QImage empty(kStatusIconHeight * scale, kStatusIconHeight * scale, QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        empty.setDevicePixelRatio(scale);
        return {empty, true};
    }
    const double w = double(base.width()) / std::max(1, base.height()) * kStatusIconHeight;
    const int width = int(std::ceil((active ? w + kStatusIconDotSize : w) * scale));
    QImage image(width, kStatusIconHeight * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QRectF(0, 0, w * scale, kStatusIconHeight * scale), base);
    if (active) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(QRectF(0, 0, w * scale, kStatusIconHeight * scale), labelColor);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(Qt::NoPen);
        painter.setBrush(dotGreen);
        // At the lower right of the mark (y grows downward here).
        const double y = kStatusIconHeight - 0.5 - kStatusIconDotSize;
        painter.drawEllipse(QRectF(w * scale, y * scale, kStatusIconDotSize * scale, kStatusIconDotSize * scale));
    }
    painter.end();
    image.setDevicePixelRatio(scale);
    return {image, !active};
}

} // namespace mivo
