#include "look/templateimage.h"

#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace mivo {

QImage templateImage(const QString& name, const QColor& tint, int height)
{
    if (name.isEmpty() || name.contains(u'/'))
        return {};
    QSvgRenderer svg(QStringLiteral(":/mivo/resources/") + name + QLatin1String(".svg"));
    if (!svg.isValid() || svg.defaultSize().isEmpty())
        return {};
    const QSizeF natural = svg.defaultSize();
    const int h = height > 0 ? height : int(natural.height());
    const int w = std::max(1, int(std::lround(h * natural.width() / natural.height())));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, w, h));
    // Only the asset's coverage counts; its own colours are replaced by the tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    painter.end();
    return image;
}

} // namespace mivo
