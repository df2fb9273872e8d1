#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace mivo {

// A template image of the application's assets (alpha only) filled with `tint`, at `height`
// device pixels with its own aspect ratio (or its natural size when height <= 0). A null image
// when the asset does not exist.
QImage templateImage(const QString& name, const QColor& tint, int height);

} // namespace mivo
