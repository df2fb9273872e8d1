#include "look/imageproviders.h"

#include "look/look.h"

#include <QUrl>

namespace mivo {

QImage TemplateImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const qsizetype slash = id.lastIndexOf(u'/');
    QImage image;
    if (slash > 0) {
        bool ok = false;
        const QRgb tint = id.mid(slash + 1).toUInt(&ok, 16);
        const QString name = QUrl::fromPercentEncoding(id.left(slash).toUtf8());
        if (ok)
            image = templateImage(name, QColor::fromRgba(tint), requestedSize.height());
    }
    if (size)
        *size = image.size();
    return image;
}

QImage AppIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const QString name = QUrl::fromPercentEncoding(id.toUtf8());
    const QSize want = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(64, 64);
    QImage image = appIcon(name).pixmap(want).toImage();
    if (size)
        *size = image.size();
    return image;
}

} // namespace mivo
